// The shell services the page uses: dialogs, known folders, drag and drop,
// the opener. All but asset_url go through the shell's own commands.

import { media_extensions } from "../lib/media";
import { invoke_shell, listen } from "./ipc";
import { drag_drop_event, drag_enter_event, drag_leave_event, drag_over_event } from "./names";
import type { DragPayload, PageEvents } from "./types";

export { asset_url } from "./asset_url";
export { page_media_url } from "./page_media_url";

/** The open dialog for media files; an empty list when the user cancels. */
export async function pick_files(): Promise<string[]> {
  const { image, audio, video } = media_extensions;
  const picked = await invoke_shell("plugin:dialog|open", {
    options: {
      multiple: true,
      directory: false,
      filters: [
        { name: "Images, audio and video", extensions: [...image, ...audio, ...video] },
        { name: "Images", extensions: [...image] },
        { name: "Audio", extensions: [...audio] },
        { name: "Video", extensions: [...video] },
      ],
    },
  });
  if (picked === null) return [];
  return Array.isArray(picked) ? picked : [picked];
}

/** The open dialog for one folder, opened on `start` when given; null when the user cancels. */
export async function pick_folder(start?: string): Promise<string | null> {
  const options = { multiple: false, directory: true, ...(start ? { defaultPath: start } : {}) };
  const picked = await invoke_shell("plugin:dialog|open", { options });
  if (Array.isArray(picked)) return picked[0] ?? null;
  return picked;
}

/** The Documents folder joined with "Larkspire", by the shell's path service. */
export async function default_output_folder(): Promise<string> {
  const documents = await invoke_shell("plugin:path|resolve_directory", { directory: "document" });
  return invoke_shell("plugin:path|join", { paths: [documents, "Larkspire"] });
}

/**
 * Follows files dragged onto the window: entering or moving over it calls
 * `on_over(true)`, leaving `on_over(false)`; a drop calls `on_over(false)`, then
 * `on_drop` with the dropped paths. Answers the function that ends it.
 */
export async function watch_file_drops(
  on_over: (over: boolean) => void,
  on_drop: (paths: string[]) => void,
): Promise<() => Promise<void>> {
  const subscriptions: [keyof PageEvents, (payload: DragPayload) => void][] = [
    [drag_enter_event, () => on_over(true)],
    [drag_over_event, () => on_over(true)],
    [drag_leave_event, () => on_over(false)],
    [
      drag_drop_event,
      (payload) => {
        on_over(false);
        on_drop(payload?.paths ?? []);
      },
    ],
  ];
  const results = await Promise.allSettled(
    subscriptions.map(([event, handle]) => listen<DragPayload>(event, (message) => handle(message.payload))),
  );
  const stops: (() => Promise<void>)[] = [];
  for (const r of results) if (r.status === "fulfilled") stops.push(r.value);
  const stop_all = async () => {
    await Promise.allSettled(stops.map((stop) => stop()));
  };
  const failed = results.find((r): r is PromiseRejectedResult => r.status === "rejected");
  if (failed !== undefined) {
    await stop_all();
    throw failed.reason;
  }
  return stop_all;
}

/** Opens the file manager with the file selected. */
export async function reveal_in_folder(path: string): Promise<void> {
  await invoke_shell("plugin:opener|reveal_item_in_dir", { paths: [path] });
}

/** Opens a file with the application the system associates with it. */
export async function open_with_default_app(path: string): Promise<void> {
  await invoke_shell("plugin:opener|open_path", { path });
}

/** Opens a web address in the default browser. */
export async function open_link(url: string): Promise<void> {
  await invoke_shell("plugin:opener|open_url", { url });
}
