import { expect, it } from "vitest";

import { drawable_records, methods_text, with_time } from "./record-text";

it("draws only stored records that are objects with a text id, with every field of its kind", () => {
  const whole = {
    id: "a",
    name: "a.png",
    type: "video",
    methods: ["glaze"],
    input: "/i/a.png",
    output: "/o/a.png",
    thumb: "/t/a.jpg",
    metrics: { PSNR: 40, SSIM: null },
    warnings: ["w"],
    time: "2026-01-01T00:00:00.000Z",
  };
  expect(drawable_records([null, 5, "x", [], {}, { id: 3 }, whole, undefined])).toEqual([whole]);
  expect(
    drawable_records([{ id: "b", name: { x: 1 }, type: "pdf", methods: "glaze", metrics: { PSNR: "40", n: [1] }, warnings: [1, "w"], thumb: 7 }]),
  ).toEqual([
    { id: "b", name: "", type: "image", methods: [], input: "", output: "", thumb: null, metrics: { PSNR: null, n: null }, warnings: ["w"], time: "" },
  ]);
});

it.each([
  [["glaze", "nightshade"], "glaze + nightshade"],
  [[], ""],
  [undefined, ""],
  ["glaze", ""],
])("methods %o read %s", (methods, text) => {
  expect(methods_text(methods)).toBe(text);
});

it("draws one record per id, the first (the newest)", () => {
  const drawn = drawable_records([{ id: "a", name: "new.png" }, { id: "b" }, { id: "a", name: "old.png" }]);
  expect(drawn.map((r) => [r.id, r.name])).toEqual([
    ["a", "new.png"],
    ["b", ""],
  ]);
});

it.each([
  ["2026-03-04T05:06:07.000Z", `out.png · ${new Date("2026-03-04T05:06:07.000Z").toLocaleString()}`],
  ["", "out.png"],
  ["yesterday", "out.png"],
  ["2026-13-45T99:00:00.000Z", "out.png"],
])("the time %o reads %o after a text", (time, text) => {
  expect(with_time("out.png", time)).toBe(text);
});
