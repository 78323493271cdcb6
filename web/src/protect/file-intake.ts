// Adding files to the list: each new path becomes a row, and the engine
// describes the whole batch in one probe.

import type { ProbeRecord } from "@/bridge/types";
import { base_name, error_text } from "@/lib/text";
import { new_key, type QueueItem, type QueueStore } from "@/protect/queue";

export const unreadable_file = "Couldn't read this file";

/** Adds the paths not already listed (a done row's path may come again), then probes them. */
export async function add_files(
  store: QueueStore,
  paths: readonly string[],
  probe: (paths: string[]) => Promise<ProbeRecord[]>,
): Promise<void> {
  const listed = new Set(store.items.filter((item) => item.status !== "done").map((item) => item.path));
  const fresh: string[] = [];
  for (const path of paths) {
    if (typeof path !== "string" || listed.has(path)) continue;
    listed.add(path);
    fresh.push(path);
  }
  if (fresh.length === 0) return;

  const rows: QueueItem[] = fresh.map((path) => ({
    key: new_key(),
    path,
    name: base_name(path),
    status: "checking",
    progress: 0,
    message: "",
  }));
  store.append(rows);

  let records: ProbeRecord[];
  try {
    records = await probe(fresh);
  } catch (failure) {
    const error = error_text(failure);
    for (const row of rows) store.change(row.key, () => ({ status: "failed", error }));
    return;
  }
  rows.forEach((row, i) => {
    const record = Array.isArray(records) ? records[i] : undefined;
    store.change(row.key, () => probed(record));
  });
}

/** A row's state once its probe record is known. */
function probed(record: ProbeRecord | undefined): Partial<QueueItem> {
  const usable = typeof record === "object" && record !== null;
  if (!usable || record.error !== undefined || record.type === undefined) {
    const error = usable && typeof record.error === "string" && record.error !== "" ? record.error : unreadable_file;
    return usable ? { status: "failed", probe: record, error } : { status: "failed", error };
  }
  return { status: "ready", probe: record };
}
