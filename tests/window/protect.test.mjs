// The Protect tab as a user meets it: the built program, the real engine, the
// real file dialog, pointer input through the driver.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { buildDir, launch, makeHome, quit, removeHome } from "./lib/app.mjs";
import { chooseInDialog, makePicture, makeSound, makeVideo, saveScreenshot, startWindowManager } from "./lib/desktop.mjs";
import { findButton, press, rows, states, toasts, violations, waitForButton, waitForStatuses, watchPage } from "./lib/page.mjs";
import { setTimeout as sleep } from "node:timers/promises";

const sheet = "[data-slot=sheet-content]";

// A session with a window manager, a fresh home and the program, for one test.
async function session(t) {
  const stopWm = startWindowManager();
  const home = makeHome();
  const app = await launch(home);
  t.after(async () => {
    await quit(app);
    stopWm();
    removeHome(home);
  });
  await app.session.waitFor("return document.querySelectorAll('[role=tab]').length === 4");
  await watchPage(app.session);
  return { home, app, s: app.session, docs: path.join(home, "Documents"), out: path.join(home, "Documents", "Larkspire") };
}

// Opens the options sheet from the tab's button and presses its Protect button.
async function openSheet(s, label) {
  await press(s, label);
  const count = label.match(/\d+/)[0];
  await waitForButton(s, `Protect ${count} files`, sheet);
  await sleep(300); // the sheet slides in
  return `Protect ${count} files`;
}

async function protectWithDefaults(s, label) {
  await press(s, await openSheet(s, label), sheet);
}

// Processes whose command line names `text` (the test's own home keeps them apart).
function processesNaming(text) {
  const found = [];
  for (const pid of fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8");
      if (cmd.includes(text) && !cmd.includes("node")) found.push(cmd.replace(/\0/g, " "));
    } catch {}
  }
  return found;
}

test("a picture added through the dialog is protected with the defaults; a second run takes the next name", async (t) => {
  const { s, docs, out } = await session(t);
  const picture = makePicture(path.join(docs, "holiday.png"));
  await chooseInDialog(s, "Choose files", picture);
  await waitForStatuses(s, ["ready"]);
  assert.equal((await rows(s))[0].detail, "320×240 · " + (await rows(s))[0].detail.split(" · ")[1]);
  await protectWithDefaults(s, "Protect 1 file");
  await waitForStatuses(s, ["done"]);
  const [row] = await rows(s);
  assert.equal(row.pill, "Protected");
  assert.equal(row.detail, "holiday-protected.png");
  assert.ok(fs.statSync(path.join(out, "holiday-protected.png")).size > 0);
  // the pill went from 0% through the engine's values to Protected
  const pills = (await states(s)).map((st) => st[0]?.split(":").slice(2).join(":")).filter(Boolean);
  assert.ok(pills.includes("0%"), pills.join(","));
  assert.equal(pills.at(-1), "Protected");

  // the same file again, now that its row is done
  await chooseInDialog(s, "Choose files", picture);
  await waitForStatuses(s, ["done", "ready"]);
  await protectWithDefaults(s, "Protect 1 file");
  await waitForStatuses(s, ["done", "done"]);
  assert.equal((await rows(s))[1].detail, "holiday-protected (2).png");
  assert.ok(fs.existsSync(path.join(out, "holiday-protected (2).png")));
  assert.deepEqual(await violations(s), []);
});

test("a picture, a sound and a short video run one at a time, in order", async (t) => {
  const { s, docs, out } = await session(t);
  const files = [
    makePicture(path.join(docs, "a.png")),
    makeSound(path.join(docs, "b.wav")),
    makeVideo(path.join(docs, "c.mp4")),
  ];
  for (const f of files) await chooseInDialog(s, "Choose files", f);
  await waitForStatuses(s, ["ready", "ready", "ready"]);
  await protectWithDefaults(s, "Protect 3 files");
  await waitForStatuses(s, ["done", "done", "done"], 120000);
  for (const name of ["a-protected.png", "b-protected.flac", "c-protected.mp4"]) assert.ok(fs.existsSync(path.join(out, name)), name);
  // never two at once; each finished before the next began
  const seen = await states(s);
  const finished = [];
  for (const state of seen) {
    const statuses = state.map((r) => r.split(":")[1]);
    assert.ok(statuses.filter((x) => x === "running").length <= 1, JSON.stringify(state));
    statuses.forEach((x, i) => x === "done" && !finished.includes(i) && finished.push(i));
    const running = statuses.indexOf("running");
    if (running >= 0) assert.deepEqual(statuses.slice(0, running), Array(running).fill("done"), JSON.stringify(state));
  }
  assert.deepEqual(finished, [0, 1, 2]);
  assert.deepEqual(await violations(s), []);
});

