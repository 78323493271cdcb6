// What the page remembers between runs, in the web view's local storage. A
// missing or unreadable value reads as its default; a failed write is dropped.

import type { HistoryRecord, InterfaceSettings } from "@/lib/records";

export const history_key = "lk.history";
export const settings_key = "lk.settings";
export const history_limit = 500;

export function read_stored<T>(key: string, fallback: T): T {
  try {
    const text = localStorage.getItem(key);
    if (text === null || text === "") return fallback;
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

export function write_stored(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // a full or unavailable store: the page goes on with what it holds in memory
  }
}

export function load_history(): HistoryRecord[] {
  const stored = read_stored<unknown>(history_key, []);
  return Array.isArray(stored) ? (stored as HistoryRecord[]) : [];
}

export function save_history(list: readonly HistoryRecord[]): void {
  write_stored(history_key, list.slice(0, history_limit));
}

export function load_settings(): InterfaceSettings {
  const stored = read_stored<unknown>(settings_key, {});
  const own = typeof stored === "object" && stored !== null && !Array.isArray(stored) ? stored : {};
  return { outDir: null, ...own };
}

export function save_settings(settings: InterfaceSettings): void {
  write_stored(settings_key, settings);
}

/** The output folder a settings object names: a non-empty text, else none (the default folder). */
export function output_folder_of(settings: InterfaceSettings): string | null {
  return typeof settings.outDir === "string" && settings.outDir !== "" ? settings.outDir : null;
}
