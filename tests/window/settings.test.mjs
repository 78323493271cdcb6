// The Settings tab in the real window: the output folder chosen through the
// real dialog is where the next job saves, and it is kept for the next run.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { chooseInDialog, makePicture } from "./lib/desktop.mjs";
import { press } from "./lib/page.mjs";
import { desktop, protectThroughTab } from "./lib/session.mjs";

const folderBox = `return (document.querySelector("[data-slot=output-folder]")?.textContent ?? "")`;

test("another output folder chosen through the dialog receives the next job and is kept", async (t) => {
  const d = desktop(t);
  const chosen = path.join(d.home, "Pictures", "Protected copies");
  fs.mkdirSync(chosen, { recursive: true });
  const picture = makePicture(path.join(d.home, "Documents", "beach.png"));

  const s = await d.start();
  await press(s, "Settings");
  await s.waitFor(`${folderBox}.endsWith("/Documents/Larkspire")`);
  await chooseInDialog(s, "Choose…", chosen, { folder: true });
  await s.waitFor(`${folderBox} === arguments[0]`, { args: [chosen] });
  assert.equal(JSON.parse(await s.execute(`return localStorage.getItem("lk.settings")`)).outDir, chosen);

  await press(s, "Protect");
  await protectThroughTab(s, picture);
  assert.ok(fs.existsSync(path.join(chosen, "beach-protected.png")), "the job saved into the chosen folder");
  assert.ok(!fs.existsSync(path.join(d.home, "Documents", "Larkspire", "beach-protected.png")));

  await d.stop();
  const again = await d.start();
  await press(again, "Settings");
  await again.waitFor(`${folderBox} === arguments[0]`, { args: [chosen] });
  await press(again, "Use Documents/Larkspire");
  await again.waitFor(`${folderBox}.endsWith("/Documents/Larkspire")`);
  assert.equal(JSON.parse(await again.execute(`return localStorage.getItem("lk.settings")`)).outDir, null);
});
