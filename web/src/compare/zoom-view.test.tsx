import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";

import { ZoomView } from "@/compare/zoom-view";

afterEach(cleanup);

const level = () => document.querySelector("[data-slot=zoom-level]")!.textContent;
const picture = () => screen.getByAltText("Protected: a.png") as HTMLImageElement;

it("steps with the toolbar, Fit clears, and the wheel zooms without scrolling the page", () => {
  render(<ZoomView src="x.png" alt="Protected: a.png" />);
  const seen: string[] = [];
  for (let i = 0; i < 6; i++) {
    fireEvent.click(screen.getByRole("button", { name: "Zoom in" }));
    seen.push(level()!);
  }
  expect(seen).toEqual(["150%", "225%", "338%", "506%", "759%", "800%"]);
  fireEvent.click(screen.getByRole("button", { name: "Fit" }));
  expect(level()).toBe("100%");
  const view = document.querySelector("[data-slot=zoom-view]")!;
  const wheel = new WheelEvent("wheel", { deltaY: -100, cancelable: true, bubbles: true });
  fireEvent(view, wheel);
  expect(wheel.defaultPrevented).toBe(true);
  expect(level()).toBe("140%");
  fireEvent(view, new WheelEvent("wheel", { deltaY: 300, cancelable: true, bubbles: true }));
  expect(level()).toBe("100%");
});

it("drags the picture only while zoomed in, and never from the toolbar", () => {
  render(<ZoomView src="x.png" alt="Protected: a.png" />);
  const view = document.querySelector("[data-slot=zoom-view]")!;
  const drag = (from: number, to: number) => {
    fireEvent.pointerDown(view, { pointerId: 1, clientX: from, clientY: from });
    fireEvent.pointerMove(view, { pointerId: 1, clientX: to, clientY: to });
    fireEvent.pointerUp(view, { pointerId: 1 });
  };
  drag(10, 60);
  expect(picture().style.transform).toBe("translate(0px, 0px) scale(1)");
  fireEvent.click(screen.getByRole("button", { name: "Zoom in" }));
  fireEvent.click(screen.getByRole("button", { name: "Zoom in" }));
  drag(10, 60);
  expect(picture().style.transform).toBe("translate(50px, 50px) scale(2.25)");
  // a press on the toolbar starts no pan
  fireEvent.pointerDown(screen.getByRole("toolbar"), { pointerId: 2, clientX: 0, clientY: 0 });
  fireEvent.pointerMove(view, { pointerId: 2, clientX: 100, clientY: 100 });
  expect(picture().style.transform).toBe("translate(50px, 50px) scale(2.25)");
});

it("pinches with two pointers by the ratio of their distances", () => {
  render(<ZoomView src="x.png" alt="Protected: a.png" />);
  const view = document.querySelector("[data-slot=zoom-view]")!;
  fireEvent.pointerDown(view, { pointerId: 1, clientX: 100, clientY: 100 });
  fireEvent.pointerDown(view, { pointerId: 2, clientX: 200, clientY: 100 });
  fireEvent.pointerMove(view, { pointerId: 2, clientX: 200, clientY: 100 }); // first distance: 100
  fireEvent.pointerMove(view, { pointerId: 2, clientX: 300, clientY: 100 }); // 200: twice as far
  expect(level()).toBe("200%");
  fireEvent.pointerUp(view, { pointerId: 2 });
  fireEvent.pointerMove(view, { pointerId: 1, clientX: 110, clientY: 100 });
  expect(picture().style.transform).toBe("translate(10px, 0px) scale(2)");
});