test("a running video job cancelled from its row ends Cancelled, with no engine left", async (t) => {
  const { s, home, docs, out } = await session(t);
  const video = makeVideo(path.join(docs, "long.mp4"), { seconds: 40, size: "1280x720" });
  await chooseInDialog(s, "Choose files", video);
  await waitForStatuses(s, ["ready"]);
  await protectWithDefaults(s, "Protect 1 file");
  await s.waitFor(
    `const p = document.querySelector("section[aria-label=Files] [data-status]");
     return p.dataset.status === "running" && parseFloat(p.textContent) > 0;`,
    { timeout: 60000 },
  );
  assert.ok(processesNaming(home).length > 0, "the engine runs");
  await press(s, "Cancel", "section[aria-label=Files]");
  await waitForStatuses(s, ["cancelled"]);
  const [row] = await rows(s);
  assert.equal(row.pill, "Cancelled");
  assert.equal(row.detail, "Cancelled");
  for (let i = 0; i < 20 && processesNaming(home).length > 0; i++) await sleep(100);
  assert.deepEqual(processesNaming(home), []);
  assert.deepEqual(fs.existsSync(out) ? fs.readdirSync(out) : [], []);
});

// Mouse actions in viewport pixels: press at `from`, move through `to`, release.
function drag(s, from, ...to) {
  const at = ([x, y]) => ({ type: "pointerMove", origin: "viewport", x: Math.round(x), y: Math.round(y), duration: 50 });
  return s.perform([
    {
      type: "pointer",
      id: "mouse",
      parameters: { pointerType: "mouse" },
      actions: [at(from), { type: "pointerDown", button: 0 }, ...to.map(at), { type: "pointerUp", button: 0 }],
    },
  ]);
}

const areas = (s) =>
  s.execute(`return [...document.querySelectorAll("[aria-label^='Move area']")].map((b) => {
    const box = b.getBoundingClientRect(), surface = b.parentElement.getBoundingClientRect();
    return [(box.left - surface.left) / surface.width, (box.top - surface.top) / surface.height,
            box.width / surface.width, box.height / surface.height].map((v) => Math.round(v * 100) / 100);
  });`);

test("text removal asks for marked text; boxes drawn by pointer go with the job", async (t) => {
  const { s, docs, out } = await session(t);
  const video = makeVideo(path.join(docs, "captions.mp4"));
  await chooseInDialog(s, "Choose files", video);
  await waitForStatuses(s, ["ready"]);

  // Text removal without marked text: a toast, nothing queued, the sheet stays
  await openSheet(s, "Protect 1 file");
  await press(s, "Text removal", sheet);
  await press(s, "Protect 1 files", sheet);
  await s.waitFor("return document.body.innerText.includes('Mark the text to remove in captions.mp4 first')");
  assert.equal((await rows(s))[0].status, "ready");
  await press(s, "Close", sheet);

  await press(s, "Mark text");
  await s.waitFor("return document.querySelector('[data-testid=region-surface] video')?.readyState >= 1");
  const [left, top, width, height, viewWidth, viewHeight] = await s.execute(
    "const r = document.querySelector('[data-testid=region-surface]').getBoundingClientRect(); return [r.left, r.top, r.width, r.height, innerWidth, innerHeight];",
  );
  const p = (fx, fy) => [left + fx * width, top + fy * height];
  // the same box drawn in four directions
  await drag(s, p(0.1, 0.1), p(0.3, 0.2));
  await drag(s, p(0.6, 0.4), p(0.4, 0.3));
  await drag(s, p(0.6, 0.5), p(0.8, 0.4));
  await drag(s, p(0.3, 0.5), p(0.1, 0.6));
  assert.deepEqual(await areas(s), [
    [0.1, 0.1, 0.2, 0.1],
    [0.4, 0.3, 0.2, 0.1],
    [0.6, 0.4, 0.2, 0.1],
    [0.1, 0.5, 0.2, 0.1],
  ]);
  // a drag that leaves the surface still belongs to the box, clamped to the frame
  await drag(s, p(0.85, 0.85), [viewWidth - 4, viewHeight - 4]);
  assert.deepEqual((await areas(s))[4], [0.85, 0.85, 0.15, 0.15]);
  // moving a box past the edge stops it there with its size
  await drag(s, p(0.2, 0.15), [4, 4]);
  assert.deepEqual((await areas(s))[0], [0, 0, 0.2, 0.1]);
  // three more make eight; a ninth cannot be drawn
  for (const x of [0.05, 0.3, 0.55]) await drag(s, p(x, 0.7), p(x + 0.15, 0.78));
  assert.equal((await areas(s)).length, 8);
  await drag(s, p(0.5, 0.9), p(0.7, 0.95));
  assert.equal((await areas(s)).length, 8);
  // a click without a drag leaves nothing after a deletion either
  await press(s, "Delete area 8");
  await drag(s, p(0.5, 0.9), p(0.5, 0.9));
  assert.equal((await areas(s)).length, 7);
  // the caption's band
  await press(s, "Delete area 7");
  await press(s, "Delete area 6");
  await drag(s, p(0, 0.84), p(1, 0.96));
  await press(s, "Close", "[data-slot=dialog-content]");
  assert.ok(await findButton(s, "Text areas (6)"));

  await openSheet(s, "Protect 1 file");
  await press(s, "Text removal", sheet);
  await press(s, "Protect 1 files", sheet);
  await waitForStatuses(s, ["done"], 120000);
  assert.ok(fs.existsSync(path.join(out, "captions-protected.mp4")));
  assert.deepEqual(await violations(s), []);
});

