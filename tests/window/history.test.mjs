// The History tab and the compare viewer as a user meets them: the built
// program, the real engine and dialog, files shown through the asset server,
// records that outlive a restart.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { makePicture, makeVideo } from "./lib/desktop.mjs";
import { rectScript } from "./lib/measure.mjs";
import { settled, waitForButton } from "./lib/page.mjs";
import { desktop, pressWhenReady, protectThroughTab, showRecord } from "./lib/session.mjs";
import { setTimeout as sleep } from "node:timers/promises";

const viewer = "[role=dialog]";

// Each picture in the viewer: its address and whether it loaded.
async function waitForPictures(s, alts) {
  await s.waitFor(
    `return arguments[0].every((alt) => {
       const img = document.querySelector(\`[role=dialog] img[alt="\${alt}"]\`);
       return img && img.complete && img.naturalWidth > 0;
     });`,
    { args: [alts], timeout: 30000 },
  );
  return s.execute(
    `return arguments[0].map((alt) => document.querySelector(\`[role=dialog] img[alt="\${alt}"]\`).src);`,
    [alts],
  );
}

async function openHistoryCompare(s, label) {
  await pressWhenReady(s, label);
  const tab = "section[aria-label=History]";
  await waitForButton(s, "Compare", tab);
  await pressWhenReady(s, "Compare", tab);
  await s.waitFor(`return !!document.querySelector(${JSON.stringify(viewer)})`);
}

