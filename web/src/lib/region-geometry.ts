// Marked text areas of a video: boxes [x, y, w, h] as fractions of the frame,
// drawn, moved and resized by pointer gestures.

import type { RegionBox } from "@/bridge/types";

export const max_boxes = 8;
export const min_box_side = 0.01;

export type Point = { x: number; y: number };

export type Gesture =
  | { mode: "draw"; index: number; start: Point }
  | { mode: "move" | "resize"; index: number; start: Point; box: RegionBox };

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Four decimals, as every stored number keeps. */
export function round4(v: number): number {
  return Math.round(v * 10000) / 10000;
}

function rounded(box: RegionBox): RegionBox {
  return [round4(box[0]), round4(box[1]), round4(box[2]), round4(box[3])];
}

/** A pointer's place on the surface as fractions of its size, each within 0…1. */
export function surface_point(clientX: number, clientY: number, rect: { left: number; top: number; width: number; height: number }): Point {
  const fraction = (offset: number, size: number) => (size > 0 ? clamp(offset / size, 0, 1) : 0);
  return { x: fraction(clientX - rect.left, rect.width), y: fraction(clientY - rect.top, rect.height) };
}

/** Starts drawing a box at `p`: the boxes with a new empty one, or null when all places are taken. */
export function begin_draw(boxes: readonly RegionBox[], p: Point): { boxes: RegionBox[]; gesture: Gesture } | null {
  if (boxes.length >= max_boxes) return null;
  const start = { x: round4(p.x), y: round4(p.y) };
  return {
    boxes: [...boxes, [start.x, start.y, 0, 0]],
    gesture: { mode: "draw", index: boxes.length, start: p },
  };
}

/** The gesture's box for the pointer at `p`. */
export function gesture_box(g: Gesture, p: Point): RegionBox {
  const dx = p.x - g.start.x;
  const dy = p.y - g.start.y;
  if (g.mode === "draw") {
    return rounded([Math.min(g.start.x, p.x), Math.min(g.start.y, p.y), Math.abs(dx), Math.abs(dy)]);
  }
  const [bx, by, bw, bh] = g.box;
  if (g.mode === "move") return rounded([clamp(bx + dx, 0, 1 - bw), clamp(by + dy, 0, 1 - bh), bw, bh]);
  return rounded([bx, by, clamp(bw + dx, min_box_side, 1 - bx), clamp(bh + dy, min_box_side, 1 - by)]);
}

/** The boxes with the gesture's box following the pointer. */
export function follow(boxes: readonly RegionBox[], g: Gesture, p: Point): RegionBox[] {
  if (g.index >= boxes.length) return [...boxes];
  const next = [...boxes];
  next[g.index] = gesture_box(g, p);
  return next;
}

/** The boxes once the gesture has ended: a drawn box too thin or too low is dropped. */
export function finish(boxes: readonly RegionBox[], g: Gesture): RegionBox[] {
  const box = boxes[g.index];
  if (g.mode === "draw" && box !== undefined && (box[2] < min_box_side || box[3] < min_box_side)) {
    return boxes.filter((_, i) => i !== g.index);
  }
  return [...boxes];
}

export function without_box(boxes: readonly RegionBox[], index: number): RegionBox[] {
  return boxes.filter((_, i) => i !== index);
}

/** "1:01" for 61.5 seconds; a time that is not a finite number shows "0:00". */
export function clock_text(seconds: number): string {
  const t = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${Math.floor(t / 60)}:${String(t % 60).padStart(2, "0")}`;
}

/** A seek target held within the video: 0…duration (0 until the duration is known). */
export function seek_target(time: number, duration: number): number {
  const end = Number.isFinite(duration) && duration > 0 ? duration : 0;
  return clamp(Number.isFinite(time) ? time : 0, 0, end);
}
