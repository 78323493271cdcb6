import { describe, expect, it } from "vitest";

import type { BundleEntry, GpuRecord } from "@/bridge/types";

import {
  card_line,
  card_memory_gb,
  gpu_warnings,
  hosts_gpu_methods,
  install_stage_label,
  is_busy,
  method_info_line,
} from "./gpu-methods";

const gpu = (over: Partial<GpuRecord>): GpuRecord => ({
  name: "NVIDIA GeForce RTX 3070",
  memoryMb: 8192,
  driver: "581.42",
  computeCap: "8.6",
  ...over,
});

const driver_warning = "Update your NVIDIA driver to version 580 or newer first.";
const card_warning = "This graphics card is older than the RTX 20 series and is not supported.";

describe("GPU warnings", () => {
  it.each<[string, Partial<GpuRecord>, string[]]>([
    ["driver 579.99", { driver: "579.99" }, [driver_warning]],
    ["driver 580", { driver: "580" }, []],
    ["driver with leading blanks and a suffix", { driver: "  579.10 beta" }, [driver_warning]],
    ["a driver text that is no number", { driver: "unknown" }, []],
    ["compute capability 7.0", { computeCap: "7.0" }, [card_warning]],
    ["compute capability 7.5", { computeCap: "7.5" }, []],
    ["compute capability null (three-field query)", { computeCap: null }, []],
    ["compute capability empty", { computeCap: "" }, []],
    ["both, in order", { driver: "470.1", computeCap: "6.1" }, [driver_warning, card_warning]],
  ])("%s", (_, over, warnings) => {
    expect(gpu_warnings(gpu(over))).toEqual(warnings);
  });
});

describe("card line and memory", () => {
  it.each<[Partial<GpuRecord>, string, number | null]>([
    [{ memoryMb: 12278 }, "NVIDIA GeForce RTX 3070 · 12 GB · driver 581.42", 12278 / 1024],
    [{ memoryMb: null }, "NVIDIA GeForce RTX 3070 · driver 581.42", null],
    [{ memoryMb: 0 }, "NVIDIA GeForce RTX 3070 · driver 581.42", null],
  ])("%o", (over, line, gb) => {
    expect(card_line(gpu(over))).toBe(line);
    expect(card_memory_gb(gpu(over))).toBe(gb);
  });
});

describe("method rows", () => {
  const entry = (vramGb: number | null): BundleEntry => ({
    id: "mist",
    name: "Mist",
    installed: false,
    bundleBytes: 1024 * 1024,
    wheelBytes: 2 * 1024 * 1024 * 1024,
    weightBytes: 1024 * 1024 * 1024,
    vramGb,
    license: "GPL-3.0",
    licenses: [],
  });
  it.each<[number | null, number | null, string]>([
    [8, 8.5, "Download 3 GB · needs about 8.5 GB of GPU memory (estimate) · GPL-3.0"],
    [8, 9, "Download 3 GB · needs about 9 GB of GPU memory (estimate) · more than this card has · GPL-3.0"],
    [8, null, "Download 3 GB · needs about ? GB of GPU memory (estimate) · GPL-3.0"],
    [null, 40, "Download 3 GB · needs about 40 GB of GPU memory (estimate) · GPL-3.0"],
  ])("card %s GB, method %s GB", (card, vram, line) => {
    expect(method_info_line(entry(vram), card)).toBe(line);
  });
});

describe("stages and busy state", () => {
  it.each([
    ["start", "Starting"],
    ["python", "Getting Python"],
    ["bundle", "Getting the method's code"],
    ["venv", "Setting up"],
    ["packages", "Installing PyTorch and other packages"],
    ["weights", "Downloading the model weights"],
    ["unpacking", "unpacking"],
    ["toString", "toString"],
  ])("stage %s reads %s", (step, label) => {
    expect(install_stage_label(step)).toBe(label);
  });

  const catalog = (installing: boolean) => ({ supported: true, published: true, installing, methods: [] });
  it.each<[string, Parameters<typeof is_busy>, boolean]>([
    ["idle", [null, null, catalog(false)], false],
    ["before the catalogue came", [null, null, null], false],
    ["installing here", [{ method: "mist", step: "start", progress: 0 }, null, catalog(false)], true],
    ["removing here", [null, "mist", catalog(false)], true],
    ["installing elsewhere", [null, null, catalog(true)], true],
  ])("%s", (_, args, busy) => {
    expect(is_busy(...args)).toBe(busy);
  });

  it.each([
    ["windows", true],
    ["linux", true],
    ["macos", false],
    [undefined, false],
  ])("os %s hosts GPU methods: %s", (os, hosts) => {
    expect(hosts_gpu_methods(os)).toBe(hosts);
  });
});
