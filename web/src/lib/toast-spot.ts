// Where a toast may show while a sheet or dialog is open: the first of the
// toaster's corners (and edge middles) where it covers none of that panel's
// controls. The sizes are sonner's own.

export type Spot = "bottom-right" | "bottom-left" | "top-left" | "top-right" | "bottom-center" | "top-center";
export type Rect = { left: number; top: number; right: number; bottom: number };

/** The toaster's own corner first. */
export const spots: readonly Spot[] = ["bottom-right", "bottom-left", "top-left", "top-right", "bottom-center", "top-center"];

export const toast_width = 356;
const edge = 24; // sonner's offset from the window's edges
const stacked = 2 * 14; // the toasts behind the front one show by a gap each, inwards

/** The place a toast of `height` takes at `spot` in a window of `width` × `window_height`. */
export function toast_rect(spot: Spot, width: number, window_height: number, height: number): Rect {
  const [y, x] = spot.split("-");
  const left = x === "left" ? edge : x === "right" ? width - edge - toast_width : (width - toast_width) / 2;
  const reach = height + stacked;
  const top = y === "top" ? edge : window_height - edge - reach;
  return { left, top, right: left + toast_width, bottom: top + reach };
}

function meets(a: Rect, b: Rect): boolean {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

/** The first spot whose toast covers no control; when every spot covers one, the one that covers fewest. */
export function free_spot(controls: readonly Rect[], width: number, window_height: number, height: number): Spot {
  let best: Spot = spots[0];
  let fewest = Infinity;
  for (const spot of spots) {
    const rect = toast_rect(spot, width, window_height, height);
    const covered = controls.filter((c) => meets(c, rect)).length;
    if (covered < fewest) {
      best = spot;
      fewest = covered;
    }
    if (covered === 0) break;
  }
  return best;
}
