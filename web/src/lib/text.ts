import type { ProbeRecord } from "@/bridge/types";

/** The text of any failure: texts as they are, an error's message, else a general one. */
export function error_text(error: unknown): string {
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string" && message !== "") return message;
  }
  return "Something went wrong";
}

/** The part of a path after its last slash or backslash. */
export function base_name(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? path : path.slice(cut + 1);
}

const size_units = ["B", "KB", "MB", "GB"] as const;

/** A byte count in binary units: "0 B", "1.3 KB", "143 MB", "2048 GB". */
export function format_size(bytes: number): string {
  let value = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  let unit = 0;
  while (value >= 1024 && unit < size_units.length - 1) {
    value /= 1024;
    unit++;
  }
  const number = unit === 0 || value >= 100 ? String(Math.round(value)) : String(Math.round(value * 10) / 10);
  return `${number} ${size_units[unit]}`;
}

/** Seconds, rounded up, as minutes and two-digit seconds: "0:01", "75:00". */
export function format_duration(seconds: number): string {
  const t = Number.isFinite(seconds) && seconds > 0 ? Math.ceil(seconds) : 0;
  return `${Math.floor(t / 60)}:${String(t % 60).padStart(2, "0")}`;
}

/** What a probe found, in one line: "1920×1080 · 0:42 · 12.3 MB". */
export function probe_summary(record: ProbeRecord): string {
  const parts: string[] = [];
  if (record.width && record.height) parts.push(`${record.width}×${record.height}`);
  if (record.seconds) parts.push(format_duration(record.seconds));
  if (record.size) parts.push(format_size(record.size));
  return parts.join(" · ");
}
