import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

import { Toaster } from "@/app/toaster";
import type { ProbeRecord } from "@/bridge/types";
import type { HistoryRecord } from "@/lib/records";
import { ProtectTab } from "@/protect/protect-tab";
import { deferred, FakeBackend, type Handler } from "@/test/fake_backend";
import { settle } from "@/test/scripted_backend";

const kinds: Record<string, ProbeRecord> = {
  png: { type: "image", ext: "png", width: 3000, height: 2000, size: 4_299_162 },
  wav: { type: "audio", ext: "wav", seconds: 61, size: 10_000 },
  mp4: { type: "video", ext: "mp4", width: 1920, height: 1080, seconds: 41.5, size: 12_897_484 },
};
const record_for = (path: string): ProbeRecord => kinds[path.split(".").pop()!] ?? { error: "not a media file" };
const probe_all: Handler = (args) => (args.paths as string[]).map(record_for);
const app_info = { version: "0.1.0", methods: ["glaze", "nightshade", "harmony", "vanish"], os: "linux" };
const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

function backend(handlers: Record<string, Handler> = {}) {
  return new FakeBackend({
    probe: probe_all,
    "plugin:dialog|open": () => [],
    "plugin:path|resolve_directory": () => "/home/u/Documents",
    "plugin:path|join": (args) => (args.paths as string[]).join("/"),
    protect: (args) => ({ output: `/out/${String(args.input).split("/").pop()}`, thumb: null }),
    cancel: () => null,
    ...handlers,
  });
}

function setup(_backend: FakeBackend, { outDir = null as string | null } = {}) {
  const history: HistoryRecord[] = [];
  const openCompare = vi.fn();
  render(
    <>
      <ProtectTab info={app_info} outDir={outDir} addHistoryRecord={(r) => history.unshift(r)} openCompare={openCompare} />
      <Toaster />
    </>,
  );
  return { history, openCompare, user: userEvent.setup() };
}

/** Adds files the way the open dialog hands them over. */
async function choose(fake: FakeBackend, user: ReturnType<typeof userEvent.setup>, paths: string[]) {
  fake.on("plugin:dialog|open", () => paths);
  await user.click(screen.getByRole("button", { name: "Choose files" }));
  await act(settle);
}

const rows = () => within(screen.getByRole("region", { name: "Files" })).queryAllByRole("listitem");
const row = (name: string) => rows().find((li) => within(li).queryByText(name) !== null)!;
const pill = (name: string) => row(name).querySelector("[data-status]")!.textContent;
const pills = () => rows().map((li) => li.querySelector("[data-status]")!.textContent);

async function protect_with_defaults(user: ReturnType<typeof userEvent.setup>) {
  await user.click(screen.getByRole("button", { name: /^Protect \d+ files?$/ }));
  const sheet = await screen.findByRole("dialog");
  await user.click(within(sheet).getByRole("button", { name: /^Protect \d+ files$/ }));
}

