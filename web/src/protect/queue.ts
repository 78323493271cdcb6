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

/**
 * The list, with two kinds of subscribers: the tab, which redraws when the
 * list's shape or its summary changes, and each row, which redraws only when
 * that row changes. A progress line thus redraws one row, not a thousand.
 */
export class QueueStore {
  #items: readonly QueueItem[] = [];
  #by_key = new Map<string, QueueItem>();
  #view: QueueView = { keys: [], summary: summarise([]) };
  #subscribers = new Set<() => void>();
  #row_subscribers = new Map<string, Set<() => void>>();

  get items(): readonly QueueItem[] {
    return this.#items;
  }

  find(key: string): QueueItem | undefined {
    return this.#by_key.get(key);
  }

  /** What the tab draws: the rows' keys in order and the summary. */
  view = (): QueueView => this.#view;

  subscribe = (callback: () => void): (() => void) => {
    this.#subscribers.add(callback);
    return () => this.#subscribers.delete(callback);
  };

  subscribe_row(key: string, callback: () => void): () => void {
    let set = this.#row_subscribers.get(key);
    if (set === undefined) this.#row_subscribers.set(key, (set = new Set()));
    set.add(callback);
    return () => {
      set.delete(callback);
      if (set.size === 0) this.#row_subscribers.delete(key);
    };
  }

  /** Replaces the whole list. */
  set(items: readonly QueueItem[]): void {
    if (items === this.#items) return;
    const before = this.#by_key;
    this.#items = items;
    this.#by_key = new Map(items.map((item) => [item.key, item]));
    this.#view = next_view(this.#view, items);
    for (const [key, callbacks] of [...this.#row_subscribers]) {
      if (before.get(key) !== this.#by_key.get(key)) for (const callback of [...callbacks]) callback();
    }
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

export type QueueView = { keys: readonly string[]; summary: QueueSummary };

// The tab's view, kept as the same object while neither the keys nor the summary change.
function next_view(previous: QueueView, items: readonly QueueItem[]): QueueView {
  const summary = summarise(items);
  const same_keys = previous.keys.length === items.length && items.every((item, i) => item.key === previous.keys[i]);
  const same_summary =
    previous.summary.busy === summary.busy &&
    previous.summary.has_finished === summary.has_finished &&
    previous.summary.ready.length === summary.ready.length &&
    previous.summary.ready.every((item, i) => item === summary.ready[i]) &&
    (["image", "audio", "video"] as const).every((k) => previous.summary.counts[k] === summary.counts[k]);
  if (same_keys && same_summary) return previous;
  return { keys: same_keys ? previous.keys : items.map((item) => item.key), summary: same_summary ? previous.summary : summary };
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
