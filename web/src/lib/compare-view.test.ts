import { describe, expect, it } from "vitest";

import { metric_text, neighbour, presence_for, probe_found, viewing_area, type ViewMode } from "./compare-view";
import type { HistoryRecord } from "./records";

const record = (over: Partial<HistoryRecord>): HistoryRecord => ({
  id: "r1",
  name: "a.png",
  type: "image",
  methods: ["glaze"],
  input: "/in/a.png",
  output: "/out/a-protected.png",
  thumb: null,
  metrics: {},
  warnings: [],
  time: "2026-01-02T03:04:05.000Z",
  ...over,
});

describe("viewing area", () => {
  const both = { id: "r1", input: true, output: true };
  const no_input = { id: "r1", input: false, output: true };
  const no_output = { id: "r1", input: true, output: false };
  it.each<[string, Partial<HistoryRecord>, typeof both | null, ViewMode, string]>([
    ["no check yet", {}, null, "compare", "nothing"],
    ["a check for another record", {}, { ...both, id: "r0" }, "compare", "nothing"],
    ["protected image missing", {}, no_output, "compare", "protected-missing"],
    ["protected video missing, original there", { type: "video" }, no_output, "compare", "protected-missing"],
    ["image side by side", {}, both, "compare", "side-by-side"],
    ["image slider", {}, both, "slider", "slider"],
    ["image original", {}, both, "original", "zoom-original"],
    ["image protected", {}, both, "protected", "zoom-protected"],
    ["image without original, any mode", {}, no_input, "original", "zoom-protected"],
    ["image without original, slider", {}, no_input, "slider", "zoom-protected"],
    ["MP4 video", { type: "video", output: "/o/v.mp4" }, both, "compare", "synced-videos"],
    ["MKV video, any case", { type: "video", output: "/o/v.MKV" }, both, "compare", "players"],
    ["video without original", { type: "video", output: "/o/v.mp4" }, no_input, "compare", "players"],
    ["audio", { type: "audio", output: "/o/a.flac" }, both, "slider", "players"],
  ])("%s", (_, over, presence, mode, area) => {
    expect(viewing_area(record(over), presence, mode)).toBe(area);
  });

  it("a stale check never counts for the shown record", () => {
    expect(presence_for({ id: "old", input: true, output: true }, "new")).toBeNull();
    expect(presence_for({ id: "new", input: false, output: true }, "new")).toEqual({ id: "new", input: false, output: true });
  });
});

describe("probe answers as presence", () => {
  it.each<[string, PromiseSettledResult<{ error?: unknown }[]>, boolean]>([
    ["a record without error", { status: "fulfilled", value: [{}] }, true],
    ["an empty error text", { status: "fulfilled", value: [{ error: "" }] }, true],
    ["an error text", { status: "fulfilled", value: [{ error: "not a media file" }] }, false],
    ["a refused call", { status: "rejected", reason: "no such file" }, false],
    ["an empty answer", { status: "fulfilled", value: [] }, false],
  ])("%s", (_, answer, found) => {
    expect(probe_found(answer)).toBe(found);
  });
});

describe("side panel texts and keys", () => {
  it.each([
    [null, "—"],
    [undefined, "—"],
    [42, "42"],
    [0.0312, "0.0312"],
    [1e-7, "1e-7"],
  ])("metric %s reads %s", (value, text) => {
    expect(metric_text(value)).toBe(text);
  });

  const list = ["a", "b", "c"].map((id) => record({ id }));
  it.each([
    ["a", "ArrowLeft", null],
    ["a", "ArrowRight", "b"],
    ["b", "ArrowLeft", "a"],
    ["c", "ArrowRight", null],
    ["gone", "ArrowRight", null],
    ["gone", "ArrowLeft", null],
  ] as const)("from %s, %s goes to %s", (id, key, to) => {
    expect(neighbour(list, id, key)).toBe(to);
  });
});