describe("adding files", () => {
  it("adds each new path once, probes the batch once, and lists the rows ready", async () => {
    const fake = backend();
    const { user } = setup(fake);
    expect(screen.getByText("No files yet. Drop some above or choose files.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Protect files" }).hasAttribute("disabled")).toBe(true);

    await choose(fake, user, ["/p/a.png", "/p/a.png", "/p/b.mp4"]);
    expect(fake.args("probe")).toEqual([{ paths: ["/p/a.png", "/p/b.mp4"] }]);
    expect(pills()).toEqual(["Ready", "Ready"]);
    expect(within(row("b.mp4")).getByText("1920×1080 · 0:42 · 12.3 MB")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Protect 2 files" })).toBeTruthy();

    // everything already listed: no probe at all
    await choose(fake, user, ["/p/b.mp4", "/p/a.png"]);
    expect(fake.args("probe")).toHaveLength(1);
    expect(rows()).toHaveLength(2);
  });

  it.each([
    ["the whole probe fails", () => Promise.reject("file not found"), ["file not found", "file not found", "file not found"]],
    [
      "records with an error, without a type, or missing",
      () => [{ error: "unsupported format" }, { ext: "png" }],
      ["unsupported format", "Couldn't read this file", "Couldn't read this file"],
    ],
    ["a probe answer that is not a list", () => ({ nope: 1 }), ["Couldn't read this file", "Couldn't read this file", "Couldn't read this file"]],
  ])("%s: the rows fail with the reason", async (_, probe, errors) => {
    const fake = backend({ probe });
    const { user } = setup(fake);
    await choose(fake, user, ["/p/folder", "/p/a.png", "/p/b.png"]);
    expect(pills()).toEqual(["Failed", "Failed", "Failed"]);
    expect(rows().map((li) => li.querySelectorAll(".truncate")[1].textContent)).toEqual(errors);
    expect(screen.getByRole("button", { name: "Protect files" }).hasAttribute("disabled")).toBe(true);
  });

  it("a row removed while it is checked stays removed; a failed path can come back once removed", async () => {
    const answer = deferred<ProbeRecord[]>();
    const fake = backend({ probe: () => answer.promise });
    const { user } = setup(fake);
    await choose(fake, user, ["/p/a.png", "/p/b.png"]);
    expect(pills()).toEqual(["Checking", "Checking"]);
    await user.click(screen.getByRole("button", { name: "Remove a.png from the list" }));
    answer.resolve([kinds.png, { error: "broken" }]);
    await act(settle);
    expect(rows()).toHaveLength(1);
    expect(pill("b.png")).toBe("Failed");

    await choose(fake, user, ["/p/b.png"]);
    expect(rows()).toHaveLength(1); // failed rows hold their path
    await user.click(screen.getByRole("button", { name: "Remove b.png from the list" }));
    fake.on("probe", probe_all);
    await choose(fake, user, ["/p/b.png"]);
    expect(pills()).toEqual(["Ready"]);
  });

  it("a dialog failure shows its text and changes nothing", async () => {
    const fake = backend({ "plugin:dialog|open": () => Promise.reject("the dialog could not open") });
    const { user } = setup(fake);
    await user.click(screen.getByRole("button", { name: "Choose files" }));
    expect(await screen.findByText("the dialog could not open")).toBeTruthy();
    expect(rows()).toHaveLength(0);
  });

  it("files dropped on the window are added; the zone shows the drag", async () => {
    const fake = backend();
    setup(fake);
    await act(settle);
    act(() => fake.fire("larkspire://drag-enter", { paths: ["/p/a.png"], position: { x: 1, y: 1 } }));
    expect(document.querySelector("[data-dragging]")).not.toBeNull();
    act(() => fake.fire("larkspire://drag-drop", { paths: ["/p/a.png", "/p/c.wav"], position: { x: 1, y: 1 } }));
    await act(settle);
    expect(document.querySelector("[data-dragging]")).toBeNull();
    expect(pills()).toEqual(["Ready", "Ready"]);
  });
});

