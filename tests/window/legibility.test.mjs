// Whether a user can see what the page shows, measured in the real window:
// focus rings drawn in full at every Tab stop, the compare panel reachable by
// Tab, the light theme's small text and control borders at WCAG AA contrast,
// focus indicators at 3:1 in both themes, and one level-one heading.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { chooseInDialog, makePicture, makeVideo, samplePictures } from "./lib/desktop.mjs";
import { contrasts, ENTER, focusBands, keys, TAB } from "./lib/measure.mjs";
import { press, settled, waitForButton, waitForStatuses } from "./lib/page.mjs";
import { desktop, pressWhenReady, showRecord } from "./lib/session.mjs";

const sheet = "[data-slot=sheet-content]";

// The focused element: its name, whether a focus ring is drawn (a box-shadow
// with a spread, or an outline), and the first ancestor that cuts the ring off.
const focusedRing = `
  const e = document.activeElement;
  if (e === null || e === document.body) return null;
  const style = getComputedStyle(e);
  let drawn = false;
  let reach = 0;
  if (style.boxShadow !== "none") {
    for (const shadow of style.boxShadow.split(/,(?![^(]*\\))/)) {
      const [x = 0, y = 0, , spread = 0] = (shadow.replace(/[a-z-]+\\([^()]*\\)/g, "").match(/-?[\\d.]+px/g) || []).map(parseFloat);
      if (spread <= 0) continue;
      drawn = true;
      if (!/\\binset\\b/.test(shadow)) reach = Math.max(reach, spread + Math.max(Math.abs(x), Math.abs(y)));
    }
  }
  if (style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0) {
    drawn = true;
    reach = Math.max(reach, parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset));
  }
  const r = e.getBoundingClientRect();
  const ring = { left: r.left - reach, top: r.top - reach, right: r.right + reach, bottom: r.bottom + reach };
  let cutBy = null;
  for (let a = e.parentElement; a && a !== document.documentElement && cutBy === null; a = a.parentElement) {
    const s = getComputedStyle(a);
    if (s.overflowX === "visible" && s.overflowY === "visible") continue;
    const b = a.getBoundingClientRect();
    const left = b.left + a.clientLeft, top = b.top + a.clientTop;
    if (ring.left < left - 0.5 || ring.top < top - 0.5 || ring.right > left + a.clientWidth + 0.5 || ring.bottom > top + a.clientHeight + 0.5)
      cutBy = a.tagName.toLowerCase() + (a.dataset.slot ? "[" + a.dataset.slot + "]" : "") + "." + [...a.classList].slice(0, 4).join(".");
  }
  const name = e.getAttribute("aria-label") ?? e.textContent.trim().slice(0, 40);
  return { name, slot: e.dataset.slot ?? null, drawn, cutBy, inDialog: !!e.closest("[role=dialog]") };`;

// Tabs `count` times and answers the ring of each stop (none when focus left the page).
async function tabThrough(s, count) {
  const stops = [];
  for (let i = 0; i < count; i++) {
    await keys(s, TAB);
    await s.waitFor(settled); // rings grow in with the buttons' transitions
    const stop = await s.execute(focusedRing);
    if (stop !== null) stops.push(stop);
  }
  return stops;
}

function assertRings(stops) {
  const faults = stops.filter((stop) => !stop.drawn || stop.cutBy !== null);
  assert.deepEqual(faults, [], "stops whose ring is missing or cut off");
}