test("a file in a folder named 100% photos shows and is protected", async (t) => {
  const { s, docs, out } = await session(t);
  fs.mkdirSync(path.join(docs, "100% photos"));
  const picture = makePicture(path.join(docs, "100% photos", "50%25 #1.png"), "64x48");
  await chooseInDialog(s, "Choose files", picture);
  await waitForStatuses(s, ["ready"]);
  const width = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const img = new Image();
     img.onload = () => done(img.naturalWidth);
     img.onerror = () => done(0);
     img.src = window.__LARKSPIRE_BRIDGE__.asset_url(arguments[0]);`,
    [picture],
  );
  assert.equal(width, 64);
  await protectWithDefaults(s, "Protect 1 file");
  await waitForStatuses(s, ["done"]);
  assert.ok(fs.existsSync(path.join(out, "50%25 #1-protected.png")));
});

test("the options sheet is 28rem wide at the default and the smallest window; a screenshot of the tab", async (t) => {
  const { s, docs } = await session(t);
  const picture = makePicture(path.join(docs, "done.png"));
  const broken = path.join(docs, "broken.png");
  fs.writeFileSync(broken, "this is not a picture");
  const video = makeVideo(path.join(docs, "running.mp4"), { seconds: 40, size: "1280x720" });
  for (const f of [picture, broken]) await chooseInDialog(s, "Choose files", f);
  await waitForStatuses(s, ["ready", "failed"]);
  await protectWithDefaults(s, "Protect 1 file");
  await waitForStatuses(s, ["done", "failed"]);
  await chooseInDialog(s, "Choose files", video);
  await waitForStatuses(s, ["done", "failed", "ready"]);

  for (const [w, h] of [
    [1100, 760],
    [820, 600],
  ]) {
    await s.setWindowRect({ width: w, height: h });
    await s.waitFor(`return innerWidth === ${w}`, { timeout: 5000 }).catch(() => {});
    await openSheet(s, "Protect 1 file");
    const sheetWidth = await s.execute(`return document.querySelector("${sheet}").getBoundingClientRect().width`);
    assert.equal(sheetWidth, 448, `at ${w}×${h}`);
    await press(s, "Close", sheet);
  }
  await s.setWindowRect({ width: 1100, height: 760 });
  await protectWithDefaults(s, "Protect 1 file");
  await s.waitFor(
    `const p = document.querySelectorAll("section[aria-label=Files] [data-status]")[2];
     return p.dataset.status === "running" && parseFloat(p.textContent) > 0;`,
    { timeout: 60000 },
  );
  fs.mkdirSync(path.join(buildDir, "artifacts"), { recursive: true });
  await saveScreenshot(s, path.join(buildDir, "artifacts", "protect-tab.png"));
  await press(s, "Cancel", "section[aria-label=Files]");
  await waitForStatuses(s, ["done", "failed", "cancelled"]);
  assert.deepEqual(await toasts(s), []);
  assert.deepEqual(await violations(s), []);
});
