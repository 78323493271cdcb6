import { describe, expect, it } from "vitest";

import { free_spot, toast_rect, type Rect } from "./toast-spot";

const [width, height, toast] = [820, 600, 54];
const box = (left: number, top: number, right: number, bottom: number): Rect => ({ left, top, right, bottom });

describe("where a toast goes while a panel is open", () => {
  it.each([
    ["no controls", [], "bottom-right"],
    // the options sheet: its full-width Protect button low on the right, 28rem wide
    ["a sheet's button at the foot of the right side", [box(388, 540, 804, 572)], "bottom-left"],
    ["controls at both feet", [box(20, 540, 400, 572), box(420, 540, 800, 572)], "top-left"],
    ["controls along the foot and the top left", [box(0, 540, 820, 572), box(30, 30, 300, 60)], "top-right"],
  ])("%s: %s", (_, controls, spot) => {
    expect(free_spot(controls, width, height, toast)).toBe(spot);
  });

  it("when every spot covers a control, the one that covers fewest", () => {
    const everywhere = [box(0, 0, 820, 60), box(0, 540, 820, 600), box(0, 540, 410, 600)];
    expect(free_spot(everywhere, width, height, toast)).toBe("bottom-right");
    expect(free_spot([...everywhere, box(700, 540, 820, 600)], width, height, toast)).toBe("top-left");
  });

  it("a toast's place reaches past its height by the stack behind it, inwards", () => {
    expect(toast_rect("bottom-right", width, height, toast)).toEqual(box(440, 600 - 24 - 54 - 28, 796, 576));
    expect(toast_rect("top-center", width, height, toast)).toEqual(box(232, 24, 588, 24 + 54 + 28));
  });
});
