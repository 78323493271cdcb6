/** Seconds as minutes and two-digit seconds, rounded down: "0:59", "1:01", "60:00"; "0:00" for no number. */
export function format_clock(seconds: number): string {
  if (!Number.isFinite(seconds)) return "0:00";
  const whole = Math.floor(Math.max(0, seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}
