// The rules of the GPU methods card: what it reads from the first graphics
// card and from each add-on of the catalogue.

import type { AddonCatalog, BundleEntry, GpuRecord } from "@/bridge/types";
import { format_size } from "@/lib/text";

export const MIN_DRIVER_VERSION = 580;
export const MIN_COMPUTE_CAPABILITY = 7.5;

/** The requirement, true on every system the app runs on; the backend refuses with the same text. */
export { gpu_requirement } from "@/bridge/names";

/** The systems that can host GPU methods. */
export function hosts_gpu_methods(os: string | undefined): boolean {
  return os === "windows" || os === "linux";
}

/** A text read as a number from its start, as far as it reads as one; none when it does not begin with one. */
export function leading_number(text: unknown): number | null {
  if (typeof text !== "string" || text === "") return null;
  const n = Number.parseFloat(text);
  return Number.isNaN(n) ? null : n;
}

/** The card's memory in GB; none when unknown or 0. */
export function card_memory_gb(gpu: GpuRecord): number | null {
  return typeof gpu.memoryMb === "number" && gpu.memoryMb !== 0 ? gpu.memoryMb / 1024 : null;
}

/** The card line: "RTX 4090 · 24 GB · driver 581.15". */
export function card_line(gpu: GpuRecord): string {
  const memory = card_memory_gb(gpu);
  return `${gpu.name}${memory === null ? "" : ` · ${Math.round(memory)} GB`} · driver ${gpu.driver}`;
}

export function gpu_warnings(gpu: GpuRecord): string[] {
  const warnings: string[] = [];
  const driver = leading_number(gpu.driver);
  if (driver !== null && driver < MIN_DRIVER_VERSION)
    warnings.push(`Update your NVIDIA driver to version ${MIN_DRIVER_VERSION} or newer first.`);
  const capability = leading_number(gpu.computeCap);
  if (capability !== null && capability < MIN_COMPUTE_CAPABILITY)
    warnings.push("This graphics card is older than the RTX 20 series and is not supported.");
  return warnings;
}

export function download_size(entry: BundleEntry): string {
  return format_size(entry.bundleBytes + entry.wheelBytes + entry.weightBytes);
}

// What an installation downloads, named in the sentence the user accepts.
// install.ps1 fetches Python itself; addon/install.sh runs on the system's own
// python3 and fetches the method's code from the bundle address instead.
const windows_sources = "Python from python.org, packages from PyPI and from PyTorch's package index, weights from Hugging Face";
const linux_sources =
  "the method's code from Larkspire's download site, packages from PyPI and from PyTorch's package index, weights from Hugging Face";

/** The sentence a user accepts before installing a method, for the system the app runs on. */
export function install_consent(entry: BundleEntry, os: string | undefined): string {
  const linux = os === "linux";
  const sentence = `Installing ${entry.name} downloads ${download_size(entry)} from the official sources (${linux ? linux_sources : windows_sources}) and accepts the licences above.`;
  return linux ? `${sentence} The installation uses this computer's own Python 3 and downloads no Python.` : sentence;
}

/** Whether the card has less memory than the method needs (with half a GB to spare). */
export function memory_short(card_gb: number | null, vram_gb: number | null): boolean {
  return card_gb !== null && typeof vram_gb === "number" && card_gb + 0.5 < vram_gb;
}

/** The info line of one method's row. */
export function method_info_line(entry: BundleEntry, card_gb: number | null): string {
  const vram = typeof entry.vramGb === "number" ? String(entry.vramGb) : "?";
  const short = memory_short(card_gb, entry.vramGb) ? " · more than this card has" : "";
  return `Download ${download_size(entry)} · needs about ${vram} GB of GPU memory (estimate)${short} · ${entry.license}`;
}

const stage_labels: Record<string, string> = {
  start: "Starting",
  python: "Getting Python",
  bundle: "Getting the method's code",
  venv: "Setting up",
  packages: "Installing PyTorch and other packages",
  weights: "Downloading the model weights",
};

export function install_stage_label(step: string): string {
  return Object.hasOwn(stage_labels, step) ? stage_labels[step] : step;
}

export type InstallProgress = { method: string; step: string; progress: number };

/** While busy, no Install or Remove button may start anything. */
export function is_busy(progress: InstallProgress | null, removing: string | null, catalog: AddonCatalog | null): boolean {
  return progress !== null || removing !== null || catalog?.installing === true;
}
