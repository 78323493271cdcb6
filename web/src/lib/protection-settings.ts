// The options form's value, and what one file's job is sent of it.

import type { JobSettings, ProbeRecord, RegionBox } from "@/bridge/types";
import type { MediaKind } from "@/lib/records";

export type ProtectionSettings = {
  imageMethods: string[];
  audioMethods: string[];
  videoMethods: string[];
  videoFormat: "original" | "lossless";
  intensity: number;
  target: string;
  format: "lossless" | "original";
  methodEps: Record<string, number>;
};

export function default_settings(): ProtectionSettings {
  return {
    imageMethods: ["glaze"],
    audioMethods: ["harmony"],
    videoMethods: ["glaze", "harmony"],
    videoFormat: "original",
    intensity: 0.05,
    target: "",
    format: "lossless",
    methodEps: {},
  };
}

export const eps_min = 0.01;
export const eps_max = 0.2;
export const target_max_length = 40;

/** A strength held to two decimals. */
export function round_eps(value: number): number {
  return Math.round(value * 100) / 100;
}

/** "ε 0.05" */
export function eps_text(value: number): string {
  return `ε ${value.toFixed(2)}`;
}

export function methods_for_kind(kind: string | undefined, settings: ProtectionSettings): string[] {
  if (kind === "audio") return settings.audioMethods;
  if (kind === "video") return settings.videoMethods;
  return settings.imageMethods;
}

/** One file's job settings, for the media kind its fresh probe found. */
export function job_settings_for(
  record: ProbeRecord,
  settings: ProtectionSettings,
  regions: readonly RegionBox[] | undefined,
): JobSettings {
  const kind = record.type;
  const methods = methods_for_kind(kind, settings);
  const job: JobSettings = {
    methods,
    format: kind === "video" ? settings.videoFormat : settings.format,
    intensity: settings.intensity,
    target: settings.target,
  };
  const intensities: Record<string, number> = {};
  for (const [id, eps] of Object.entries(settings.methodEps)) {
    if (methods.includes(id) && eps !== settings.intensity) intensities[id] = eps;
  }
  if (Object.keys(intensities).length > 0) job.intensities = intensities;
  if (kind === "video" && methods.includes("vanish") && regions !== undefined && regions.length > 0) {
    job.regions = [...regions];
  }
  return job;
}

// Letters, numbers, space, "_" and "-"; nothing else.
const target_rule = /^[\p{L}\p{N} _-]*$/u;

export function target_is_valid(target: string): boolean {
  return target.length <= target_max_length && target_rule.test(target);
}

export type KindCounts = Record<MediaKind, number>;

const frame_or_edit = ["glaze", "nightshade", "vanish"];

/** The media kinds that have ready files and no method, in the order image, audio, video. */
export function kinds_lacking_method(settings: ProtectionSettings, counts: KindCounts): MediaKind[] {
  const lacking: MediaKind[] = [];
  if (counts.image > 0 && settings.imageMethods.length === 0) lacking.push("image");
  if (counts.audio > 0 && settings.audioMethods.length === 0) lacking.push("audio");
  // the sound method alone leaves the pictures of a video unprotected
  if (counts.video > 0 && !settings.videoMethods.some((m) => frame_or_edit.includes(m))) lacking.push("video");
  return lacking;
}