describe("protecting", () => {
  it("runs a file through probe and protect, follows the progress, and keeps a history record", async () => {
    const events = deferred();
    const fake = backend({
      protect: async (args, emit) => {
        emit(args.onEvent, { event: "progress", progress: 0, message: "Reading" });
        await events.promise;
        emit(
          args.onEvent,
          { event: "progress", progress: 42, message: "Cloaking" },
          { event: "done", output: "protected.png", metrics: { "PSNR (dB)": 41.2 }, warnings: ["w1"] },
          { event: "done", output: "protected.png", metrics: { "PSNR (dB)": 1 }, warnings: [] },
        );
        return { output: "/home/u/Documents/Larkspire/a-protected.png", thumb: "/cache/thumbs/x.jpg" };
      },
    });
    const { user, history, openCompare } = setup(fake);
    await choose(fake, user, ["/p/a.png"]);
    await protect_with_defaults(user);
    await waitFor(() => expect(pill("a.png")).toBe("0%"));
    expect(within(row("a.png")).getByText("Reading")).toBeTruthy();
    expect(within(row("a.png")).getByRole("progressbar", { name: "Protecting 0%" })).toBeTruthy();
    expect(screen.getByText("One file at a time · keep Larkspire open until the queue is done.")).toBeTruthy();

    const [sent] = fake.args("protect");
    expect(Object.keys(sent).sort()).toEqual(["input", "job", "jobSettings", "onEvent", "outDir"]);
    expect(sent.job).toMatch(uuid);
    expect(sent.input).toBe("/p/a.png");
    expect(sent.outDir).toBe("/home/u/Documents/Larkspire"); // the default folder, always given
    expect(sent.jobSettings).toEqual({ methods: ["glaze"], format: "lossless", intensity: 0.05, target: "" });
    // the run probed the file again, alone
    expect(fake.args("probe").at(-1)).toEqual({ paths: ["/p/a.png"] });

    events.resolve(null);
    await waitFor(() => expect(pill("a.png")).toBe("Protected"));
    expect(within(row("a.png")).getByText("a-protected.png")).toBeTruthy();
    expect(history).toHaveLength(1);
    expect(history[0]).toMatchObject({
      id: sent.job,
      name: "a.png",
      type: "image",
      methods: ["glaze"],
      input: "/p/a.png",
      output: "/home/u/Documents/Larkspire/a-protected.png",
      thumb: "/cache/thumbs/x.jpg",
      metrics: { "PSNR (dB)": 41.2 },
      warnings: ["w1"],
    });
    expect(history[0].time).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    await user.click(within(row("a.png")).getByRole("button", { name: "Compare" }));
    expect(openCompare).toHaveBeenCalledWith(sent.job);
    expect(screen.queryByText(/One file at a time/)).toBeNull();
    await user.click(screen.getByRole("button", { name: "Clear finished" }));
    expect(rows()).toHaveLength(0);
    expect(history).toHaveLength(1);
  });

  it("the chosen output folder is sent; a done event without metrics gives empty ones", async () => {
    const fake = backend({
      protect: (args, emit) => {
        emit(args.onEvent, { event: "done", output: "protected.flac" });
        return { output: "/music/out/c-protected.flac", thumb: null };
      },
    });
    const { user, history } = setup(fake, { outDir: "/music/out" });
    await choose(fake, user, ["/p/c.wav"]);
    await protect_with_defaults(user);
    await waitFor(() => expect(pill("c.wav")).toBe("Protected"));
    expect(fake.args("protect")[0].outDir).toBe("/music/out");
    expect(fake.args("plugin:path|resolve_directory")).toHaveLength(0);
    expect(history[0]).toMatchObject({ type: "audio", methods: ["harmony"], metrics: {}, warnings: [], thumb: null });
  });

  it.each([
    ["progress as text", { event: "progress", progress: "50", message: 7 }, "0%"],
    ["progress beyond 100", { event: "progress", progress: 1e9, message: "x".repeat(100_000) }, "100%"],
    ["a fraction", { event: "progress", progress: 33.4, message: "ok" }, "33%"],
    ["an array", [1, 2, 3], "0%"],
    ["null", null, "0%"],
    ["a done event with wrong types", { event: "done", metrics: [1], warnings: "no" }, "0%"],
  ])("an engine line with %s does no harm", async (_, line, shown) => {
    const hold = deferred();
    const fake = backend({
      protect: async (args, emit) => {
        emit(args.onEvent, line);
        await hold.promise;
        return { output: "/o/a-protected.png", thumb: null };
      },
    });
    const { user, history } = setup(fake);
    await choose(fake, user, ["/p/a.png"]);
    await protect_with_defaults(user);
    await waitFor(() => expect(pill("a.png")).toBe(shown));
    hold.resolve(null);
    await waitFor(() => expect(pill("a.png")).toBe("Protected"));
    expect(history[0].metrics).toEqual({});
    expect(history[0].warnings).toEqual([]);
  });

  it("a failing job fails its row with the text, and the queue goes on", async () => {
    const fake = backend({
      protect: (args) =>
        String(args.input).endsWith("a.png") ? Promise.reject("the engine stopped unexpectedly (exit code: 3)") : { output: "/o/b.png", thumb: null },
    });
    const { user } = setup(fake);
    await choose(fake, user, ["/p/a.png", "/p/b.png"]);
    await protect_with_defaults(user);
    await waitFor(() => expect(pills()).toEqual(["Failed", "Protected"]));
    expect(within(row("a.png")).getByText("the engine stopped unexpectedly (exit code: 3)")).toBeTruthy();
  });

  it("one file at a time, in list order; a second press queues new rows behind the running one", async () => {
    const holds = new Map<string, ReturnType<typeof deferred>>();
    let open = 0;
    let most_open = 0;
    const fake = backend({
      protect: async (args) => {
        const input = String(args.input);
        open++;
        most_open = Math.max(most_open, open);
        const hold = deferred();
        holds.set(input, hold);
        await hold.promise;
        open--;
        return { output: input.replace("/p/", "/o/"), thumb: null };
      },
    });
    const { user } = setup(fake);
    await choose(fake, user, ["/p/1.png", "/p/2.png"]);
    await protect_with_defaults(user);
    await waitFor(() => expect(holds.has("/p/1.png")).toBe(true));
    await choose(fake, user, ["/p/3.png"]);
    await protect_with_defaults(user);
    expect(pills()).toEqual(["0%", "Queued", "Queued"]);
    for (const name of ["/p/1.png", "/p/2.png", "/p/3.png"]) {
      await waitFor(() => expect(holds.has(name)).toBe(true));
      holds.get(name)!.resolve(null);
    }
    await waitFor(() => expect(pills()).toEqual(["Protected", "Protected", "Protected"]));
    expect(fake.args("protect").map((a) => a.input)).toEqual(["/p/1.png", "/p/2.png", "/p/3.png"]);
    expect(most_open).toBe(1);
  });

  it.each([
    [0, "Protect files"],
    [1, "Protect 1 file"],
    [2, "Protect 2 files"],
  ])("with %d ready rows the button reads %s", async (n, label) => {
    const fake = backend();
    const { user } = setup(fake);
    if (n > 0) await choose(fake, user, ["/p/a.png", "/p/b.png"].slice(0, n));
    expect(screen.getByRole("button", { name: label })).toBeTruthy();
  });
});

