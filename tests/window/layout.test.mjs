// What a user sees, measured in the real window: lines that stay inside their
// panel, help marks that draw on Debian's own fonts, controls above the fold
// at the smallest window, toasts beside the controls of a sheet or dialog.
// Screenshots of each go to build/artifacts/.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { buildDir } from "./lib/app.mjs";
import { chooseByCompletion, chooseInDialog, makePicture, makeVideo, samplePictures, saveScreenshot } from "./lib/desktop.mjs";
import { ARROW_RIGHT, keys, meets, rectScript, windowPixels } from "./lib/measure.mjs";
import { settled, waitForButton, waitForStatuses } from "./lib/page.mjs";
import { desktop, pressWhenReady, showRecord } from "./lib/session.mjs";

const sheet = "[data-slot=sheet-content]";
const artifacts = path.join(buildDir, "artifacts");

function artifact(name) {
  fs.mkdirSync(artifacts, { recursive: true });
  return path.join(artifacts, name);
}

async function smallestWindow(s) {
  await s.setWindowRect({ width: 820, height: 600 });
  await s.waitFor(`return innerWidth === 820 && innerHeight === 600`, { timeout: 5000 });
}

// The rectangles of every control inside the panels `selector` finds, cut to what shows of them.
const controlsIn = (s, selector) =>
  s.execute(
    `${rectScript}
     const out = [];
     for (const panel of document.querySelectorAll(arguments[0])) {
       const p = rect(panel);
       for (const c of panel.querySelectorAll("button, a[href], input, select, textarea, [role=slider], [role=checkbox], [role=radio], [role=button]")) {
         const r = rect(c);
         const shown = { left: Math.max(r.left, p.left), top: Math.max(r.top, p.top), right: Math.min(r.right, p.right), bottom: Math.min(r.bottom, p.bottom) };
         if (shown.left < shown.right && shown.top < shown.bottom) out.push({ name: c.getAttribute("aria-label") ?? c.textContent.trim(), ...shown });
       }
     }
     return out;`,
    [selector],
  );

// The front toast, once it has slid in.
async function shownToast(s) {
  await s.waitFor(`return !!document.querySelector("[data-sonner-toast][data-mounted=true]")`);
  await s.waitFor(settled);
  return s.execute(`${rectScript}
    const t = document.querySelector("[data-sonner-toast][data-front=true]") ?? document.querySelector("[data-sonner-toast]");
    return { text: t.textContent, ...rect(t) };`);
}

// Closes what a failed step left open, so that the next step starts from the page.
async function closeAll(s) {
  for (let i = 0; i < 3 && (await s.execute(`return !!document.querySelector("[role=dialog]")`)); i++) {
    await s.execute(`[...document.querySelectorAll("[role=dialog] button")].find((b) => b.textContent.trim() === "Close")?.click(); return true;`);
    await s.waitFor(`return !document.querySelector("[role=dialog]")`, { timeout: 3000 }).catch(() => {});
  }
}

function assertCoversNothing(toast, controls) {
  assert.ok(controls.length > 0);
  const covered = controls.filter((c) => meets(c, toast)).map((c) => c.name);
  assert.deepEqual(covered, [], `the toast "${toast.text}" at ${JSON.stringify(toast)} covers controls`);
  assert.ok(toast.left >= 0 && toast.top >= 0 && toast.right <= 820 && toast.bottom <= 600, "the toast lies inside the window");
}

