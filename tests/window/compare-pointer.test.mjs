// Pointer, wheel and keys on the compare viewer in the real window, through
// the driver's input actions: the slider follows the pointer and the arrow
// keys, the wheel zooms without scrolling anything, a drag pans at 225 %.

import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { samplePictures } from "./lib/desktop.mjs";
import { setTimeout as sleep } from "node:timers/promises";
import { settledCheck } from "./lib/page.mjs";
import { desktop, pressWhenReady, showRecord } from "./lib/session.mjs";

async function openRecord(t) {
  const d = desktop(t);
  const docs = path.join(d.home, "Documents");
  const { input, output } = samplePictures(path.join(docs, "meadow.png"), path.join(docs, "meadow-protected.png"));
  const s = await d.start();
  await showRecord(s, { type: "image", input, output });
  await pressWhenReady(s, "History (1)");
  await pressWhenReady(s, "Compare", "section[aria-label=History]");
  await s.waitFor(`const img = document.querySelector("[role=dialog] img[alt='Original: meadow.png']");
    return img && img.complete && img.naturalWidth > 0;`);
  return s;
}

const rectOf = (s, selector) =>
  s.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height };`, [selector]);

const mouse = (actions) => ({ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions });
const moveTo = (x, y) => ({ type: "pointerMove", duration: 0, origin: "viewport", x: Math.round(x), y: Math.round(y) });
const handleValue = (s) => s.execute(`return document.querySelector("[aria-label='Compare handle']").getAttribute("aria-valuenow")`);
const level = (s) => s.execute(`return document.querySelector("[data-slot=zoom-level]").textContent`);
// The picture's shift and scale as drawn.
const drawn = (s) =>
  s.execute(`const m = new DOMMatrix(getComputedStyle(document.querySelector("[role=dialog] [data-slot=zoom-view] img")).transform);
    return { x: m.e, y: m.f, scale: Math.round(m.a * 100) / 100 };`);

test("the slider follows the hovering pointer and the arrow keys on its handle", async (t) => {
  const s = await openRecord(t);
  await pressWhenReady(s, "Slider");
  // The slider draws a picture of its own: measure it once it is decoded and laid out.
  await s.waitFor(`const img = document.querySelector("[data-slot=image-slider] img[alt='Original: meadow.png']");
    return img?.complete && img.naturalWidth > 0 && img.getBoundingClientRect().width > 0 && ${settledCheck};`);
  const base = await rectOf(s, "[data-slot=image-slider] img[alt='Original: meadow.png']");
  await s.perform([mouse([moveTo(base.x + base.w * 0.25, base.y + base.h / 2)])]);
  await s.waitFor(`return document.querySelector("[aria-label='Compare handle']").getAttribute("aria-valuenow") === "25"`);
  // past the left edge holds at 0
  await s.perform([mouse([moveTo(base.x - 40, base.y + base.h / 2)])]);
  await s.waitFor(`return document.querySelector("[aria-label='Compare handle']").getAttribute("aria-valuenow") === "0"`);
  // The pointer leaves the slider first: a scroll on focus makes the engine send
  // a move at the pointer's place, which would set the handle again. The
  // window's top-left corner lies on the dialog's backdrop, far from the slider.
  await s.perform([mouse([moveTo(2, 2)])]);
  assert.ok(2 < base.x - 20 && 2 < base.y - 20, JSON.stringify(base));
  await s.execute(`document.querySelector("[aria-label='Compare handle']").focus(); return true;`);
  await s.perform([{ type: "key", id: "keys", actions: [{ type: "keyDown", value: "\uE014" }, { type: "keyUp", value: "\uE014" }] }]);
  await s.waitFor(`return document.querySelector("[aria-label='Compare handle']").getAttribute("aria-valuenow") === "2"`);
  await sleep(300);
  assert.equal(await handleValue(s), "2");
  assert.equal(await s.execute(`return document.querySelector("[role=dialog] [data-slot=dialog-title]").textContent`), "meadow.png");
});

test("the wheel zooms the picture and scrolls nothing; a drag pans only when zoomed in", async (t) => {
  const s = await openRecord(t);
  await pressWhenReady(s, "Protected");
  await s.execute(`window.__wheels = [];
    window.addEventListener("wheel", (e) => window.__wheels.push(e.defaultPrevented));
    return true;`);
  const view = await rectOf(s, "[role=dialog] [data-slot=zoom-view]");
  const cx = view.x + view.w / 2;
  const cy = view.y + view.h / 2;
  await s.perform([
    { type: "wheel", id: "wheel", actions: [{ type: "scroll", x: Math.round(cx), y: Math.round(cy), deltaX: 0, deltaY: -100, origin: "viewport" }] },
  ]);
  await s.waitFor(`return document.querySelector("[data-slot=zoom-level]").textContent === "140%"`);
  // every wheel event that reached the window was cancelled by the view
  const wheels = await s.execute("return window.__wheels");
  assert.ok(wheels.length > 0 && wheels.every(Boolean), JSON.stringify(wheels));
  assert.equal(await s.execute("return document.scrollingElement.scrollTop"), 0);

  await pressWhenReady(s, "Fit");
  const drag = [mouse([moveTo(cx, cy), { type: "pointerDown", button: 0 }, moveTo(cx + 40, cy + 30), { type: "pointerUp", button: 0 }])];
  await s.perform(drag);
  assert.deepEqual(await drawn(s), { x: 0, y: 0, scale: 1 });
  await pressWhenReady(s, "Zoom in");
  await pressWhenReady(s, "Zoom in");
  assert.equal(await level(s), "225%");
  await s.perform(drag);
  assert.deepEqual(await drawn(s), { x: 40, y: 30, scale: 2.25 });
});
