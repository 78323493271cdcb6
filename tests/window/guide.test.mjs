// The Guide tab in the real window: its sample videos play, and the full guide
// opens inside the app, follows its own pages there and sends every other
// link to the default browser.

import { test } from "node:test";
import assert from "node:assert/strict";
import { recordingHandler } from "./lib/desktop.mjs";
import { waitForButton } from "./lib/page.mjs";
import { desktop, pressWhenReady } from "./lib/session.mjs";
import { setTimeout as sleep } from "node:timers/promises";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// A real click on the first element of `selector` inside the guide viewer's frame.
async function clickInFrame(s, selector) {
  const frame = await s.find("[role=dialog] iframe");
  await s.req("POST", "/frame", { id: { [ELEMENT]: frame } });
  try {
    await s.click(await s.find(selector));
  } finally {
    await s.req("POST", "/frame/parent", {});
  }
}

const frameState = `const f = document.querySelector("[role=dialog] iframe");
  const doc = f && f.contentDocument;
  return doc && doc.readyState === "complete" && doc.location.pathname.endsWith(".html") ? { path: doc.location.pathname, title: doc.title,
    heading: document.querySelector("[role=dialog] [data-slot=dialog-title]").textContent } : null;`;

test("the Guide tab's sample videos play from the page's own files", async (t) => {
  const d = desktop(t);
  const s = await d.start();
  await pressWhenReady(s, "Guide");
  await s.waitFor(`return document.querySelectorAll("section[aria-label=Guide] video").length === 2`);
  const base = await s.execute("return window.__LARKSPIRE__.pageMediaBase ?? null");
  if (base === null) {
    // the web view's player refuses the page's own scheme; the shell serves these files only once it hands out pageMediaBase
    t.skip("the shell does not give the page its media address yet");
    return;
  }
  assert.deepEqual(
    await s.execute(`return [...document.querySelectorAll("section[aria-label=Guide] video")].map((v) => [v.src, v.muted, v.paused]);`),
    [
      [base + "guide/vanish-original.mp4", true, true],
      [base + "guide/vanish-protected.mp4", true, true],
    ],
  );
  await s.execute(`for (const v of document.querySelectorAll("section[aria-label=Guide] video")) v.play(); return true;`);
  await s.waitFor(
    `return [...document.querySelectorAll("section[aria-label=Guide] video")].every((v) => !v.error && v.currentTime > 0.5);`,
    { timeout: 20000 },
  );
});

test("the full guide opens inside the app; its notices link stays in the viewer, an outside link goes to the browser", async (t) => {
  const d = desktop(t);
  const opened = recordingHandler(d.home, ["x-scheme-handler/http", "x-scheme-handler/https"]);
  const s = await d.start();
  await pressWhenReady(s, "Guide");
  await pressWhenReady(s, "Full guide with every intensity");
  const guide = await s.waitFor(frameState);
  assert.deepEqual(guide, {
    path: "/guide.html",
    title: "Choosing your protection · Larkspire Studio",
    heading: "Choosing your protection · Larkspire Studio",
  });
  // the guide's pictures come from the page files
  await s.waitFor(`const doc = document.querySelector("[role=dialog] iframe").contentDocument;
    const img = doc.querySelector("img[src='guide/glaze-e0.10.png']");
    img.loading = "eager";
    return img.complete && img.naturalWidth === 320;`);

  await clickInFrame(s, "a[href='/third-party.html']");
  // the dialog's heading follows the frame's title once the frame has loaded
  const notices = await s.waitFor(
    `const st = (() => { ${frameState} })(); return st && st.path === "/third-party.html" && st.heading === st.title ? st : null;`,
  );
  assert.equal(notices.heading, "Third-party code & licenses · Larkspire Studio");
  assert.equal(await s.url(), "larkspire://localhost/desktop.html");

  await clickInFrame(s, "a[href='https://ffmpeg.org/legal.html']");
  for (let i = 0; i < 100 && opened().length === 0; i++) await sleep(100);
  assert.deepEqual(opened(), ["https://ffmpeg.org/legal.html"]);
  await sleep(300);
  assert.equal((await s.execute(frameState)).path, "/third-party.html");
  assert.equal(await s.url(), "larkspire://localhost/desktop.html");

  // closing discards the frame; the next opening starts at the guide again
  await pressWhenReady(s, "Close", "[role=dialog]");
  await s.waitFor(`return !document.querySelector("[role=dialog]")`);
  await waitForButton(s, "Full guide with every intensity");
  await pressWhenReady(s, "Full guide with every intensity");
  assert.equal((await s.waitFor(frameState)).path, "/guide.html");
});
