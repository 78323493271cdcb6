// Made by tools/bridge_contract/generate.mjs from src/bridge/contract.json: change that file, not this one.
// The JSON records that the backend's commands answer and stream.

export type AppInfo = {
  version: string;
  methods: string[] | null;
  os: string;
};

export type ProbeRecord = {
  type?: "image" | "audio" | "video";
  ext?: string;
  size?: number;
  width?: number;
  height?: number;
  seconds?: number;
  megapixels?: number;
  error?: string;
};

export type RegionBox = [x: number, y: number, w: number, h: number];

export type JobSettings = {
  methods: string[];
  format: string;
  intensity: number;
  target: string;
  intensities?: Record<string, number>;
  regions?: RegionBox[];
};

export type ProtectResult = {
  output: string;
  thumb: string | null;
};

export type GpuRecord = {
  name: string;
  memoryMb: number | null;
  driver: string;
  computeCap: string | null;
};

export type GpuInfo = {
  supported: boolean;
  gpus: GpuRecord[];
};

export type BundleEntry = {
  id: string;
  name: string;
  installed: boolean;
  bundleBytes: number;
  wheelBytes: number;
  weightBytes: number;
  vramGb: number | null;
  license: string;
  licenses: License[];
};

export type License = {
  name: string;
  url: string;
};

export type AddonCatalog = {
  supported: boolean;
  published: boolean;
  installing: boolean;
  methods: BundleEntry[];
};

/**
 * One line of the engine during a protect job. Lines of other kinds come through too; they match
 * none of these kinds, so narrowing on `event` gives typed fields.
 */
export type JobEvent =
  | { event: "progress"; progress: number; message: string }
  | { event: "done"; output: string; metrics: Record<string, number | null>; warnings: string[] }
  | { event: "error"; error: string };

/**
 * One line of the add-on installer. Lines of other kinds come through too; they match
 * none of these kinds, so narrowing on `event` gives typed fields.
 */
export type InstallEvent =
  | { event: "progress"; step: string; progress: number }
  | { event: "done" }
  | { event: "error"; error: string };
