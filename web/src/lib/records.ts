// The page's own records: one finished protection as kept in the history, and
// the settings object.

export type MediaKind = "image" | "audio" | "video";

export type HistoryRecord = {
  id: string;
  name: string;
  type: MediaKind;
  methods: string[];
  input: string;
  output: string;
  thumb: string | null;
  metrics: Record<string, number | null>;
  warnings: string[];
  time: string;
};

export type InterfaceSettings = {
  outDir: string | null;
  [other: string]: unknown;
};

/** The list with `record` first and no other record of its id. */
export function with_record(list: readonly HistoryRecord[], record: HistoryRecord): HistoryRecord[] {
  return [record, ...list.filter((r) => r?.id !== record.id)];
}

/** The list without the records of `id`. */
export function without_record(list: readonly HistoryRecord[], id: string): HistoryRecord[] {
  return list.filter((r) => r?.id !== id);
}
