import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";

import { GuideTab } from "@/guide/guide-tab";
import { script_backend } from "@/test/scripted_backend";

afterEach(() => {
  cleanup();
  delete window.webkit;
  delete window.__LARKSPIRE__;
});

it("shows the five sample cards without any backend call; its videos are muted and wait for play", () => {
  const calls = script_backend(() => ({ ok: true, value: null }));
  window.__LARKSPIRE__ = { pageMediaBase: "http://127.0.0.1:4000/tok/page/" };
  render(<GuideTab />);
  expect([...document.querySelectorAll("[data-slot=card-title]")].map((t) => t.textContent)).toEqual([
    "Text & watermark removal",
    "Glaze-style",
    "Nightshade-style",
    "Glaze-style + Nightshade-style",
    "HarmonyCloak-style (music & voice)",
  ]);
  const videos = [...document.querySelectorAll("video")];
  expect(videos.map((v) => [v.getAttribute("aria-label"), v.getAttribute("src"), v.muted, v.autoplay, v.loop, v.controls])).toEqual([
    ["Original", "http://127.0.0.1:4000/tok/page/guide/vanish-original.mp4", true, false, true, true],
    ["Text removed", "http://127.0.0.1:4000/tok/page/guide/vanish-protected.mp4", true, false, true, true],
  ]);
  expect(screen.getByAltText("Protected (ε 0.10) Nightshade-style").getAttribute("src")).toBe("guide/nightshade-e0.10.png");
  expect(screen.getByAltText("Original audio spectrogram").getAttribute("src")).toBe("guide/harmony-before.png");
  expect(screen.getByAltText("Protected spectrogram audio spectrogram").getAttribute("loading")).toBe("lazy");
  expect(calls).toEqual([]);
});

it("opens the full guide in a frame of the app's own origin, and closes it", () => {
  render(<GuideTab />);
  fireEvent.click(screen.getByRole("button", { name: "Full guide with every intensity" }));
  const dialog = screen.getByRole("dialog", { name: "Choosing your protection · Larkspire Studio" });
  expect(dialog.querySelector("iframe")!.getAttribute("src")).toBe("/guide.html");
  fireEvent.click(screen.getByRole("button", { name: "Close" }));
  expect(screen.queryByRole("dialog")).toBeNull();
});
