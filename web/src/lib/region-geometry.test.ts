import { describe, expect, it } from "vitest";

import type { RegionBox } from "@/bridge/types";
import { begin_draw, clock_text, finish, follow, seek_target, surface_point, without_box, type Gesture } from "./region-geometry";

const rect = { left: 100, top: 50, width: 400, height: 200 };

describe("surface_point", () => {
  it.each([
    [100, 50, { x: 0, y: 0 }],
    [300, 150, { x: 0.5, y: 0.5 }],
    [0, 0, { x: 0, y: 0 }],
    [900, 900, { x: 1, y: 1 }],
  ])("(%d, %d) → %o", (cx, cy, p) => expect(surface_point(cx, cy, rect)).toEqual(p));

  it("a surface without size gives the corner", () =>
    expect(surface_point(5, 5, { left: 0, top: 0, width: 0, height: 0 })).toEqual({ x: 0, y: 0 }));
});

/** Draws from a to b and releases: the boxes afterwards. */
function draw(boxes: RegionBox[], a: [number, number], b: [number, number]): RegionBox[] {
  const started = begin_draw(boxes, { x: a[0], y: a[1] });
  if (started === null) return boxes;
  const moved = follow(started.boxes, started.gesture, { x: b[0], y: b[1] });
  return finish(moved, started.gesture);
}

describe("drawing", () => {
  it.each([
    ["down right", [0.1, 0.2], [0.5, 0.6]],
    ["up left", [0.5, 0.6], [0.1, 0.2]],
    ["down left", [0.5, 0.2], [0.1, 0.6]],
    ["up right", [0.1, 0.6], [0.5, 0.2]],
  ] as const)("%s makes the same box", (_, a, b) => {
    expect(draw([], [...a], [...b])).toEqual([[0.1, 0.2, 0.4, 0.4]]);
  });

  it.each([
    ["a click", [0.3, 0.3], [0.3, 0.3]],
    ["too thin", [0.3, 0.3], [0.305, 0.6]],
    ["too low", [0.3, 0.3], [0.6, 0.309]],
  ] as const)("%s leaves nothing", (_, a, b) => expect(draw([[0, 0, 0.5, 0.5]], [...a], [...b])).toEqual([[0, 0, 0.5, 0.5]]));

  it("every number keeps four decimals, also mid-drag", () => {
    const started = begin_draw([], { x: 1 / 3, y: 1 / 7 })!;
    const mid = follow(started.boxes, started.gesture, { x: 2 / 3, y: 5 / 7 });
    expect(mid).toEqual([[0.3333, 0.1429, 0.3333, 0.5714]]);
    for (const n of mid.flat()) expect(Math.round(n * 10000) / 10000).toBe(n);
  });

  it("a ninth box cannot be started; after a deletion one can", () => {
    let boxes: RegionBox[] = [];
    for (let i = 0; i < 8; i++) boxes = draw(boxes, [i / 10, 0], [i / 10 + 0.05, 0.1]);
    expect(boxes).toHaveLength(8);
    expect(begin_draw(boxes, { x: 0.9, y: 0.9 })).toBeNull();
    boxes = without_box(boxes, 1);
    expect(boxes[1]).toEqual([0.2, 0, 0.05, 0.1]);
    expect(draw(boxes, [0.9, 0.9], [1, 1])).toHaveLength(8);
  });
});

describe("moving and resizing", () => {
  const box: RegionBox = [0.6, 0.6, 0.3, 0.2];
  const gesture = (mode: "move" | "resize"): Gesture => ({ mode, index: 0, start: { x: 0.7, y: 0.7 }, box });
  it.each([
    ["move inside", "move", { x: 0.6, y: 0.5 }, [0.5, 0.4, 0.3, 0.2]],
    ["move past the right and bottom edges stops there", "move", { x: 1, y: 1 }, [0.7, 0.8, 0.3, 0.2]],
    ["move past the left and top edges stops there", "move", { x: 0, y: 0 }, [0, 0, 0.3, 0.2]],
    ["resize past the edge stops at it", "resize", { x: 1, y: 1 }, [0.6, 0.6, 0.4, 0.4]],
    ["shrinking stops at 0.01", "resize", { x: 0, y: 0 }, [0.6, 0.6, 0.01, 0.01]],
  ] as const)("%s", (_, mode, p, expected) => {
    const g = gesture(mode);
    expect(finish(follow([box], g, p), g)).toEqual([expected]);
  });
});

describe("video time", () => {
  it.each([
    [61.5, "1:01"],
    [0, "0:00"],
    [Number.NaN, "0:00"],
    [Number.POSITIVE_INFINITY, "0:00"],
    [600, "10:00"],
  ])("%d shows %s", (t, text) => expect(clock_text(t)).toBe(text));

  it.each([
    [0.2 - 0.5, 10, 0],
    [9.8 + 0.5, 10, 10],
    [3, Number.NaN, 0],
    [3, 0, 0],
    [4.2, 10, 4.2],
  ])("seeking to %d in %d goes to %d", (t, d, to) => expect(seek_target(t, d)).toBe(to));
});
