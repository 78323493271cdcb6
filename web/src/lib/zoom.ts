// The arithmetic of the zoomable picture view: a scale from 1 (Fit) to 8 and
// an offset in screen pixels.

export const min_scale = 1;
export const max_scale = 8;
/** How much one press of Zoom in or Zoom out changes the scale. */
export const zoom_step = 1.5;

export type ZoomState = { scale: number; x: number; y: number };

export const fit: ZoomState = { scale: 1, x: 0, y: 0 };

/** The view at a new scale, held between 1 and 8; exactly 1 is Fit, with the offsets cleared. */
export function with_scale(view: ZoomState, scale: number): ZoomState {
  const held = Math.min(max_scale, Math.max(min_scale, scale));
  if (held === 1) return fit;
  return { ...view, scale: held };
}

/** The scale after a wheel move: e^(−deltaY/300) times the old one. */
export function wheel_scale(scale: number, delta_y: number): number {
  return scale * Math.exp(-delta_y / 300);
}

/**
 * The scale at which one screen pixel shows one pixel of the picture: its
 * natural width over its width at Fit (the shown width divided by the scale).
 */
export function actual_size_scale(natural_width: number, shown_width: number, scale: number): number {
  const fit_width = shown_width / scale;
  if (!(fit_width > 0) || !(natural_width > 0)) return 1;
  return natural_width / fit_width;
}

/** The scale as the toolbar shows it: "100%" … "800%". */
export function zoom_label(scale: number): string {
  return `${Math.round(scale * 100)}%`;
}

/** The view after a pointer moved by (dx, dy): it follows only when zoomed in. */
export function panned(view: ZoomState, dx: number, dy: number): ZoomState {
  if (!(view.scale > 1)) return view;
  return { ...view, x: view.x + dx, y: view.y + dy };
}
