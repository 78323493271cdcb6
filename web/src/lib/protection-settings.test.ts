import { describe, expect, it } from "vitest";

import type { ProbeRecord, RegionBox } from "@/bridge/types";
import { method_entries } from "./method-catalog";
import {
  default_settings,
  job_settings_for,
  kinds_lacking_method,
  round_eps,
  target_is_valid,
  type ProtectionSettings,
} from "./protection-settings";

const image: ProbeRecord = { type: "image" };
const audio: ProbeRecord = { type: "audio" };
const video: ProbeRecord = { type: "video" };
const box: RegionBox = [0, 0.9, 1, 0.1];
const with_ = (part: Partial<ProtectionSettings>) => ({ ...default_settings(), ...part });

describe("job_settings_for", () => {
  it.each([
    ["image, defaults", image, {}, undefined, { methods: ["glaze"], format: "lossless", intensity: 0.05, target: "" }],
    ["audio, defaults", audio, {}, undefined, { methods: ["harmony"], format: "lossless", intensity: 0.05, target: "" }],
    ["video, defaults", video, {}, undefined, { methods: ["glaze", "harmony"], format: "original", intensity: 0.05, target: "" }],
    [
      "an image takes format, never videoFormat",
      image,
      { format: "original", videoFormat: "lossless" },
      undefined,
      { methods: ["glaze"], format: "original", intensity: 0.05, target: "" },
    ],
    [
      "a video takes videoFormat, never format",
      video,
      { format: "original", videoFormat: "lossless" },
      undefined,
      { methods: ["glaze", "harmony"], format: "lossless", intensity: 0.05, target: "" },
    ],
    [
      "an override equal to the main value is not sent",
      image,
      { methodEps: { glaze: 0.05 } },
      undefined,
      { methods: ["glaze"], format: "lossless", intensity: 0.05, target: "" },
    ],
    [
      "the same override differs once the main value moved",
      image,
      { methodEps: { glaze: 0.05 }, intensity: 0.08 },
      undefined,
      { methods: ["glaze"], format: "lossless", intensity: 0.08, target: "", intensities: { glaze: 0.05 } },
    ],
    [
      "an override of a method not chosen for the kind is not sent",
      image,
      { methodEps: { harmony: 0.2 } },
      undefined,
      { methods: ["glaze"], format: "lossless", intensity: 0.05, target: "" },
    ],
    [
      "regions go with a video whose methods hold vanish",
      video,
      { videoMethods: ["vanish"], target: "cubist art" },
      [box],
      { methods: ["vanish"], format: "original", intensity: 0.05, target: "cubist art", regions: [box] },
    ],
    [
      "regions stay on the row without vanish",
      video,
      {},
      [box],
      { methods: ["glaze", "harmony"], format: "original", intensity: 0.05, target: "" },
    ],
    ["no regions when none are marked", video, { videoMethods: ["vanish"] }, [], { methods: ["vanish"], format: "original", intensity: 0.05, target: "" }],
  ] as const)("%s", (_, record, part, regions, expected) => {
    expect(job_settings_for(record, with_(part as Partial<ProtectionSettings>), regions as RegionBox[] | undefined)).toEqual(expected);
  });
});

describe("validity", () => {
  const counts = (image: number, audio: number, video: number) => ({ image, audio, video });
  it.each([
    ["defaults, one video", {}, counts(0, 0, 1), []],
    ["only audio ready: empty image and harmony-only video are fine", { imageMethods: [], videoMethods: ["harmony"] }, counts(0, 2, 0), []],
    ["a video with harmony alone lacks a method", { videoMethods: ["harmony"] }, counts(0, 0, 1), ["video"]],
    ["vanish alone protects a video", { videoMethods: ["vanish"] }, counts(0, 0, 1), []],
    ["every kind lacking, in order", { imageMethods: [], audioMethods: [], videoMethods: [] }, counts(1, 1, 1), ["image", "audio", "video"]],
    ["an unavailable chosen method still counts", { imageMethods: ["antidreambooth"] }, counts(1, 0, 0), []],
  ] as const)("%s", (_, part, c, lacking) => {
    expect(kinds_lacking_method(with_(part as Partial<ProtectionSettings>), c)).toEqual(lacking);
  });

  it.each([
    ["", true],
    ["cubist 2 art-deco_x", true],
    ["Ölgemälde 油画 ٣", true],
    ["hello!", false],
    ["a.b", false],
    ["tab\there", false],
    ["x".repeat(40), true],
    ["x".repeat(41), false],
  ])("target %j passes: %s", (target, ok) => expect(target_is_valid(target)).toBe(ok));

  it.each([
    [0.049999, 0.05],
    [0.123, 0.12],
    [0.125, 0.13],
    [0.2, 0.2],
  ])("strength %d is held as %d", (v, held) => expect(round_eps(v)).toBe(held));
});

describe("method entries", () => {
  it("follow the engine: methods it does not list are unavailable with the reason", () => {
    const entries = method_entries(["glaze", "nightshade", "harmony", "vanish"]);
    expect(entries.map((e) => e.id)).toEqual([
      "glaze", "nightshade", "antidreambooth", "mist", "photoguard", "antiprompt", "harmony", "vanish", "safespeech",
    ]);
    const off = entries.filter((e) => !e.available);
    expect(off.map((e) => e.id)).toEqual(["antidreambooth", "mist", "photoguard", "antiprompt", "safespeech"]);
    expect(new Set(off.map((e) => e.reason))).toEqual(new Set(["Not in this version of the app"]));
  });

  it.each([[null], [undefined], [[]]])("a missing method list (%o) makes every method unavailable", (methods) => {
    expect(method_entries(methods).every((e) => !e.available)).toBe(true);
  });
});
