import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { CompareViewer } from "@/compare/compare-viewer";
import type { HistoryRecord } from "@/lib/records";
import { history_record } from "@/test/history_records";
import { script_backend, settle, type Call } from "@/test/scripted_backend";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn() } }));

const base = "http://127.0.0.1:4000/tok/";
beforeEach(() => {
  window.__LARKSPIRE__ = { assetBase: base };
});
afterEach(() => {
  cleanup();
  delete window.webkit;
  delete window.__LARKSPIRE__;
});

// Every probe answers at once: a record for present paths, a refusal for missing ones.
function files(missing: string[] = []) {
  return script_backend(({ cmd, args }: Call) => {
    if (cmd !== "probe") return { ok: true, value: null };
    const [path] = args.paths as string[];
    return missing.includes(path) ? { ok: false, error: "No such file" } : { ok: true, value: [{ type: "image" }] };
  });
}

function open(history: HistoryRecord[], id: string) {
  const openCompare = vi.fn();
  const view = render(<CompareViewer history={history} comparedId={id} openCompare={openCompare} />);
  return { openCompare, rerender: (h: HistoryRecord[], i: string) => view.rerender(<CompareViewer history={h} comparedId={i} openCompare={openCompare} />) };
}

const area = () => document.querySelector("[data-slot=viewing-area]")!;