describe("cancelling", () => {
  it("a queued row is skipped and the next one runs", async () => {
    const first = deferred();
    const fake = backend({
      protect: async (args) => {
        if (String(args.input).endsWith("1.png")) await first.promise;
        return { output: String(args.input), thumb: null };
      },
    });
    const { user } = setup(fake);
    await choose(fake, user, ["/p/1.png", "/p/2.png", "/p/3.png"]);
    await protect_with_defaults(user);
    await waitFor(() => expect(pill("1.png")).toBe("0%"));
    await user.click(within(row("2.png")).getByRole("button", { name: "Cancel" }));
    expect(pill("2.png")).toBe("Cancelled");
    first.resolve(null);
    await waitFor(() => expect(pills()).toEqual(["Protected", "Cancelled", "Protected"]));
    expect(fake.args("protect").map((a) => a.input)).toEqual(["/p/1.png", "/p/3.png"]);
  });

  it("during the second probe: no protect call at all", async () => {
    const fake = backend();
    const { user } = setup(fake);
    await choose(fake, user, ["/p/a.png"]);
    const second = deferred<ProbeRecord[]>();
    fake.on("probe", () => second.promise);
    await protect_with_defaults(user);
    await waitFor(() => expect(within(row("a.png")).queryByText("Checking the file…")).not.toBeNull());
    await user.click(within(row("a.png")).getByRole("button", { name: "Cancel" }));
    expect(within(row("a.png")).getByText("Cancelling…")).toBeTruthy();
    second.resolve([kinds.png]);
    await waitFor(() => expect(pill("a.png")).toBe("Cancelled"));
    expect(within(row("a.png")).getAllByText("Cancelled")).toHaveLength(2); // the pill and the reason
    expect(fake.args("protect")).toHaveLength(0);
    expect(fake.args("cancel")).toHaveLength(0);
  });

  it("while the job runs: cancel is sent with its id and the row ends cancelled", async () => {
    const stopped = deferred();
    const fake = backend({
      protect: async (args, emit) => {
        emit(args.onEvent, { event: "progress", progress: 10, message: "Working" });
        await stopped.promise;
        throw "cancelled";
      },
      cancel: () => {
        stopped.resolve(null);
        return null;
      },
    });
    const { user } = setup(fake);
    await choose(fake, user, ["/p/a.png"]);
    await protect_with_defaults(user);
    await waitFor(() => expect(pill("a.png")).toBe("10%"));
    await user.click(within(row("a.png")).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(pill("a.png")).toBe("Cancelled"));
    expect(fake.args("cancel")).toEqual([{ job: fake.args("protect")[0].job }]);
  });

  it("a cancel that came before the job was registered is sent again when the job first speaks", async () => {
    const registered = deferred();
    const stopped = deferred();
    let cancels = 0;
    const fake = backend({
      protect: async (args, emit) => {
        await registered.promise; // the backend has not registered the job yet
        emit(args.onEvent, { event: "progress", progress: 1, message: "Reading" });
        await stopped.promise;
        throw "cancelled";
      },
      cancel: () => {
        // only a cancel after registration finds the job
        if (++cancels === 2) stopped.resolve(null);
        return null;
      },
    });
    const { user } = setup(fake);
    await choose(fake, user, ["/p/a.png"]);
    await protect_with_defaults(user);
    await waitFor(() => expect(fake.args("protect")).toHaveLength(1));
    await user.click(within(row("a.png")).getByRole("button", { name: "Cancel" }));
    expect(cancels).toBe(1);
    registered.resolve(null);
    await waitFor(() => expect(pill("a.png")).toBe("Cancelled"));
    expect(fake.args("cancel")).toHaveLength(2);
    expect(within(row("a.png")).queryByText("Reading")).toBeNull();
  });
});

