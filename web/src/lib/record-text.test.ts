import { expect, it } from "vitest";

import { drawable_records, methods_text } from "./record-text";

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