describe("compare viewer", () => {
  it("draws nothing for an id that names no record", () => {
    files();
    open([history_record()], "gone");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("probes both files alone and opens side by side with the four view buttons", async () => {
    const calls = files();
    const r = history_record({ metrics: { "PSNR (dB)": 38.2, SSIM: null }, warnings: ["Low contrast"] });
    open([r], r.id);
    // the side panel is drawn before the check finishes, the viewing area is not
    expect(screen.getByText("Saved as r1-protected.png")).toBeTruthy();
    expect(area().childElementCount).toBe(0);
    await act(settle);
    expect(calls.map((c) => c.args)).toEqual([{ paths: [r.input] }, { paths: [r.output] }]);
    expect(screen.getByAltText("Original: r1.png").getAttribute("src")).toBe(base + "home/u/in/r1.png");
    expect(screen.getByAltText("Protected: r1.png").getAttribute("src")).toBe(base + "home/u/Documents/Larkspire/r1-protected.png");
    const modes = screen.getByRole("group", { name: "View" });
    expect([...modes.querySelectorAll("button")].map((b) => [b.textContent, b.getAttribute("aria-pressed")])).toEqual([
      ["Side by side", "true"],
      ["Slider", "false"],
      ["Protected", "false"],
      ["Original", "false"],
    ]);
    expect(screen.getByText("38.2")).toBeTruthy();
    expect(screen.getByText("—")).toBeTruthy();
    expect(screen.getByText("Low contrast")).toBeTruthy();
  });

  it("drops presence answers that come after the record changed", async () => {
    const pending: Record<string, (reply: unknown) => void> = {};
    window.webkit = {
      messageHandlers: {
        larkspire: {
          postMessage: (text: string) =>
            new Promise((resolve) => {
              const call = JSON.parse(text) as Call;
              pending[(call.args.paths as string[])[0]] = (value) => resolve(JSON.stringify(value));
            }),
        },
      },
    };
    const a = history_record({ id: "a" });
    const b = history_record({ id: "b", type: "audio", output: "/o/b.flac" });
    const view = open([a, b], "a");
    view.rerender([a, b], "b");
    // a's answers come late: they must not show a's pictures for b
    pending[a.input]({ ok: true, value: [{}] });
    pending[a.output]({ ok: true, value: [{}] });
    await act(settle);
    expect(area().childElementCount).toBe(0);
    pending[b.input]({ ok: true, value: [{ error: "not a media file" }] });
    pending["/o/b.flac"]({ ok: true, value: [{}] });
    await act(settle);
    expect(screen.getByLabelText("Protected: b.png").tagName).toBe("AUDIO");
    expect(screen.queryByLabelText("Original: b.png")).toBeNull();
    expect(screen.getByText("The original file was moved or deleted.")).toBeTruthy();
  });

  it("without the original shows the protected picture zoomable, no view buttons, and the note", async () => {
    const r = history_record();
    files([r.input]);
    open([r], r.id);
    await act(settle);
    expect(screen.getByAltText("Protected: r1.png").closest("[data-slot=zoom-view]")).not.toBeNull();
    expect(screen.queryByRole("group", { name: "View" })).toBeNull();
    expect(screen.getByText("The original file was moved or deleted.")).toBeTruthy();
  });

  it("without the protected file says so in the viewing area, with no note on the original", async () => {
    const r = history_record({ type: "video", output: "/o/v.mp4" });
    files([r.output]);
    open([r], r.id);
    await act(settle);
    expect(area().textContent).toBe("The protected file was moved or deleted.");
    expect(screen.queryByText("The original file was moved or deleted.")).toBeNull();
    expect(screen.getByRole("button", { name: "Show in folder" })).toBeTruthy();
  });

  it("an MKV video gets the default-player button and the original a normal player", async () => {
    const r = history_record({ type: "video", output: "/o/v-protected.mkv", input: "/i/v.mkv" });
    files();
    open([r], r.id);
    await act(settle);
    expect(screen.getByRole("button", { name: "Open in default player" })).toBeTruthy();
    expect(screen.getByText("Lossless MKV doesn't play inside the app.")).toBeTruthy();
    expect(screen.getByLabelText("Original: r1.png").tagName).toBe("VIDEO");
  });

  it("switching Protected and Original starts each zoom view at Fit", async () => {
    const r = history_record();
    files();
    open([r], r.id);
    await act(settle);
    fireEvent.click(screen.getByRole("button", { name: "Protected" }));
    fireEvent.click(screen.getByRole("button", { name: "Zoom in" }));
    expect(document.querySelector("[data-slot=zoom-level]")!.textContent).toBe("150%");
    fireEvent.click(screen.getByRole("button", { name: "Original" }));
    expect(screen.getByAltText("Original: r1.png")).toBeTruthy();
    expect(document.querySelector("[data-slot=zoom-level]")!.textContent).toBe("100%");
    fireEvent.click(screen.getByRole("button", { name: "Protected" }));
    expect(document.querySelector("[data-slot=zoom-level]")!.textContent).toBe("100%");
  });

  it("arrow keys move through the list, but not past its ends nor from the slider's handle", async () => {
    files();
    const list = ["a", "b", "c"].map((id) => history_record({ id }));
    const first = open(list, "a");
    await act(settle);
    fireEvent.keyDown(window, { key: "ArrowLeft" });
    fireEvent.keyDown(window, { key: "ArrowRight" });
    expect(first.openCompare.mock.calls).toEqual([["b"]]);
    first.rerender(list, "c");
    await act(settle);
    fireEvent.keyDown(window, { key: "ArrowRight" });
    fireEvent.keyDown(window, { key: "ArrowLeft" });
    expect(first.openCompare.mock.calls).toEqual([["b"], ["b"]]);
    fireEvent.click(screen.getByRole("button", { name: "Slider" }));
    const handle = screen.getByRole("slider", { name: "Compare handle" });
    expect(handle.getAttribute("aria-valuenow")).toBe("50");
    fireEvent.keyDown(handle, { key: "ArrowRight" });
    expect(handle.getAttribute("aria-valuenow")).toBe("52");
    expect(first.openCompare.mock.calls).toHaveLength(2);
  });

  it("Escape closes the viewer", async () => {
    files();
    const r = history_record();
    const { openCompare } = open([r], r.id);
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(openCompare).toHaveBeenCalledWith(null);
  });
});

describe("synced videos", () => {
  it("one button plays and pauses both; the seek bar moves both", async () => {
    const play = vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(function (this: HTMLMediaElement) {
      this.dispatchEvent(new Event("play"));
      return Promise.resolve();
    });
    const pause = vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(function (this: HTMLMediaElement) {
      this.dispatchEvent(new Event("pause"));
    });
    files();
    const r = history_record({ type: "video", input: "/i/v.mp4", output: "/o/v-protected.mp4" });
    open([r], r.id);
    await act(settle);
    const original = screen.getByLabelText("Original: r1.png") as HTMLVideoElement;
    const protected_ = screen.getByLabelText("Protected: r1.png") as HTMLVideoElement;
    expect(original.muted && protected_.muted).toBe(true);
    expect(protected_.getAttribute("preload")).toBe("metadata");
    Object.defineProperty(protected_, "duration", { value: 90 });
    fireEvent.loadedMetadata(protected_);
    expect(screen.getByText("0:00 / 1:30")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Play" }));
    expect(play.mock.contexts).toEqual([protected_, original]);
    fireEvent.click(screen.getByRole("button", { name: "Pause" }));
    expect(pause).toHaveBeenCalledTimes(2);
    fireEvent.change(screen.getByLabelText("Seek both videos"), { target: { value: "61" } });
    expect([original.currentTime, protected_.currentTime]).toEqual([61, 61]);
    expect(screen.getByText("1:01 / 1:30")).toBeTruthy();
    // the original follows when it drifts more than 0.3 s
    original.currentTime = 10;
    protected_.currentTime = 10.2;
    fireEvent.timeUpdate(protected_);
    expect(original.currentTime).toBe(10);
    protected_.currentTime = 10.5;
    fireEvent.timeUpdate(protected_);
    expect(original.currentTime).toBe(10.5);
    play.mockRestore();
    pause.mockRestore();
  });
});
