// The page's toasts. Over an open sheet or dialog a toast moves to where it
// covers none of that panel's controls: a toast lasts seconds, and a button
// under it cannot be pressed meanwhile.

import { toast } from "sonner";

import { free_spot, toast_width, type Rect, type Spot } from "@/lib/toast-spot";

const panels = "[data-slot=sheet-content], [data-slot=dialog-content]";
const controls =
  "button, a[href], input, select, textarea, video[controls], audio[controls], [role=slider], [role=button], [role=checkbox], [role=radio], [role=tab]";

// sonner's toast: 16 px padding and a border around lines of 13 px text at 1.5, after a 16 px icon
const frame_height = 34;
const line_height = 19.5;
const text_width = toast_width - 2 - 32 - 16 - 7;

// Lines of the toast's text, estimated on the wide side (wide scripts a full em).
function text_lines(text: string): number {
  let width = 0;
  for (const c of text) width += c.codePointAt(0)! >= 0x2e80 ? 13 : 8;
  return Math.max(1, Math.ceil(width / text_width));
}

/** The panel's controls as far as they show inside it. */
function control_rects(panel: Element): Rect[] {
  const p = panel.getBoundingClientRect();
  const rects: Rect[] = [];
  for (const control of panel.querySelectorAll(controls)) {
    const r = control.getBoundingClientRect();
    const rect = {
      left: Math.max(r.left, p.left),
      top: Math.max(r.top, p.top),
      right: Math.min(r.right, p.right),
      bottom: Math.min(r.bottom, p.bottom),
    };
    if (rect.left < rect.right && rect.top < rect.bottom) rects.push(rect);
  }
  return rects;
}

/** Where a toast of `text` goes now; none (the toaster's own place) while no sheet or dialog is open. */
function spot_now(text: string): Spot | undefined {
  const open = [...document.querySelectorAll(panels)];
  if (open.length === 0) return undefined;
  const height = frame_height + text_lines(text) * line_height;
  const root = document.documentElement;
  return free_spot(open.flatMap(control_rects), root.clientWidth, root.clientHeight, height);
}

function show(kind: "error" | "success", text: string): void {
  const position = spot_now(text);
  if (position === undefined) toast[kind](text);
  else toast[kind](text, { position });
}

export const show_error = (text: string) => show("error", text);
export const show_success = (text: string) => show("success", text);