test("the compare viewer's side panel keeps every line inside its 300 pixels and cuts long names with an ellipsis", async (t) => {
  const d = desktop(t);
  const docs = path.join(d.home, "Documents");
  const unbroken = "holiday-photo-2024-final-" + "0123456789".repeat(8).slice(0, 71) + ".png";
  const spaced = "the whole family on the lake house pier in the summer of 2024 just before the storm came final.png";
  assert.equal(unbroken.length, 100);
  const s = await d.start();
  for (const [label, name] of [
    ["a 100-character name without spaces", unbroken],
    ["a long name with spaces", spaced],
  ]) {
    await t.test(label, async () => {
      const { input, output } = samplePictures(path.join(docs, name), path.join(docs, name.replace(/\.png$/, "-protected.png")));
      await showRecord(s, {
        type: "image",
        input,
        output,
        methods: ["glaze", "nightshade"],
        metrics: { "PSNR (dB)": 41.2, "a metric whose name is longer than its tile": 0.030000000000000002, SSIM: null },
        warnings: ["the engine said: " + "x".repeat(120)],
      });
      await pressWhenReady(s, "History (1)");
      await pressWhenReady(s, "Compare", "section[aria-label=History]");
      // the presence check is done once the view modes show
      await s.waitFor(`return !!document.querySelector("[role=dialog] [aria-label=View]")`, { timeout: 30000 });
      await s.waitFor(settled);
      const panel = await s.execute(`${rectScript}
        const dialog = document.querySelector("[role=dialog]");
        const area = dialog.querySelector("[data-slot=scroll-area]");
        const box = rect(area);
        const viewport = area.querySelector("[data-radix-scroll-area-viewport]");
        const lines = [...viewport.firstElementChild.firstElementChild.children];
        const outside = [...viewport.querySelectorAll("*")]
          .filter((e) => { const r = rect(e); return r.right > r.left && (r.left < box.left - 0.5 || r.right > box.right + 0.5); })
          .map((e) => e.tagName + ": " + e.textContent.slice(0, 40));
        const line = (e) => ({ cut: e.scrollWidth > e.clientWidth, overflow: getComputedStyle(e).textOverflow, title: e.title });
        const buttons = [...viewport.querySelectorAll("button")].filter((b) => ["Show in folder", "Open"].includes(b.textContent.trim()));
        const close = [...dialog.querySelectorAll("button")].find((b) => b.textContent.trim() === "Close");
        return {
          width: box.right - box.left,
          outside,
          wider: viewport.scrollWidth - viewport.clientWidth,
          name: line(lines[0]),
          saved: line(lines[2]),
          nameEnd: rect(lines[0]).right - parseFloat(getComputedStyle(lines[0]).paddingRight),
          closeStart: rect(close).left,
          buttons: buttons.map((b) => ({ text: b.textContent.trim(), clipped: b.scrollWidth > b.clientWidth })),
        };`);
      assert.equal(panel.width, 300);
      assert.deepEqual(panel.outside, [], "everything in the panel lies inside it");
      assert.ok(panel.wider <= 0, `the panel's content is ${panel.wider} px wider than the panel`);
      assert.deepEqual(panel.name, { cut: true, overflow: "ellipsis", title: name });
      assert.deepEqual(panel.saved, { cut: true, overflow: "ellipsis", title: output });
      assert.ok(panel.nameEnd <= panel.closeStart, `the name runs to ${panel.nameEnd}, under the close button at ${panel.closeStart}`);
      assert.deepEqual(panel.buttons, [
        { text: "Show in folder", clipped: false },
        { text: "Open", clipped: false },
      ]);
      if (name === unbroken) await saveScreenshot(s, artifact("compare-long-name.png"));
    });
    await closeAll(s);
  }
});

// Names of 149 bytes without a space, as a camera or a phone names files.
const longStem = "Familienurlaub_" + "ü".repeat(65);

// What a dialog that shows a long name draws: its box, whatever of it lies
// beside it, how far its content reaches past its width, the line that shows
// `arguments[0]`, and the rectangles of the parts a table row names (a
// selector, and the start of the part's text when the selector finds more).
const namedDialogScript = `${rectScript}
  const dialog = document.querySelector("[data-slot=dialog-content]");
  const box = rect(dialog);
  // text for screen readers alone is drawn nowhere
  const drawn = (e, r) => r.right > r.left && r.bottom > r.top && !e.closest(".sr-only");
  const outside = [...dialog.querySelectorAll("*")]
    .filter((e) => { const r = rect(e); return drawn(e, r) && (r.left < box.left - 0.5 || r.right > box.right + 0.5); })
    .map((e) => e.tagName + ": " + (e.getAttribute("aria-label") ?? e.textContent.slice(0, 40)));
  const line = [...dialog.querySelectorAll("*")].find((e) => e.title === arguments[0] && e.textContent === arguments[0]);
  const parts = {};
  for (const [part, [selector, text = ""]] of Object.entries(arguments[1]))
    parts[part] = rect([...dialog.querySelectorAll(selector)].find((e) => e.textContent.startsWith(text)));
  return {
    box,
    window: { width: innerWidth, height: innerHeight },
    rem: parseFloat(getComputedStyle(document.documentElement).fontSize),
    outside,
    wider: dialog.scrollWidth - dialog.clientWidth,
    name: line && { cut: line.scrollWidth > line.clientWidth, overflow: getComputedStyle(line).textOverflow, inside: rect(line).right <= box.right },
    parts,
  };`;

