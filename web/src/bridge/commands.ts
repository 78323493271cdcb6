// Made by tools/bridge_contract/generate.mjs from src/bridge/contract.json: change that file, not this one.
// One function per backend command, named like it; the argument keys are the
// command's own. Failures reject with the backend's error text.

import { Channel, invoke } from "./ipc";
import type {
  AddonCatalog,
  AppInfo,
  GpuInfo,
  InstallEvent,
  JobEvent,
  JobSettings,
  ProbeRecord,
  ProtectResult,
} from "./types";

export function app_info(): Promise<AppInfo> {
  return invoke<AppInfo>("app_info");
}

export function probe(paths: string[]): Promise<ProbeRecord[]> {
  return invoke<ProbeRecord[]>("probe", { paths });
}

/** Protects one file; the engine's lines reach `on_event` in order, before the answer. */
export function protect(
  job: string,
  input: string,
  job_settings: JobSettings,
  out_dir: string,
  on_event: (event: JobEvent) => void,
): Promise<ProtectResult> {
  return invoke<ProtectResult>("protect", {
    job,
    input,
    jobSettings: job_settings,
    outDir: out_dir,
    onEvent: new Channel(on_event),
  });
}

export function cancel(job: string): Promise<null> {
  return invoke<null>("cancel", { job });
}

export function gpu_info(): Promise<GpuInfo> {
  return invoke<GpuInfo>("gpu_info");
}

export function addon_catalog(): Promise<AddonCatalog> {
  return invoke<AddonCatalog>("addon_catalog");
}

/** Installs a GPU method; the installer's lines reach `on_event` in order, before the answer. */
export function addon_install(method: string, on_event: (event: InstallEvent) => void): Promise<null> {
  return invoke<null>("addon_install", { method, onEvent: new Channel(on_event) });
}

export function addon_remove(method: string): Promise<null> {
  return invoke<null>("addon_remove", { method });
}