test("every Tab stop shows its focus ring in full; the compare panel is a stop while it scrolls", async (t) => {
  const d = desktop(t);
  const docs = path.join(d.home, "Documents");
  const s = await d.start();
  await s.setWindowRect({ width: 820, height: 600 });
  await s.waitFor(`return innerWidth === 820 && innerHeight === 600`, { timeout: 5000 });

  await t.test("the Protect tab and the options sheet", async () => {
    await chooseInDialog(s, "Choose files", makePicture(path.join(docs, "meadow.png")));
    await waitForStatuses(s, ["ready"]);
    await s.execute(`document.activeElement?.blur(); return true;`);
    assertRings(await tabThrough(s, 8));
    await s.execute(`[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Protect 1 file").focus(); return true;`);
    await keys(s, ENTER);
    await waitForButton(s, "Protect 1 files", sheet);
    await s.waitFor(settled);
    const stops = await tabThrough(s, 30);
    assert.ok(stops.every((stop) => stop.inDialog), "focus stays in the sheet");
    assertRings(stops);
    await press(s, "Close", sheet);
    await s.waitFor(`return !document.querySelector("${sheet}")`);
  });

  await t.test("the History tab's cards and the compare viewer", async () => {
    const { input, output } = samplePictures(path.join(docs, "pier.png"), path.join(docs, "pier-protected.png"));
    // enough warnings that the side panel scrolls at this size
    await showRecord(s, {
      type: "image",
      input,
      output,
      metrics: { "PSNR (dB)": 41.2, SSIM: 0.97 },
      warnings: Array.from({ length: 8 }, (_, i) => `warning ${i + 1}: the engine found something worth a sentence or two of explanation`),
    });
    await pressWhenReady(s, "History (1)");
    await waitForButton(s, "Compare", "section[aria-label=History]");
    const card = await tabThrough(s, 8);
    assert.ok(card.some((stop) => stop.name === "Compare pier.png"), JSON.stringify(card.map((x) => x.name)));
    assertRings(card);

    await s.execute(`document.querySelector("[aria-label='Compare pier.png']").focus(); return true;`);
    await keys(s, ENTER);
    await s.waitFor(`return !!document.querySelector("[role=dialog] [aria-label=View]")`, { timeout: 30000 });
    await s.waitFor(settled);
    assert.ok(await s.execute(`const v = document.querySelector("[role=dialog] [data-slot=scroll-area-viewport]"); return v.scrollHeight > v.clientHeight;`));
    const stops = await tabThrough(s, 12);
    assert.ok(stops.some((stop) => stop.slot === "scroll-area-viewport"), `the panel is no Tab stop: ${JSON.stringify(stops.map((x) => x.name))}`);
    assertRings(stops);
  });
});

test("the light theme: pills' small text at 4.5:1, control borders at 3:1, and one level-one heading", async (t) => {
  const d = desktop(t);
  const docs = path.join(d.home, "Documents");
  const s = await d.start();
  await s.execute(`localStorage.setItem("theme", "light"); window.__before_reload = true; location.reload(); return true;`);
  await s.waitFor("return !window.__before_reload && document.querySelectorAll('[role=tab]').length === 4");

  // a file that fails its check, one cancelled, one running, one ready for the sheet
  const broken = path.join(docs, "broken.png");
  fs.writeFileSync(broken, "this is not a picture");
  const first = makeVideo(path.join(docs, "first.mp4"), { seconds: 20, size: "1280x720" });
  const second = makeVideo(path.join(docs, "second.mp4"), { seconds: 40, size: "1280x720" });
  for (const f of [broken, first, second]) await chooseInDialog(s, "Choose files", f);
  await waitForStatuses(s, ["failed", "ready", "ready"]);
  await pressWhenReady(s, "Protect 2 files");
  await waitForButton(s, "Protect 2 files", sheet);
  await s.waitFor(settled);
  await pressWhenReady(s, "Protect 2 files", sheet);
  await waitForStatuses(s, ["failed", "running", "queued"]);
  await press(s, "Cancel", "section[aria-label=Files]");
  await waitForStatuses(s, ["failed", "cancelled", "running"]);
  await chooseInDialog(s, "Choose files", makePicture(path.join(docs, "meadow.png")));
  await waitForStatuses(s, ["failed", "cancelled", "running", "ready"]);

  const pills = await contrasts(s, "section[aria-label=Files] [data-status]");
  for (const pill of pills) assert.ok(pill.ratio >= 4.5, `the pill "${pill.text}" is ${pill.ratio}:1`);
  assert.equal(pills.length, 4);

  await pressWhenReady(s, "Protect 1 file");
  await waitForButton(s, "Protect 1 files", sheet);
  await pressWhenReady(s, "Advanced options", sheet);
  await s.waitFor(`return !!document.querySelector("${sheet} input")`);
  const borders = await contrasts(
    s,
    `${sheet} [data-slot=checkbox][data-state=unchecked]:not(:disabled), ${sheet} [data-slot=radio-group-item], ${sheet} [data-slot=input]`,
    { border: true },
  );
  assert.ok(borders.length >= 4);
  for (const b of borders) assert.ok(b.ratio >= 3, `a control's border is ${b.ratio}:1`);
  await press(s, "Close", sheet);
  await press(s, "Cancel", "section[aria-label=Files]");
  assert.deepEqual(await s.execute(`return [...document.querySelectorAll("h1")].map((h) => h.textContent)`), ["Larkspire"]);
});