test("a protected picture compares side by side from the asset server, again after a restart; removing it keeps the files", async (t) => {
  const d = desktop(t);
  const docs = path.join(d.home, "Documents");
  const picture = makePicture(path.join(docs, "garden.png"));
  const output = path.join(docs, "Larkspire", "garden-protected.png");

  const s = await d.start();
  await protectThroughTab(s, picture);
  await openHistoryCompare(s, "History (1)");
  const alts = ["Original: garden.png", "Protected: garden.png"];
  const sources = await waitForPictures(s, alts);
  const base = await s.execute("return window.__LARKSPIRE__.assetBase");
  assert.match(base, /^http:\/\/127\.0\.0\.1:\d+\//);
  assert.deepEqual(sources, [picture, output].map((p) => base + p.slice(1).split("/").map(encodeURIComponent).join("/")));
  assert.equal(await s.execute(`return document.querySelector("[aria-label=View] [aria-pressed=true]").textContent`), "Side by side");
  await d.stop();

  // a new run has admitted nothing yet: the viewer's presence check does it
  const again = await d.start();
  await openHistoryCompare(again, "History (1)");
  const after = await waitForPictures(again, alts);
  assert.equal(after.length, 2);
  await pressWhenReady(again, "Close", "[role=dialog]");
  await again.waitFor(`return !document.querySelector(${JSON.stringify(viewer)})`);

  await pressWhenReady(again, "Remove from list");
  await again.waitFor(`return document.body.textContent.includes("Protected files show up here.")`);
  assert.equal(await again.execute(`return document.querySelector("[role=tab][aria-selected=true]").textContent`), "History");
  assert.ok(fs.existsSync(picture) && fs.existsSync(output), "removing a record keeps its files");
});

test("a video record plays both videos together, and they stay within a frame of each other after a seek", async (t) => {
  const d = desktop(t);
  const docs = path.join(d.home, "Documents");
  const input = makeVideo(path.join(docs, "walk.mp4"), { seconds: 6 });
  const output = makeVideo(path.join(docs, "walk-protected.mp4"), { seconds: 6 });
  const s = await d.start();
  await showRecord(s, { type: "video", input, output, methods: ["vanish"] });
  await openHistoryCompare(s, "History (1)");
  await s.waitFor(`return document.querySelectorAll("[data-slot=synced-videos] video").length === 2`, { timeout: 30000 });
  await s.waitFor(`return document.querySelector("[data-slot=synced-videos]").textContent.includes("/ 0:06")`, { timeout: 30000 });

  await pressWhenReady(s, "Play");
  const times = () =>
    s.execute(`return [...document.querySelectorAll("[data-slot=synced-videos] video")].map((v) => ({ t: v.currentTime, paused: v.paused, error: v.error && v.error.code }));`);
  await s.waitFor(`return [...document.querySelectorAll("[data-slot=synced-videos] video")].every((v) => v.currentTime > 0.5)`, { timeout: 20000 });
  const playing = await times();
  assert.deepEqual(playing.map((v) => [v.paused, v.error]), [[false, null], [false, null]]);

  await pressWhenReady(s, "Pause");
  await s.waitFor(`return [...document.querySelectorAll("[data-slot=synced-videos] video")].every((v) => v.paused)`);
  // the seek bar, moved as a user drags it
  await s.execute(`
    const bar = document.querySelector("[aria-label='Seek both videos']");
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(bar, "3.5");
    bar.dispatchEvent(new Event("input", { bubbles: true }));
    return true;`);
  await s.waitFor(`return [...document.querySelectorAll("[data-slot=synced-videos] video")].every((v) => !v.seeking && Math.abs(v.currentTime - 3.5) < 0.01)`);
  await pressWhenReady(s, "Play");
  await sleep(1000);
  await pressWhenReady(s, "Pause");
  await s.waitFor(`return [...document.querySelectorAll("[data-slot=synced-videos] video")].every((v) => v.paused && !v.seeking)`);
  const [a, b] = await times();
  assert.ok(a.t > 3.6 && b.t > 3.6, `both went on from the seek: ${a.t}, ${b.t}`);
  assert.ok(Math.abs(a.t - b.t) <= 1 / 25 + 0.005, `within one frame: ${a.t} and ${b.t}`);
});

// A card's line of the saved name and its time: its text, how much of the
// time shows (WebKit lays out a text cut with an ellipsis only up to the
// ellipsis) against its width when set whole in the same font, and how the
// element holding the name ends it.
const savedLine = `${rectScript}
  const line = [...document.querySelectorAll("section[aria-label=History] li [title]")].find((e) => e.title === arguments[0]);
  const when = new Date(arguments[1]).toLocaleString();
  const text = (part) => {
    const range = document.createRange();
    const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const at = n.data.indexOf(part);
      if (at >= 0) { range.setStart(n, at); range.setEnd(n, at + part.length); return range; }
    }
    return null;
  };
  const time = text(when);
  const shown = time.getBoundingClientRect();
  const ctx = document.createElement("canvas").getContext("2d");
  ctx.font = getComputedStyle(time.startContainer.parentElement).font;
  const name = text(arguments[2]).startContainer.parentElement;
  const card = rect(line.closest("li"));
  return {
    text: line.textContent,
    when,
    time: { shown: shown.width, whole: ctx.measureText(when).width, inside: shown.left >= card.left && shown.right <= card.right },
    name: { overflow: getComputedStyle(name).textOverflow, cut: name.scrollWidth > name.clientWidth },
  };`;

test("a card keeps its time whole and lets the saved name give way, at 820 × 600 and 1920 × 1080", async (t) => {
  const d = desktop(t);
  const folder = path.join(d.home, "Documents", "Larkspire");
  const time = "2025-12-18T10:15:30.000Z";
  const s = await d.start();
  for (const [label, stem] of [
    ["a short name", "video"],
    ["a name of 149 bytes without a space", "Familienurlaub_" + "ü".repeat(65)],
  ]) {
    const output = path.join(folder, `${stem}-protected.mp4`);
    await showRecord(s, { type: "video", input: path.join(d.home, "Documents", `${stem}.mp4`), output, time });
    await pressWhenReady(s, "History (1)");
    for (const [width, height] of [
      [820, 600],
      [1920, 1080],
    ]) {
      await t.test(`${label} at ${width} × ${height}`, async () => {
        await s.setWindowRect({ width, height });
        await s.waitFor(`return innerWidth === ${width} && innerHeight === ${height}`, { timeout: 5000 });
        await s.waitFor(settled);
        const line = await s.execute(savedLine, [output, time, path.basename(output)]);
        assert.equal(line.text, `${path.basename(output)} · ${line.when}`);
        assert.ok(line.time.shown >= line.time.whole - 1, `${line.time.shown} of the ${line.time.whole} px of ${line.when} show`);
        assert.ok(line.time.inside, "the time lies inside the card");
        assert.equal(line.name.overflow, "ellipsis");
        // both names are wider than what the time leaves them on a card
        assert.ok(line.name.cut, "the name gave way");
      });
    }
  }
});