// How far the dialog and everything around it have scrolled sideways, a few frames after the keys.
const sidewaysScroll = `const done = arguments[arguments.length - 1];
  const frames = (n) => (n === 0 ? done(null) : requestAnimationFrame(() => frames(n - 1)));
  frames(5);`;
const scrolledSideways = `const left = [];
  for (let e = document.activeElement; e; e = e.parentElement) if (e.scrollLeft !== 0) left.push(e.tagName + " " + e.scrollLeft);
  if (scrollX !== 0) left.push("window " + scrollX);
  return left;`;

test("a dialog that shows a long name cuts it with an ellipsis and keeps everything inside, at 820 × 600 and 1920 × 1080", async (t) => {
  const d = desktop(t);
  const docs = path.join(d.home, "Documents");
  const videoName = longStem + ".mp4";
  const pictureName = longStem + ".png";
  assert.equal(Buffer.byteLength(videoName), 149);
  // in a folder of its own, where the start of its name is its alone
  fs.mkdirSync(path.join(docs, "holiday"));
  const video = makeVideo(path.join(docs, "holiday", videoName), { seconds: 4 });
  const { input, output } = samplePictures(path.join(docs, pictureName), path.join(docs, longStem + "-protected.png"));
  const s = await d.start();
  // the record first: storing it reloads the page, which would drop the queue
  await showRecord(s, { type: "image", input, output });
  await chooseByCompletion(s, "Choose files", video);
  await waitForStatuses(s, ["ready"]);

  const dialogs = [
    {
      label: "the region dialog",
      name: videoName,
      widest: 42,
      screenshot: "region-long-name",
      async open() {
        await pressWhenReady(s, "Protect");
        await pressWhenReady(s, "Mark text");
        // the video's length is known, so the time text is as wide as it gets
        await s.waitFor(`return document.querySelector("[data-slot=dialog-content]")?.textContent.includes("0:00 / 0:04")`, { timeout: 30000 });
      },
      parts: {
        video: ["video"],
        time: ["span", "0:00 / 0:04"],
        hint: ["p", "Play the video to find the text"],
      },
    },
    {
      label: "the compare viewer",
      name: pictureName,
      widest: Infinity,
      async open() {
        await pressWhenReady(s, "History (1)");
        await pressWhenReady(s, "Compare", "section[aria-label=History]");
        await s.waitFor(`return !!document.querySelector("[role=dialog] [aria-label=View]")`, { timeout: 30000 });
      },
      parts: {
        pictures: ["[data-slot=viewing-area]"],
        panel: ["[data-slot=scroll-area]"],
      },
    },
  ];

  for (const [width, height] of [
    [820, 600],
    [1920, 1080],
  ]) {
    await s.setWindowRect({ width, height });
    await s.waitFor(`return innerWidth === ${width} && innerHeight === ${height}`, { timeout: 5000 });
    for (const dialog of dialogs) {
      await t.test(`${dialog.label} at ${width} × ${height}`, async () => {
        await dialog.open();
        await s.waitFor(settled);
        const seen = await s.execute(namedDialogScript, [dialog.name, dialog.parts]);
        // every fault of the row at once, so that one reading shows them all
        const faults = [];
        const fault = (holds, text) => holds || faults.push(text);
        const wide = seen.box.right - seen.box.left;
        fault(wide <= dialog.widest * seen.rem && wide <= seen.window.width, `the dialog is ${wide} px wide`);
        fault(seen.box.left >= 0 && seen.box.right <= seen.window.width, `the dialog spans ${seen.box.left}…${seen.box.right}`);
        fault(seen.outside.length === 0, `beside the dialog: ${seen.outside.join(", ")}`);
        fault(seen.wider <= 0, `the dialog's content is ${seen.wider} px wider than the dialog`);
        fault(seen.name !== undefined, "no line shows the whole name as its tooltip");
        if (seen.name !== undefined) {
          fault(seen.name.cut && seen.name.overflow === "ellipsis", `the name is ${seen.name.cut ? "" : "not "}cut, with text-overflow ${seen.name.overflow}`);
          fault(seen.name.inside, "the name runs past the dialog's edge");
        }
        for (const [part, r] of Object.entries(seen.parts)) {
          fault(r.left >= seen.box.left && r.right <= seen.box.right && r.right <= seen.window.width, `${part} spans ${r.left}…${r.right}`);
        }
        if (dialog.screenshot) await saveScreenshot(s, artifact(`${dialog.screenshot}-${width}.png`));
        // the arrow keys move nothing sideways
        await keys(s, ...Array(4).fill(ARROW_RIGHT));
        await s.executeAsync(sidewaysScroll);
        const scrolled = await s.execute(scrolledSideways);
        fault(scrolled.length === 0, `the arrow keys scrolled sideways: ${scrolled.join(", ")}`);
        assert.deepEqual(faults, []);
      });
      await closeAll(s);
    }
  }
});

