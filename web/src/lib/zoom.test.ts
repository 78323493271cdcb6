import { describe, expect, it } from "vitest";

import { actual_size_scale, fit, panned, wheel_scale, with_scale, zoom_label, zoom_step } from "./zoom";

describe("zoom arithmetic", () => {
  it("steps in from Fit through 150, 225, 338, 506, 759 to 800 and stays there", () => {
    let view = fit;
    const labels: string[] = [];
    for (let i = 0; i < 7; i++) {
      view = with_scale(view, view.scale * zoom_step);
      labels.push(zoom_label(view.scale));
    }
    expect(labels).toEqual(["150%", "225%", "338%", "506%", "759%", "800%", "800%"]);
  });

  it.each([
    ["150% out once is exactly Fit, offsets cleared", { scale: 1.5, x: 40, y: -7 }, 1.5 / zoom_step, fit],
    ["120% out goes below 1 and becomes Fit", { scale: 1.2, x: 3, y: 4 }, 1.2 / zoom_step, fit],
    ["a scale above 8 is held at 8, offsets kept", { scale: 4, x: 3, y: 4 }, 20, { scale: 8, x: 3, y: 4 }],
    ["another scale keeps the offsets", { scale: 2, x: 3, y: 4 }, 3, { scale: 3, x: 3, y: 4 }],
  ])("%s", (_, view, scale, expected) => {
    expect(with_scale(view, scale)).toEqual(expected);
  });

  it("zooms by e^(−deltaY/300) per wheel move", () => {
    expect(wheel_scale(1, 100)).toBeCloseTo(0.7165, 4);
    expect(wheel_scale(1, -100)).toBeCloseTo(1.3956, 4);
    expect(with_scale(fit, wheel_scale(1, 100))).toEqual(fit);
  });

  it.each([
    ["a picture smaller than the area stays at Fit", 300, 300, 1, 1],
    ["twice the shown width gives 200%", 1600, 800, 1, 2],
    ["measured while zoomed, the Fit width counts", 1600, 1600, 2, 2],
    ["more than eight times wider is held at 800% by the view", 10000, 1000, 1, 10],
    ["a picture not laid out yet gives Fit", 1600, 0, 1, 1],
  ])("Actual size: %s", (_, natural, shown, scale, expected) => {
    expect(actual_size_scale(natural, shown, scale)).toBeCloseTo(expected);
  });
  it("Actual size of a huge picture ends at 800% and of a small one at Fit", () => {
    expect(with_scale(fit, actual_size_scale(10000, 1000, 1)).scale).toBe(8);
    expect(with_scale({ scale: 3, x: 5, y: 5 }, actual_size_scale(300, 1200, 3))).toEqual(fit);
  });

  it("pans only above 100%, without bounds", () => {
    expect(panned(fit, 30, 40)).toBe(fit);
    expect(panned({ scale: 2, x: 0, y: 0 }, 30, -40)).toEqual({ scale: 2, x: 30, y: -40 });
    expect(panned({ scale: 2, x: 1e6, y: 0 }, 1, 0)).toEqual({ scale: 2, x: 1e6 + 1, y: 0 });
  });
});
