// The Protect tab's list of files: rows in memory only, changed through one
// update step so that a step resuming after a backend answer sees every change
// made meanwhile.

import type { ProbeRecord, RegionBox } from "@/bridge/types";
import type { ProtectionSettings } from "@/lib/protection-settings";
import type { MediaKind } from "@/lib/records";

export type QueueStatus = "checking" | "ready" | "queued" | "running" | "done" | "failed" | "cancelled";

export type QueueItem = {
  key: string;
  path: string;
  name: string;
  status: QueueStatus;
  progress: number;
  message: string;
  error?: string;
  probe?: ProbeRecord;
  settings?: ProtectionSettings;
  job?: string;
  historyId?: string;
  output?: string;
  regions?: RegionBox[];
};

export const final_statuses: readonly QueueStatus[] = ["done", "failed", "cancelled"];

export function is_final(item: QueueItem): boolean {
  return final_statuses.includes(item.status);
}

/** A list that redraws its subscribers after every change. */
export class QueueStore {
  #items: readonly QueueItem[] = [];
  #subscribers = new Set<() => void>();

  get items(): readonly QueueItem[] {
    return this.#items;
  }

  find(key: string): QueueItem | undefined {
    return this.#items.find((item) => item.key === key);
  }

  subscribe = (callback: () => void): (() => void) => {
    this.#subscribers.add(callback);
    return () => this.#subscribers.delete(callback);
  };

  snapshot = (): readonly QueueItem[] => this.#items;

  /** Replaces the whole list. */
  set(items: readonly QueueItem[]): void {
    if (items === this.#items) return;
    this.#items = items;
    for (const callback of [...this.#subscribers]) callback();
  }

  /** Changes one row; a key that is no longer listed changes nothing. */
  change(key: string, change: (item: QueueItem) => Partial<QueueItem>): void {
    const at = this.#items.findIndex((item) => item.key === key);
    if (at < 0) return;
    const next = [...this.#items];
    next[at] = { ...next[at], ...change(next[at]) };
    this.set(next);
  }

  append(items: readonly QueueItem[]): void {
    if (items.length > 0) this.set([...this.#items, ...items]);
  }

  remove(key: string): void {
    this.set(this.#items.filter((item) => item.key !== key));
  }

  clear_finished(): void {
    this.set(this.#items.filter((item) => !is_final(item)));
  }
}

export type QueueSummary = {
  ready: QueueItem[];
  counts: Record<MediaKind, number>;
  busy: boolean;
  has_finished: boolean;
};

/** The values the tab draws from, recomputed at every change. */
export function summarise(items: readonly QueueItem[]): QueueSummary {
  const ready: QueueItem[] = [];
  const counts = { image: 0, audio: 0, video: 0 };
  let busy = false;
  let has_finished = false;
  for (const item of items) {
    if (item.status === "ready") {
      ready.push(item);
      const kind = item.probe?.type;
      if (kind === "image" || kind === "audio" || kind === "video") counts[kind]++;
    } else if (item.status === "running" || item.status === "queued") busy = true;
    else if (is_final(item)) has_finished = true;
  }
  return { ready, counts, busy, has_finished };
}

export function new_key(): string {
  return crypto.randomUUID();
}