// Where the ink of a mark lies in the screenshot, against the colour most of its box's edge has.
function inkIn(pixels, r) {
  const [x0, y0, x1, y1] = [Math.floor(r.left), Math.floor(r.top), Math.ceil(r.right) - 1, Math.ceil(r.bottom) - 1];
  const edge = [];
  for (let x = x0; x <= x1; x++) edge.push(pixels.at(x, y0).join(), pixels.at(x, y1).join());
  const counts = new Map();
  for (const c of edge) counts.set(c, (counts.get(c) ?? 0) + 1);
  const back = [...counts].sort((a, b) => b[1] - a[1])[0][0].split(",").map(Number);
  const ink = (x, y) => pixels.at(x, y).some((v, i) => Math.abs(v - back[i]) > 80);
  const points = [];
  for (let y = y0; y <= y1; y++) for (let x = x0; x <= x1; x++) if (ink(x, y)) points.push([x, y]);
  return { points, ink };
}

test("the help marks of the options sheet draw a ringed i, not an empty box, and keep their names", async (t) => {
  const d = desktop(t);
  const s = await d.start();
  await chooseInDialog(s, "Choose files", makePicture(path.join(d.home, "Documents", "meadow.png")));
  await waitForStatuses(s, ["ready"]);
  await pressWhenReady(s, "Protect 1 file");
  await waitForButton(s, "Protect 1 files", sheet);
  await s.waitFor(settled);
  assert.equal(await s.execute("return devicePixelRatio"), 1);
  const marks = await s.execute(`${rectScript}
    return [...document.querySelectorAll("${sheet} [aria-label^='More info: ']")]
      .map((b) => ({ name: b.getAttribute("aria-label"), ...rect(b) }))
      .filter((m) => m.top >= 0 && m.bottom <= innerHeight);`);
  assert.ok(marks.length >= 6, `${marks.length} marks show`);
  assert.ok(marks.some((m) => m.name === "More info: Shifts the style signature models learn from"), JSON.stringify(marks.map((m) => m.name)));
  const { png, pixels } = await windowPixels(s);
  fs.writeFileSync(artifact("options-sheet.png"), png);
  for (const mark of marks) {
    const { points, ink } = inkIn(pixels, mark);
    assert.ok(points.length >= 12, `${mark.name}: ${points.length} pixels of ink`);
    const xs = points.map(([x]) => x);
    const ys = points.map(([, y]) => y);
    const [left, right, top, bottom] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
    // a ring leaves the corners of its bounds empty, where a box has ink
    const corners = [ink(left, top), ink(right, top), ink(left, bottom), ink(right, bottom)];
    assert.deepEqual(corners, [false, false, false, false], `${mark.name}: ink in the corners, a box`);
    // and the i stands in its middle, where a box is hollow
    const [cx, cy] = [Math.round((left + right) / 2), Math.round((top + bottom) / 2)];
    const middle = [-1, 0, 1].flatMap((dy) => [-1, 0, 1].map((dx) => ink(cx + dx, cy + dy)));
    assert.ok(middle.some(Boolean), `${mark.name}: nothing in the middle`);
  }
});

