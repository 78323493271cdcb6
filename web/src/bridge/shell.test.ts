import { afterEach, describe, expect, it, vi } from "vitest";

import { channel_id, deliver, script_backend, type Call } from "../test/scripted_backend";
import { default_output_folder, pick_files, pick_folder, watch_file_drops } from "./shell";

afterEach(() => {
  delete window.webkit;
});

const ok = (value: unknown) => ({ ok: true, value, channels: {} });

describe("shell services", () => {
  it("default_output_folder joins the Documents folder with Larkspire through the shell", async () => {
    const calls = script_backend(({ cmd }) =>
      ok(cmd === "plugin:path|resolve_directory" ? "/home/u/Documents" : "/home/u/Documents/Larkspire"),
    );
    await expect(default_output_folder()).resolves.toBe("/home/u/Documents/Larkspire");
    expect(calls).toEqual([
      { cmd: "plugin:path|resolve_directory", args: { directory: "document" } },
      { cmd: "plugin:path|join", args: { paths: ["/home/u/Documents", "Larkspire"] } },
    ]);
  });

  it("default_output_folder rejects with the shell's text", async () => {
    script_backend(() => ({ ok: false, error: "could not find the folder `document`", channels: {} }));
    await expect(default_output_folder()).rejects.toBe("could not find the folder `document`");
  });

  it("pick_files asks for several media files with the four filters", async () => {
    const calls = script_backend(() => ok(null));
    await expect(pick_files()).resolves.toEqual([]);
    expect(calls[0]).toEqual({
      cmd: "plugin:dialog|open",
      args: {
        options: {
          multiple: true,
          directory: false,
          filters: [
            {
              name: "Images, audio and video",
              extensions: ["png", "jpg", "jpeg", "webp", "wav", "mp3", "flac", "ogg", "mp4", "mov", "mkv"],
            },
            { name: "Images", extensions: ["png", "jpg", "jpeg", "webp"] },
            { name: "Audio", extensions: ["wav", "mp3", "flac", "ogg"] },
            { name: "Video", extensions: ["mp4", "mov", "mkv"] },
          ],
        },
      },
    });
  });

  it.each([
    [null, [], null],
    ["/p/a.png", ["/p/a.png"], "/p/a.png"],
    [["/p/a.png", "/p/b.mp4"], ["/p/a.png", "/p/b.mp4"], "/p/a.png"],
  ])("dialog answer %o", async (answer, files, folder) => {
    const calls = script_backend(() => ok(answer));
    await expect(pick_files()).resolves.toEqual(files);
    await expect(pick_folder()).resolves.toEqual(folder);
    expect(calls[1].args).toEqual({ options: { multiple: false, directory: true } });
    await pick_folder("/home/u/Pictures");
    expect(calls[2].args).toEqual({ options: { multiple: false, directory: true, defaultPath: "/home/u/Pictures" } });
  });

  it("watch_file_drops turns the four drag events into over and drop calls", async () => {
    let next = 10;
    const handlers = new Map<string, number>();
    const calls = script_backend(({ cmd, args }: Call) => {
      if (cmd !== "plugin:event|listen") return ok(null);
      handlers.set(String(args.event), channel_id(args.handler));
      return ok(next++);
    });
    const over = vi.fn();
    const drop = vi.fn();
    const stop = await watch_file_drops(over, drop);

    const send = (event: string, seq: number, payload: unknown) =>
      deliver([[handlers.get(`larkspire://${event}`)!, seq, { event: `larkspire://${event}`, id: 0, payload }]]);
    const position = { x: 3, y: 4 };
    send("drag-enter", 0, { paths: ["/p/a.png"], position });
    send("drag-over", 0, { position });
    send("drag-leave", 0, { position });
    send("drag-drop", 0, { paths: ["/p/a.png", "/p/b"], position });
    expect(over.mock.calls).toEqual([[true], [true], [false], [false]]);
    expect(drop.mock.calls).toEqual([[["/p/a.png", "/p/b"]]]);
    expect(over.mock.invocationCallOrder[3]).toBeLessThan(drop.mock.invocationCallOrder[0]);

    await stop();
    const unlistened = calls.filter((c) => c.cmd === "plugin:event|unlisten").map((c) => c.args.eventId);
    expect(unlistened.sort()).toEqual([10, 11, 12, 13]);
    send("drag-drop", 1, { paths: ["/p/c.png"], position });
    expect(drop).toHaveBeenCalledTimes(1);
  });
});
