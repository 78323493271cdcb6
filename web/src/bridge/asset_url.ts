import { config_asset_base, config_global } from "./names";

/**
 * The address under which the shell's asset server serves a local file, for
 * img, video and audio elements. Computed here: the shell hands the page the
 * server's base address before the page's scripts run.
 */
export function asset_url(path: string): string {
  const base = window[config_global]?.[config_asset_base];
  if (typeof base !== "string") throw new Error("the asset address is not available");
  const relative = path.startsWith("/") ? path.slice(1) : path;
  return base + relative.split("/").map(encodeURIComponent).join("/");
}
