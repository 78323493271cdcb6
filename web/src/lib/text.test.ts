import { describe, expect, it } from "vitest";

import { base_name, error_text, format_duration, format_size, probe_summary } from "./text";

describe("error_text", () => {
  it.each([
    ["Not allowed to open path /mnt/x.png", "Not allowed to open path /mnt/x.png"],
    [new Error("disk full"), "disk full"],
    [new Error(""), "Something went wrong"],
    [{ message: "from an object" }, "from an object"],
    [{ message: 42 }, "Something went wrong"],
    [null, "Something went wrong"],
    [undefined, "Something went wrong"],
    [42, "Something went wrong"],
  ])("%o → %s", (error, text) => {
    expect(error_text(error)).toBe(text);
  });
});

describe("base_name", () => {
  it.each([
    ["/home/u/photo.png", "photo.png"],
    ["C:\\Users\\u\\clip.mp4", "clip.mp4"],
    ["/mixed\\sep/x.wav", "x.wav"],
    ["a\\b/c", "c"],
    ["plain.png", "plain.png"],
    ["/home/u/", ""],
    ["", ""],
  ])("%s → %s", (path, name) => expect(base_name(path)).toBe(name));
});

describe("format_size", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1280, "1.3 KB"],
    [1536, "1.5 KB"],
    [10240, "10 KB"],
    [102400, "100 KB"],
    [1048575, "1024 KB"],
    [1048576, "1 MB"],
    [150_000_000, "143 MB"],
    [12_897_484, "12.3 MB"],
    [2 * 1024 ** 4, "2048 GB"],
    [-5, "0 B"],
    [Number.NaN, "0 B"],
  ])("%d → %s", (bytes, text) => expect(format_size(bytes)).toBe(text));
});

describe("format_duration", () => {
  it.each([
    [0, "0:00"],
    [0.2, "0:01"],
    [59.01, "1:00"],
    [61, "1:01"],
    [3600, "60:00"],
    [4500, "75:00"],
    [Number.POSITIVE_INFINITY, "0:00"],
  ])("%d → %s", (seconds, text) => expect(format_duration(seconds)).toBe(text));
});

describe("probe_summary", () => {
  it.each([
    [{ type: "video", width: 1920, height: 1080, seconds: 41.5, size: 12_897_484 }, "1920×1080 · 0:42 · 12.3 MB"],
    [{ type: "image", width: 3000, height: 2000, size: 4.1 * 1024 * 1024 }, "3000×2000 · 4.1 MB"],
    [{ type: "image", width: 0, height: 2000, size: 2048 }, "2 KB"],
    [{ type: "audio", seconds: 61, size: 0 }, "1:01"],
    [{}, ""],
  ] as const)("%o → %s", (record, text) => expect(probe_summary(record)).toBe(text));
});
