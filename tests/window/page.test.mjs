// The page in the real window: embedded files under their policy, the bridge,
// the permission set and the asset server.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { identifier, invoke, launch, makeHome, quit, removeHome } from "./lib/app.mjs";

// A 1×1 PNG.
const png = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

let home, app;
before(async () => {
  home = makeHome();
  fs.mkdirSync(path.join(home, ".cache", identifier, "thumbs"), { recursive: true });
  fs.writeFileSync(path.join(home, ".cache", identifier, "thumbs", "in-scope.png"), png);
  fs.writeFileSync(path.join(home, "outside scope.png"), png);
  app = await launch(home);
});
after(async () => {
  if (app) await quit(app);
  removeHome(home);
});

test("the page comes from the embedded files", async () => {
  assert.equal(await app.session.title(), "Larkspire");
  assert.equal(await app.session.url(), "larkspire://localhost/desktop.html");
  // the engine answered app_info, so the working interface shows its sections
  await app.session.waitFor("return document.querySelectorAll('[role=tab]').length === 4");
  // the shell's path service knows the default output folder's parts
  const documents = await invoke(app.session, "plugin:path|resolve_directory", { directory: "document" });
  assert.deepEqual(documents, { ok: true, value: path.join(home, "Documents") });
});

test("inline scripts and inline event handlers do not run under the policy", async () => {
  const ran = await app.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true";
    document.body.appendChild(s);
    const img = document.createElement("img");
    img.setAttribute("onerror", "window.__handlerRan = true");
    img.src = "data:image/png;base64,broken";
    document.body.appendChild(img);
    setTimeout(() => done({ script: !!window.__inlineRan, handler: !!window.__handlerRan }), 500);`);
  assert.deepEqual(ran, { script: false, handler: false });
});

test("calls reach the router; unknown names and refused shell commands answer their texts", async () => {
  assert.deepEqual(await invoke(app.session, "nope"), { ok: false, error: "Command nope not found" });
  assert.deepEqual(await invoke(app.session, "plugin:window|set_title", { title: "x" }), {
    ok: false,
    error: "Command plugin:window|set_title not allowed by ACL",
  });
  const title = await invoke(app.session, "plugin:window|title");
  assert.deepEqual(title, { ok: true, value: "Larkspire" });
});

test("the asset server shows files inside the scope and refuses the rest", async () => {
  const load = (file) =>
    app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const img = new Image();
       img.onload = () => done("loaded");
       img.onerror = () => done("failed");
       img.src = window.__LARKSPIRE_BRIDGE__.asset_url(arguments[0]);`,
      [file],
    );
  assert.equal(await load(path.join(home, ".cache", identifier, "thumbs", "in-scope.png")), "loaded");
  assert.equal(await load(path.join(home, "outside scope.png")), "failed");
  // ".." cannot climb out of the scope
  assert.equal(await load(path.join(home, ".cache", identifier, "..", "..", "outside scope.png")), "failed");
});

test("the page cannot leave its origin or fetch from the network", async () => {
  await app.session.execute(`location.href = "https://example.com/"; return true;`);
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await app.session.url(), "larkspire://localhost/desktop.html");
  const fetched = await app.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    fetch("http://127.0.0.1:9/").then(() => done("fetched"), () => done("refused"));`);
  assert.equal(fetched, "refused");
});

test("the window keeps drawing frames, so animations advance", async () => {
  const frames = await app.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    let n = 0;
    const tick = () => { n++; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    setTimeout(() => done(n), 1000);`);
  assert.ok(frames >= 20, `${frames} frames in a second`);
});
