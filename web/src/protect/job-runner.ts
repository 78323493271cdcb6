// Protects the queued rows one file at a time, in list order, each as one
// protect job of the backend with live progress.

import type { JobEvent, ProbeRecord, ProtectResult, JobSettings } from "@/bridge/types";
import { job_settings_for, methods_for_kind } from "@/lib/protection-settings";
import type { HistoryRecord, MediaKind } from "@/lib/records";
import { base_name, error_text } from "@/lib/text";
import { unreadable_file } from "@/protect/file-intake";
import { is_final, type QueueStore } from "@/protect/queue";

export type RunnerBackend = {
  probe: (paths: string[]) => Promise<ProbeRecord[]>;
  protect: (
    job: string,
    input: string,
    jobSettings: JobSettings,
    outDir: string,
    onEvent: (event: JobEvent) => void,
  ) => Promise<ProtectResult>;
  cancel: (job: string) => Promise<unknown>;
  default_output_folder: () => Promise<string>;
};

export type RunnerHooks = {
  /** The output folder the user chose, or null for the default one. */
  output_folder: () => string | null;
  add_history_record: (record: HistoryRecord) => void;
};

const cancelled = "Cancelled";

type ProgressEvent = Extract<JobEvent, { event: "progress" }>;
type DoneEvent = Extract<JobEvent, { event: "done" }>;
type DoneFigures = Pick<DoneEvent, "metrics" | "warnings">;

export class JobRunner {
  #busy = false;
  // keys of running rows whose cancellation was asked
  readonly #cancelling = new Set<string>();

  #hooks: RunnerHooks = { output_folder: () => null, add_history_record: () => {} };

  constructor(
    private readonly store: QueueStore,
    private readonly backend: RunnerBackend,
  ) {}

  /** What the runner asks of the page from now on; the page hands in new ones as its props change. */
  set_hooks(hooks: RunnerHooks): void {
    this.#hooks = hooks;
  }

  get busy(): boolean {
    return this.#busy;
  }

  /** Runs queued rows until none is left; a second call while it runs returns at once. */
  async run_queue(): Promise<void> {
    if (this.#busy) return;
    this.#busy = true;
    try {
      for (;;) {
        const next = this.store.items.find((item) => item.status === "queued");
        if (next === undefined) break;
        await this.run_item(next.key);
      }
    } finally {
      this.#busy = false;
    }
  }

  async run_item(key: string): Promise<void> {
    const { store, backend } = this;
    try {
      const chosen = this.#hooks.output_folder();
      const outDir = chosen ?? (await backend.default_output_folder());
      // cancelled while the folder was looked up
      if (store.find(key)?.status !== "queued") return;
      store.change(key, () => ({ status: "running", progress: 0, message: "Checking the file…", error: undefined }));

      const row = store.find(key);
      if (row === undefined) return;
      const records = await backend.probe([row.path]);
      const record = Array.isArray(records) ? records[0] : undefined;
      if (typeof record !== "object" || record === null || record.error !== undefined || record.type === undefined) {
        throw typeof record?.error === "string" && record.error !== "" ? record.error : unreadable_file;
      }
      if (this.#cancelling.has(key)) throw cancelled;

      const job = crypto.randomUUID();
      store.change(key, () => ({ probe: record, job, message: "Starting…" }));
      const current = store.find(key);
      if (current === undefined) return;
      if (current.settings === undefined) throw "this file was queued without settings";

      let done: DoneFigures | undefined;
      let first_event = true;
      const result = await backend.protect(
        job,
        current.path,
        job_settings_for(record, current.settings, current.regions),
        outDir,
        (event) => {
          if (first_event) {
            first_event = false;
            // a cancel sent before the backend had registered the job found nothing
            // to stop; now that the job speaks, it is registered
            if (this.#cancelling.has(key)) backend.cancel(job).catch(() => {});
          }
          if (typeof event !== "object" || event === null) return;
          if (event.event === "progress") this.#progress(key, event);
          else if (event.event === "done" && done === undefined) done = done_of(event);
        },
      );

      this.#pending = null;
      const kind = record.type as MediaKind;
      this.#hooks.add_history_record({
        id: job,
        name: current.name,
        type: kind,
        methods: methods_for_kind(kind, current.settings),
        input: current.path,
        output: result.output,
        thumb: result.thumb ?? null,
        metrics: done?.metrics ?? {},
        warnings: done?.warnings ?? [],
        time: new Date().toISOString(),
      });
      store.change(key, () => ({
        status: "done",
        progress: 100,
        message: base_name(result.output),
        historyId: job,
        output: result.output,
      }));
    } catch (failure) {
      if (this.#pending?.key === key) this.#pending = null;
      const row = store.find(key);
      // a row cancelled while it waited keeps its end
      if (row === undefined || is_final(row)) return;
      if (this.#cancelling.has(key)) store.change(key, () => ({ status: "cancelled", error: cancelled, message: "" }));
      else store.change(key, () => ({ status: "failed", error: error_text(failure), message: "" }));
    } finally {
      this.#cancelling.delete(key);
    }
  }

  /** A queued row is cancelled at once; a running one is asked to stop. */
  cancel_item(key: string): void {
    const row = this.store.find(key);
    if (row === undefined) return;
    if (row.status === "queued") {
      this.store.change(key, () => ({ status: "cancelled", error: cancelled, message: "" }));
    } else if (row.status === "running") {
      this.#cancelling.add(key);
      this.store.change(key, () => ({ message: "Cancelling…" }));
      if (row.job !== undefined) this.backend.cancel(row.job).catch(() => {});
    }
  }

  // Progress lines come in batches of up to a thousand; the row takes the last
  // values of a batch in one change, so the list redraws once per batch.
  // A field of another type than the contract's is left out.
  #progress(key: string, event: ProgressEvent): void {
    if (this.#pending !== null && this.#pending.key !== key) this.#apply_progress();
    if (this.#pending === null) {
      this.#pending = { key, progress: undefined, message: undefined };
      queueMicrotask(() => this.#apply_progress());
    }
    const { progress, message } = event;
    if (typeof progress === "number" && Number.isFinite(progress)) this.#pending.progress = Math.min(100, Math.max(0, progress));
    if (typeof message === "string") this.#pending.message = message;
  }

  #pending: { key: string; progress: number | undefined; message: string | undefined } | null = null;

  #apply_progress(): void {
    const pending = this.#pending;
    if (pending === null) return;
    this.#pending = null;
    const row = this.store.find(pending.key);
    if (row === undefined || row.status !== "running") return;
    // "Cancelling…" stays until the run ends
    const stopping = this.#cancelling.has(pending.key);
    this.store.change(pending.key, (r) => ({
      progress: pending.progress ?? r.progress,
      message: !stopping && pending.message !== undefined ? pending.message : r.message,
    }));
  }
}

/**
 * The metrics and warnings of a done event, as far as they have the right shape:
 * the backend hands lines on as the engine wrote them.
 */
function done_of({ metrics, warnings }: DoneEvent): DoneFigures {
  return {
    metrics: typeof metrics === "object" && metrics !== null && !Array.isArray(metrics) ? metrics : {},
    warnings: Array.isArray(warnings) ? warnings.filter((w): w is string => typeof w === "string") : [],
  };
}
