// One test's desktop: a window manager for the dialogs, a fresh home, and the
// program (replaceable, for a restart), all ended when the test ends.

import { launch, makeHome, quit, removeHome } from "./app.mjs";
import { chooseInDialog, startWindowManager } from "./desktop.mjs";
import { findButton, settled, waitForButton, waitForStatuses } from "./page.mjs";
import { setTimeout as sleep } from "node:timers/promises";


export function desktop(t) {
  const stopWm = startWindowManager();
  const held = { home: makeHome(), app: null };
  // `binary`: a copy of the program (programWithEngine) instead of the built one
  held.start = async (binary) => {
    held.app = await launch(held.home, binary);
    await held.app.session.waitFor("return document.querySelectorAll('[role=tab]').length === 4");
    return held.app.session;
  };
  held.stop = async () => {
    if (held.app) await quit(held.app);
    held.app = null;
  };
  t.after(async () => {
    await held.stop();
    stopWm();
    removeHome(held.home);
  });
  return held;
}

// A real click on a button that may not be drawn yet (a page that is loading)
// or still moving in (a dialog or sheet opening: the driver clicks where the
// button was when it looked, which may then be its neighbour). It waits for
// every finite animation to end and tries again for a while.
export async function pressWhenReady(s, name, scope) {
  const end = Date.now() + 10000;
  for (;;) {
    try {
      await s.waitFor(settled, { timeout: 3000 });
      await s.click(await findButton(s, name, scope));
      return;
    } catch (e) {
      if (Date.now() > end) throw e;
      await sleep(200);
    }
  }
}

// Adds one file through the dialog and protects it with the default options.
export async function protectThroughTab(s, file) {
  await chooseInDialog(s, "Choose files", file);
  await waitForStatuses(s, ["ready"]);
  await pressWhenReady(s, "Protect 1 file");
  await waitForButton(s, "Protect 1 files", "[data-slot=sheet-content]");
  await sleep(300); // the sheet slides in
  await pressWhenReady(s, "Protect 1 files", "[data-slot=sheet-content]");
  await waitForStatuses(s, ["done"]);
  await s.waitFor(`return !document.querySelector("[data-slot=sheet-content], [data-slot=sheet-overlay]")`);
}

// Puts one history record of `input` and `output` in the page's storage, as
// the job loop stores it, and reloads the page, which reads it as at a start.
// `fields` replace the record's others (metrics, warnings, …).
export async function showRecord(s, { type, input, output, methods = ["glaze"], ...fields }) {
  const record = {
    id: crypto.randomUUID(),
    name: input.split("/").pop(),
    type,
    methods,
    input,
    output,
    thumb: null,
    metrics: {},
    warnings: [],
    time: new Date().toISOString(),
    ...fields,
  };
  await s.execute(
    `localStorage.setItem("lk.history", JSON.stringify([arguments[0]])); window.__before_reload = true; location.reload(); return true;`,
    [record],
  );
  await s.waitFor("return !window.__before_reload && document.querySelectorAll('[role=tab]').length === 4");
}
