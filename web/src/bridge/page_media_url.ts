import { config_global, config_page_media_base } from "./names";

/**
 * The address of one of the page's own media files ("guide/demo.mp4"). The web
 * view's media player cannot play from the page's own scheme, so the shell
 * serves these files through its asset server too and hands the page that
 * base address. Without it the page's own path still serves pictures.
 */
export function page_media_url(path: string): string {
  const relative = (path.startsWith("/") ? path.slice(1) : path).split("/").map(encodeURIComponent).join("/");
  const base = window[config_global]?.[config_page_media_base];
  return typeof base === "string" && base !== "" ? base + relative : "/" + relative;
}