test("at the smallest window", async (t) => {
  const d = desktop(t);
  const docs = path.join(d.home, "Documents");
  const s = await d.start();
  await smallestWindow(s);
  await chooseInDialog(s, "Choose files", makeVideo(path.join(docs, "captions.mp4"), { size: "320x240" }));
  await waitForStatuses(s, ["ready"]);

  await t.test("the region dialog shows the video, its controls and the hint without scrolling", async () => {
    await pressWhenReady(s, "Mark text");
    await s.waitFor(`const v = document.querySelector("[data-slot=dialog-content] video"); return v && v.readyState >= 1`, { timeout: 30000 });
    await s.waitFor(settled);
    const seen = await s.execute(`${rectScript}
      const dialog = document.querySelector("[data-slot=dialog-content]");
      const hint = [...dialog.querySelectorAll("p")].find((p) => p.textContent.startsWith("Play the video to find the text"));
      return {
        scrolls: dialog.scrollHeight - dialog.clientHeight,
        dialog: rect(dialog),
        video: rect(dialog.querySelector("video")),
        surface: rect(dialog.querySelector("[data-testid=region-surface]")),
        parts: {
          play: rect(dialog.querySelector("[aria-label=Play]")),
          back: rect(dialog.querySelector("[aria-label='Back 0.5 seconds']")),
          seek: rect(dialog.querySelector("[aria-label=Seek]")),
          hint: rect(hint),
        },
      };`);
    await saveScreenshot(s, artifact("region-dialog-820x600.png"));
    assert.ok(seen.scrolls <= 0, `the dialog scrolls by ${seen.scrolls} px`);
    for (const [name, r] of Object.entries(seen.parts)) {
      assert.ok(r.top >= seen.dialog.top && r.bottom <= seen.dialog.bottom && r.bottom <= 600, `${name} at ${JSON.stringify(r)} is below the fold`);
    }
    // the boxes are drawn on the video's own frame, which only narrowed
    for (const side of ["left", "top", "right", "bottom"]) assert.ok(Math.abs(seen.surface[side] - seen.video[side]) <= 1, side);
    const [w, h] = [seen.video.right - seen.video.left, seen.video.bottom - seen.video.top];
    assert.ok(Math.abs(w / h - 4 / 3) < 0.02 && w >= 400, `the video is ${w} × ${h}`);
  });
  await closeAll(s);

  await t.test("the options sheet's error toast covers none of its controls", async () => {
    await pressWhenReady(s, "Protect 1 file");
    await waitForButton(s, "Protect 1 files", sheet);
    await pressWhenReady(s, "Text removal", sheet);
    await pressWhenReady(s, "Protect 1 files", sheet);
    const toast = await shownToast(s);
    assert.equal(toast.text, "Mark the text to remove in captions.mp4 first");
    assertCoversNothing(toast, await controlsIn(s, sheet));
  });
  await closeAll(s);

  await t.test("the compare viewer's error toast covers none of its controls", async () => {
    // a protected file that is gone, and warnings that push the buttons to the panel's foot
    const { input, output } = samplePictures(path.join(docs, "pier.png"), path.join(docs, "gone-protected.png"));
    fs.rmSync(output);
    await showRecord(s, {
      type: "image",
      input,
      output,
      warnings: Array.from({ length: 6 }, (_, i) => `warning ${i + 1}: the engine found something worth a sentence or two of explanation`),
    });
    await pressWhenReady(s, "History (1)");
    await pressWhenReady(s, "Compare", "section[aria-label=History]");
    await s.waitFor(`return document.querySelector("[role=dialog]")?.textContent.includes("The protected file was moved or deleted.")`, { timeout: 30000 });
    await s.execute(`const v = document.querySelector("[role=dialog] [data-radix-scroll-area-viewport]"); v.scrollTop = v.scrollHeight; return true;`);
    // the dialog has grown in and the panel stands still, so the click lands where the button is
    await s.waitFor(settled);
    // clicked where it stands: finding it by name would scroll it to the middle
    const open = await s.execute(`return [...document.querySelectorAll("[role=dialog] button")].find((b) => b.textContent.trim() === "Open")`);
    await s.click(Object.values(open)[0]);
    const toast = await shownToast(s);
    assertCoversNothing(toast, await controlsIn(s, "[data-slot=dialog-content]"));
  });
});
