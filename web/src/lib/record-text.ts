// How a history record's time and methods read on its card and in the compare viewer.

/** The record's time as the user's locale writes a date with time. */
export function local_time(time: string): string {
  return new Date(time).toLocaleString();
}

/** The method ids as stored, joined by " + "; empty for an empty or missing list. */
export function methods_text(methods: unknown): string {
  return Array.isArray(methods) ? methods.join(" + ") : "";
}
