import { afterEach, describe, expect, it, vi } from "vitest";

import type { HistoryRecord } from "./records";
import { with_record, without_record } from "./records";
import { load_history, load_settings, read_stored, save_history, save_settings, write_stored } from "./storage";

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

const record = (id: string): HistoryRecord => ({
  id,
  name: `${id}.png`,
  type: "image",
  methods: ["glaze"],
  input: `/in/${id}.png`,
  output: `/out/${id}-protected.png`,
  thumb: null,
  metrics: {},
  warnings: [],
  time: "2026-12-17T09:00:00.000Z",
});

describe("stored values", () => {
  it.each([
    ["missing", null, "fallback"],
    ["empty", "", "fallback"],
    ["not JSON", "{oops", "fallback"],
    ["JSON", '"text"', "text"],
  ])("%s reads as expected", (_, stored, value) => {
    if (stored !== null) localStorage.setItem("k", stored);
    expect(read_stored("k", "fallback")).toBe(value);
  });

  it("a failing store reads as the fallback and drops writes", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(read_stored("k", 7)).toBe(7);
    expect(() => write_stored("k", 1)).not.toThrow();
    expect(load_history()).toEqual([]);
    expect(load_settings()).toEqual({ outDir: null });
  });
});

describe("history", () => {
  it.each([
    ["an object", "{}"],
    ["a number", "5"],
    ["text that is not JSON", "not json"],
    ["null", "null"],
  ])("%s reads as an empty history", (_, stored) => {
    localStorage.setItem("lk.history", stored);
    expect(load_history()).toEqual([]);
  });

  it("keeps at most 500 records, newest first, and a repeated id moves to the top", () => {
    let list: HistoryRecord[] = [];
    for (let i = 0; i < 500; i++) list = with_record(list, record(`r${i}`));
    save_history(list);
    list = with_record(load_history(), record("new"));
    save_history(list);
    expect(list).toHaveLength(501); // the list in memory is not cut
    const stored = load_history();
    expect(stored).toHaveLength(500);
    expect(stored[0].id).toBe("new");
    expect(stored.some((r) => r.id === "r0")).toBe(false); // the oldest went

    const moved = with_record(stored, { ...record("r250"), name: "again.png" });
    expect(moved[0].name).toBe("again.png");
    expect(moved.filter((r) => r.id === "r250")).toHaveLength(1);
    expect(without_record(moved, "r250").some((r) => r.id === "r250")).toBe(false);
  });
});

describe("settings", () => {
  it.each([
    ["nothing", null, { outDir: null }],
    ["an output folder and a further key", '{"outDir":"/o","zoom":2}', { outDir: "/o", zoom: 2 }],
    ["an array", "[1,2]", { outDir: null }],
    ["a text", '"x"', { outDir: null }],
  ])("%s", (_, stored, value) => {
    if (stored !== null) localStorage.setItem("lk.settings", stored);
    expect(load_settings()).toEqual(value);
  });

  it("a further key survives a change of the output folder", () => {
    localStorage.setItem("lk.settings", '{"outDir":"/a","zoom":2}');
    save_settings({ ...load_settings(), outDir: "/b" });
    expect(JSON.parse(localStorage.getItem("lk.settings")!)).toEqual({ outDir: "/b", zoom: 2 });
  });
});
