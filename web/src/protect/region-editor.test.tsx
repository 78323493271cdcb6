import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";

import type { RegionBox } from "@/bridge/types";
import { RegionEditor } from "@/protect/region-editor";

/** The editor inside a holder that keeps what it reports, as the Protect tab's row does. */
function mount(initial: RegionBox[] = []) {
  const seen: RegionBox[][] = [];
  let current = initial;
  function Holder({ show }: { show: boolean }) {
    const [boxes, setBoxes] = useState(initial);
    return show ? (
      <RegionEditor
        src="http://127.0.0.1:1/t/clip.mp4"
        boxes={boxes}
        onChange={(next) => {
          seen.push(next);
          current = next;
          setBoxes(next);
        }}
      />
    ) : null;
  }
  const view = render(<Holder show />);
  const surface = screen.getByTestId("region-surface");
  surface.getBoundingClientRect = () => ({ left: 0, top: 0, width: 200, height: 100 }) as DOMRect;
  return { seen, surface, boxes: () => current, close: () => view.rerender(<Holder show={false} />) };
}

const at = (x: number, y: number) => ({ clientX: x, clientY: y, button: 0, pointerId: 1 });

describe("the region editor", () => {
  it("a cancelled pointer mid-draw leaves no box behind", () => {
    const { surface, boxes } = mount([[0, 0, 0.5, 0.5]]);
    fireEvent.pointerDown(surface, at(150, 80));
    expect(boxes()).toHaveLength(2); // the new box exists while drawing
    fireEvent.pointerCancel(surface, at(150, 80));
    expect(boxes()).toEqual([[0, 0, 0.5, 0.5]]);
  });

  it("closing mid-draw leaves no box behind; a drawn one stays", () => {
    const { surface, boxes, close } = mount();
    fireEvent.pointerDown(surface, at(20, 20));
    fireEvent.pointerMove(surface, at(100, 60));
    fireEvent.pointerUp(surface, at(100, 60));
    fireEvent.pointerDown(surface, at(150, 80));
    act(close);
    expect(boxes()).toEqual([[0.1, 0.2, 0.4, 0.4]]);
  });

  it("a lost capture ends the gesture like a release", () => {
    const { surface, boxes } = mount();
    fireEvent.pointerDown(surface, at(10, 10));
    fireEvent.lostPointerCapture(surface, at(10, 10));
    fireEvent.pointerMove(surface, at(150, 90));
    expect(boxes()).toEqual([]);
  });

  it("moves and resizes a box by its parts; the delete button removes it and renumbers the rest", () => {
    const { surface, boxes } = mount([
      [0, 0, 0.2, 0.2],
      [0.3, 0.3, 0.2, 0.2],
      [0.6, 0.6, 0.2, 0.2],
    ]);
    fireEvent.pointerDown(screen.getByRole("button", { name: "Move area 1" }), at(20, 10));
    fireEvent.pointerMove(surface, at(60, 30));
    fireEvent.pointerUp(surface, at(60, 30));
    expect(boxes()[0]).toEqual([0.2, 0.2, 0.2, 0.2]);
    fireEvent.pointerDown(screen.getByRole("button", { name: "Resize area 3" }), at(160, 80));
    fireEvent.pointerMove(surface, at(400, 400));
    fireEvent.pointerUp(surface, at(400, 400));
    expect(boxes()[2]).toEqual([0.6, 0.6, 0.4, 0.4]);
    expect(boxes()).toHaveLength(3); // pressing the handle did not also move or draw

    fireEvent.pointerDown(screen.getByRole("button", { name: "Delete area 2" }), at(0, 0));
    fireEvent.click(screen.getByRole("button", { name: "Delete area 2" }));
    expect(boxes()).toEqual([
      [0.2, 0.2, 0.2, 0.2],
      [0.6, 0.6, 0.4, 0.4],
    ]);
    for (const part of ["Move area 2", "Delete area 2", "Resize area 2"]) expect(screen.getByRole("button", { name: part })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Move area 3" })).toBeNull();
  });

  it("with 8 boxes a press on an empty place does nothing, but boxes still move", () => {
    const eight: RegionBox[] = Array.from({ length: 8 }, (_, i) => [i * 0.1, 0, 0.05, 0.1]);
    const { surface, boxes, seen } = mount(eight);
    fireEvent.pointerDown(surface, at(100, 90));
    fireEvent.pointerMove(surface, at(150, 95));
    fireEvent.pointerUp(surface, at(150, 95));
    expect(seen).toHaveLength(0);
    fireEvent.pointerDown(screen.getByRole("button", { name: "Move area 8" }), at(150, 5));
    fireEvent.pointerMove(surface, at(150, 55));
    fireEvent.pointerUp(surface, at(150, 55));
    expect(boxes()[7]).toEqual([0.7, 0.5, 0.05, 0.1]);
  });

  it("before the metadata arrive the seek range is 0…0, both steps go to 0 and the time reads 0:00 / 0:00", () => {
    mount();
    const seek = screen.getByRole("slider", { name: "Seek" });
    expect([seek.getAttribute("aria-valuemin"), seek.getAttribute("aria-valuemax")]).toEqual(["0", "0"]);
    fireEvent.click(screen.getByRole("button", { name: "Forward 0.5 seconds" }));
    fireEvent.click(screen.getByRole("button", { name: "Back 0.5 seconds" }));
    expect(screen.getByText("0:00 / 0:00")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Play" })).toBeTruthy();
  });
});
