// How a history record's time and methods read on its card and in the compare viewer.

import type { HistoryRecord } from "@/lib/records";

/** The record's time as the user's locale writes a date with time; empty for a time that is not one. */
function local_time(time: string): string {
  const date = new Date(time);
  return Number.isNaN(date.getTime()) ? "" : date.toLocaleString();
}

/** " · " and the record's local time, to follow a text; empty when the record has no valid time. */
export function time_suffix(time: string): string {
  const when = local_time(time);
  return when === "" ? "" : ` · ${when}`;
}

/** A text and the record's local time after " · "; the text alone when the record has no valid time. */
export function with_time(text: string, time: string): string {
  return text + time_suffix(time);
}

/** The method ids as stored, joined by " + "; empty for an empty or missing list. */
export function methods_text(methods: unknown): string {
  return Array.isArray(methods) ? methods.join(" + ") : "";
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

/**
 * The stored records as they can be drawn: objects with a text id, their texts
 * as texts and their lists as lists, one per id (the first, which is the
 * newest). Stored elements are not examined when read, so a damaged store may
 * hold anything; what cannot be a record is left out.
 */
export function drawable_records(list: readonly unknown[]): HistoryRecord[] {
  const records: HistoryRecord[] = [];
  const ids = new Set<string>();
  for (const item of list) {
    if (typeof item !== "object" || item === null) continue;
    const r = item as Record<string, unknown>;
    if (typeof r.id !== "string" || ids.has(r.id)) continue;
    ids.add(r.id);
    const metrics: Record<string, number | null> = {};
    if (typeof r.metrics === "object" && r.metrics !== null && !Array.isArray(r.metrics))
      for (const [name, value] of Object.entries(r.metrics)) metrics[name] = typeof value === "number" ? value : null;
    const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
    records.push({
      id: r.id,
      name: text(r.name),
      type: r.type === "audio" || r.type === "video" ? r.type : "image",
      methods: texts(r.methods),
      input: text(r.input),
      output: text(r.output),
      thumb: typeof r.thumb === "string" ? r.thumb : null,
      metrics,
      warnings: texts(r.warnings),
      time: text(r.time),
    });
  }
  return records;
}