// Presses Tab until the control named `name` has focus.
async function tabTo(s, name) {
  for (let i = 0; i < 40; i++) {
    await keys(s, TAB);
    const now = await s.execute(`const e = document.activeElement; return e && (e.getAttribute("aria-label") ?? e.textContent.trim());`);
    if (now === name) return s.waitFor(settled); // the ring grows in
  }
  throw new Error(`Tab never reached ${name}`);
}

// The surfaces a focus ring may sit on.
const surfaces = ["--background", "--card", "--popover", "--muted"];

test("focus indicators stand out at 3:1 in both themes: a button's ring on every surface, the compare handle's bands", async (t) => {
  const d = desktop(t);
  const docs = path.join(d.home, "Documents");
  const { input, output } = samplePictures(path.join(docs, "pier.png"), path.join(docs, "pier-protected.png"));
  const s = await d.start();
  for (const theme of ["dark", "light"]) {
    // storing the record reloads the page, which then starts in the theme
    await s.execute(`localStorage.setItem("theme", arguments[0]); return true;`, [theme]);
    await showRecord(s, { type: "image", input, output });
    assert.equal(await s.execute(`return document.documentElement.classList.contains("dark")`), theme === "dark");

    await t.test(`${theme}: a button on the page and one on a card`, async () => {
      for (const [tab, button] of [
        ["Protect", "Choose files"],
        ["Settings", "Choose…"],
      ]) {
        await pressWhenReady(s, tab);
        await s.execute(`document.activeElement?.blur(); return true;`);
        await tabTo(s, button);
        const ring = await focusBands(s, surfaces);
        assert.ok(ring.bands.length > 0 && ring.bands.at(-1).width >= 2, `${button}: ${JSON.stringify(ring.bands)}`);
        assert.ok(ring.outside >= 3, `${button}: the ring is ${ring.outside}:1 against what surrounds it`);
        for (const [surface, r] of Object.entries(ring.on)) assert.ok(r >= 3, `${button}: the ring is ${r}:1 on ${surface}`);
      }
    });

    await t.test(`${theme}: the compare handle`, async () => {
      await pressWhenReady(s, "History (1)");
      await pressWhenReady(s, "Compare", "section[aria-label=History]");
      await s.waitFor(`return !!document.querySelector("[role=dialog] [aria-label=View]")`, { timeout: 30000 });
      await pressWhenReady(s, "Slider", "[role=dialog]");
      await s.waitFor(`return !!document.querySelector("[role=dialog] [aria-label='Compare handle']")`);
      await tabTo(s, "Compare handle");
      // on a picture of any colour: each band stands out from the one inside it,
      // the outermost from the dark around the picture
      const handle = await focusBands(s);
      const grows = handle.bands.reduce((sum, band) => sum + band.width, 0);
      assert.ok(grows >= 4, `the focused handle grows by ${grows} px on each side`);
      for (const band of handle.bands) assert.ok(band.ratio >= 3, `a band of the handle's ring is ${band.ratio}:1 against the one inside it: ${JSON.stringify(handle.bands)}`);
      assert.ok(handle.outside >= 3, `the handle's ring is ${handle.outside}:1 against what surrounds the picture`);
      await pressWhenReady(s, "Close", "[role=dialog]");
      await s.waitFor(`return !document.querySelector("[role=dialog]")`);
    });
  }
});
