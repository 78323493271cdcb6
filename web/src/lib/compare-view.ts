// What the compare viewer shows for a record, decided from the record, the
// latest presence check and the chosen view mode.

import type { HistoryRecord } from "@/lib/records";

export type ViewMode = "compare" | "slider" | "protected" | "original";

export const view_modes: { mode: ViewMode; label: string }[] = [
  { mode: "compare", label: "Side by side" },
  { mode: "slider", label: "Slider" },
  { mode: "protected", label: "Protected" },
  { mode: "original", label: "Original" },
];

/** Which of a record's two files could be read, as last checked. */
export type FilePresence = { id: string; input: boolean; output: boolean };

export type ViewingArea =
  | "nothing"
  | "protected-missing"
  | "side-by-side"
  | "slider"
  | "zoom-original"
  | "zoom-protected"
  | "synced-videos"
  | "players";

export function is_mkv(path: string): boolean {
  return path.toLowerCase().endsWith(".mkv");
}

/** The presence that counts for the shown record: only a check made for it. */
export function presence_for(presence: FilePresence | null, id: string): FilePresence | null {
  return presence !== null && presence.id === id ? presence : null;
}

/** The viewing area; the first matching case wins. */
export function viewing_area(record: HistoryRecord, presence: FilePresence | null, mode: ViewMode): ViewingArea {
  const p = presence_for(presence, record.id);
  if (p === null) return "nothing";
  if (!p.output) return "protected-missing";
  if (record.type === "image") {
    if (!p.input) return "zoom-protected";
    if (mode === "compare") return "side-by-side";
    if (mode === "slider") return "slider";
    if (mode === "original") return "zoom-original";
    return "zoom-protected";
  }
  if (record.type === "video" && !is_mkv(record.output) && p.input) return "synced-videos";
  return "players";
}

/** A metric's value as the side panel writes it: "—" for none, else as script writes a number. */
export function metric_text(value: number | null | undefined): string {
  return typeof value === "number" ? String(value) : "—";
}

/** The record the arrow keys move to, or none at either end of the list. */
export function neighbour(history: readonly HistoryRecord[], id: string, key: "ArrowLeft" | "ArrowRight"): string | null {
  const at = history.findIndex((r) => r?.id === id);
  if (key === "ArrowLeft") return at > 0 ? history[at - 1].id : null;
  return at >= 0 && at < history.length - 1 ? history[at + 1].id : null;
}

/** A probe answer as presence: the call answered and its record carries no error text. */
export function probe_found(answer: PromiseSettledResult<{ error?: unknown }[]>): boolean {
  if (answer.status !== "fulfilled") return false;
  const record = answer.value?.[0];
  if (typeof record !== "object" || record === null) return false;
  return typeof record.error !== "string" || record.error === "";
}