describe("text removal", () => {
  it("asks for marked text first, names the first unmarked video, and keeps the sheet open", async () => {
    const fake = backend();
    const { user } = setup(fake);
    await choose(fake, user, ["/p/one.mp4", "/p/two.mp4"]);
    await user.click(screen.getByRole("button", { name: "Protect 2 files" }));
    const sheet = await screen.findByRole("dialog");
    const text_removal = within(sheet).getAllByRole("checkbox").find((c) => c.id.endsWith("-video-vanish"))!;
    await user.click(text_removal);
    await user.click(within(sheet).getByRole("button", { name: "Protect 2 files" }));
    expect(await screen.findByText("Mark the text to remove in one.mp4 first")).toBeTruthy();
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(pills()).toEqual(["Ready", "Ready"]);
    expect(fake.args("protect")).toHaveLength(0);
  });

  it("a ready video offers Mark text; its count shows once areas are marked", async () => {
    window.__LARKSPIRE__ = { assetBase: "http://127.0.0.1:1/t/" };
    const fake = backend();
    const { user } = setup(fake);
    await choose(fake, user, ["/p/clip.mp4", "/p/a.png"]);
    expect(within(row("a.png")).queryByRole("button", { name: "Mark text" })).toBeNull();
    await user.click(within(row("clip.mp4")).getByRole("button", { name: "Mark text" }));
    const dialog = await screen.findByRole("dialog", { name: "Mark text to remove" });
    expect(within(dialog).getByText("clip.mp4")).toBeTruthy();
    expect(dialog.querySelector("video")!.getAttribute("src")).toBe("http://127.0.0.1:1/t/p/clip.mp4");
    const surface = within(dialog).getByTestId("region-surface");
    surface.getBoundingClientRect = () => ({ left: 0, top: 0, width: 100, height: 100 }) as DOMRect;
    for (const [x, y] of [[10, 10], [40, 40], [70, 70]]) {
      fireEvent.pointerDown(surface, { clientX: x, clientY: y, button: 0, pointerId: 1 });
      fireEvent.pointerMove(surface, { clientX: x + 20, clientY: y + 10, pointerId: 1 });
      fireEvent.pointerUp(surface, { clientX: x + 20, clientY: y + 10, pointerId: 1 });
    }
    await user.keyboard("{Escape}");
    expect(within(row("clip.mp4")).getByRole("button", { name: "Text areas (3)" })).toBeTruthy();
    delete window.__LARKSPIRE__;
  });
});
