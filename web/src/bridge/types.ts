// Made by tools/bridge_contract/generate.mjs from src/bridge/contract.json: change that file, not this one.
// The JSON records that the backend's commands answer and stream, and the
// shell's own commands.

import type { Channel } from "./ipc";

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

export type DialogFilter = {
  name?: string;
  extensions?: string[];
};

export type OpenDialogOptions = {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
};

export type ListenerMessage = {
  event: string;
  id: number;
  payload: unknown;
};

export type WindowSize = {
  width: number;
  height: number;
};

export type WindowPosition = {
  x: number;
  y: number;
};

export type SelfTestCheck = {
  name: string;
  ok: boolean;
  error?: string;
};

export type DragPosition = {
  x: number;
  y: number;
};

export type DragPayload = {
  paths?: string[];
  position: DragPosition;
};

/**
 * One line of the engine program on its standard output. Lines of other kinds come through too; they match
 * none of these kinds, so narrowing on `event` gives typed fields.
 */
export type EngineEvent =
  | { event: "info"; methods: string[] }
  | { event: "progress"; progress: number; message: string }
  | { event: "done"; output: string; metrics: Record<string, number | null>; warnings: string[] }
  | { event: "error"; error: string }
  | { event: "selftest"; ok: boolean; methods: string[]; checks: SelfTestCheck[]; error?: string };

/**
 * One line of the engine during a protect job. Lines of other kinds come through too; they match
 * none of these kinds, so narrowing on `event` gives typed fields.
 */
export type JobEvent = Extract<EngineEvent, { event: "progress" | "done" | "error" }>;

/**
 * One line of the add-on installer. Lines of other kinds come through too; they match
 * none of these kinds, so narrowing on `event` gives typed fields.
 */
export type InstallEvent =
  | { event: "progress"; step: string; progress: number }
  | { event: "done" }
  | { event: "error"; error: string };

/** The shell's own commands, by name: the arguments each takes and what it answers. */
export type ShellCommands = {
  /** A known folder by role (document, home, cache, data, config, resource, appCache, temp), with `path` below it. */
  "plugin:path|resolve_directory": { args: { directory: string; path?: string }; answer: string };
  "plugin:path|resolve": { args: { paths: string[] }; answer: string };
  "plugin:path|normalize": { args: { path: string }; answer: string };
  "plugin:path|join": { args: { paths: string[] }; answer: string };
  "plugin:path|dirname": { args: { path: string }; answer: string };
  "plugin:path|extname": { args: { path: string }; answer: string };
  "plugin:path|basename": { args: { path: string; ext?: string }; answer: string };
  "plugin:path|is_absolute": { args: { path: string }; answer: boolean };
  /** Every listener hears every emit of its event name; `target` is taken and not read. */
  "plugin:event|listen": { args: { event: string; target?: unknown; handler: Channel<ListenerMessage> }; answer: number };
  "plugin:event|unlisten": { args: { event: string; eventId: number }; answer: null };
  "plugin:event|emit": { args: { event: string; payload?: unknown }; answer: null };
  /** The same as emit: there is one window. */
  "plugin:event|emit_to": { args: { event: string; payload?: unknown }; answer: null };
  /** The native open dialog: null when cancelled, else one path, or a list with `multiple`. */
  "plugin:dialog|open": { args: { options?: OpenDialogOptions }; answer: string | string[] | null };
  "plugin:opener|open_url": { args: { url: string }; answer: null };
  "plugin:opener|open_path": { args: { path: string }; answer: null };
  "plugin:opener|reveal_item_in_dir": { args: { paths: string[] }; answer: null };
  "plugin:process|restart": { args: Record<string, never>; answer: null };
  "plugin:app|version": { args: Record<string, never>; answer: string };
  "plugin:app|name": { args: Record<string, never>; answer: string };
  "plugin:app|identifier": { args: Record<string, never>; answer: string };
  "plugin:window|get_all_windows": { args: Record<string, never>; answer: string[] };
  "plugin:window|title": { args: Record<string, never>; answer: string };
  "plugin:window|scale_factor": { args: Record<string, never>; answer: number };
  "plugin:window|inner_size": { args: Record<string, never>; answer: WindowSize };
  "plugin:window|outer_size": { args: Record<string, never>; answer: WindowSize };
  "plugin:window|inner_position": { args: Record<string, never>; answer: WindowPosition };
  "plugin:window|outer_position": { args: Record<string, never>; answer: WindowPosition };
  "plugin:window|is_fullscreen": { args: Record<string, never>; answer: boolean };
  "plugin:window|is_minimized": { args: Record<string, never>; answer: boolean };
  "plugin:window|is_maximized": { args: Record<string, never>; answer: boolean };
  "plugin:window|is_focused": { args: Record<string, never>; answer: boolean };
  "plugin:window|is_decorated": { args: Record<string, never>; answer: boolean };
  "plugin:window|is_resizable": { args: Record<string, never>; answer: boolean };
  "plugin:window|is_visible": { args: Record<string, never>; answer: boolean };
  "plugin:window|is_enabled": { args: Record<string, never>; answer: boolean };
  "plugin:window|is_maximizable": { args: Record<string, never>; answer: boolean };
  "plugin:window|is_minimizable": { args: Record<string, never>; answer: boolean };
  "plugin:window|is_closable": { args: Record<string, never>; answer: boolean };
  "plugin:window|is_always_on_top": { args: Record<string, never>; answer: boolean };
  "plugin:window|internal_toggle_maximize": { args: Record<string, never>; answer: null };
};

/** The events the backend sends the page's listeners, by name: the payload each carries. */
export type PageEvents = {
  /** Files were dragged onto the window: their paths, which the page may now show, and where the pointer is. */
  "larkspire://drag-enter": DragPayload;
  /** The files were moved over the window. */
  "larkspire://drag-over": DragPayload;
  /** The files were let go over the window: their paths, which the page may now show. */
  "larkspire://drag-drop": DragPayload;
  /** The files were dragged away again. */
  "larkspire://drag-leave": DragPayload;
};
