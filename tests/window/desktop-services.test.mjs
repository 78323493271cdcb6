// What the window asks of the desktop, in the real window: revealing a file in
// the file manager, refused with the system's text once the file is gone, and
// the real folder dialog, which opens on the output folder.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { answerFileDialog, keysInFileDialog, makePicture, recordingHandler, waitForFileDialog } from "./lib/desktop.mjs";
import { toasts, waitForButton } from "./lib/page.mjs";
import { desktop, pressWhenReady, showRecord } from "./lib/session.mjs";
import { setTimeout as sleep } from "node:timers/promises";


test("Show in folder opens the file's folder, and once the file is gone says why in an error toast", async (t) => {
  const d = desktop(t);
  // no file manager answers on the test's session bus: the reveal opens the folder
  const opened = recordingHandler(d.home, ["inode/directory"]);
  const docs = path.join(d.home, "Documents");
  const input = makePicture(path.join(docs, "lake.png"));
  const output = path.join(docs, "Larkspire", "lake-protected.png");
  fs.mkdirSync(path.dirname(output), { recursive: true });
  makePicture(output);
  const s = await d.start();
  await showRecord(s, { type: "image", input, output });
  await pressWhenReady(s, "History (1)");
  await waitForButton(s, "Show in folder", "section[aria-label=History]");

  await pressWhenReady(s, "Show in folder", "section[aria-label=History]");
  for (let i = 0; i < 100 && opened().length === 0; i++) await sleep(100);
  assert.deepEqual(opened(), [path.dirname(output)]);
  assert.deepEqual(await toasts(s), []);

  fs.rmSync(output);
  await pressWhenReady(s, "Show in folder", "section[aria-label=History]");
  const text = `Error when getting information for file “${output}”: No such file or directory`;
  await s.waitFor(`return [...document.querySelectorAll("[data-sonner-toast]")].some((t) => t.textContent === arguments[0])`, {
    args: [text],
  });
  await sleep(500);
  assert.deepEqual(opened(), [path.dirname(output)], "nothing more was opened");
  assert.equal(await s.execute(`return document.querySelectorAll("section[aria-label=History] li").length`), 1);
});

const folderBox = `return (document.querySelector("[data-slot=output-folder]")?.textContent ?? "")`;
const storedFolder = (s) => s.execute(`return JSON.parse(localStorage.getItem("lk.settings") ?? "{}").outDir ?? null`);

test("the folder dialog opens on the output folder, or on the home folder while that is missing, and takes a typed path", async (t) => {
  const d = desktop(t);
  const s = await d.start();
  await pressWhenReady(s, "Settings");
  await s.waitFor(`${folderBox}.endsWith("/Documents/Larkspire")`);

  // Documents/Larkspire does not exist yet: Enter takes the folder it opened on
  await pressWhenReady(s, "Choose…");
  assert.equal(await waitForFileDialog(), "Choose a folder");
  await keysInFileDialog("Return");
  await s.waitFor(`${folderBox} === arguments[0]`, { args: [d.home] });

  // a path typed into the first view is taken
  const chosen = path.join(d.home, "Pictures", "Protected copies");
  fs.mkdirSync(chosen, { recursive: true });
  await pressWhenReady(s, "Choose…");
  await answerFileDialog(chosen);
  await s.waitFor(`${folderBox} === arguments[0]`, { args: [chosen] });

  // the chosen output folder
  await pressWhenReady(s, "Choose…");
  await waitForFileDialog();
  await keysInFileDialog("Return");
  await s.waitFor(`${folderBox} === arguments[0]`, { args: [chosen] });
  assert.equal(await storedFolder(s), chosen);

  // the default output folder, once it exists
  await pressWhenReady(s, "Use Documents/Larkspire");
  const fallback = path.join(d.home, "Documents", "Larkspire");
  fs.mkdirSync(fallback);
  await s.waitFor(`${folderBox} === arguments[0]`, { args: [fallback] });
  await pressWhenReady(s, "Choose…");
  await waitForFileDialog();
  await keysInFileDialog("Return");
  await s.waitFor(`return JSON.parse(localStorage.getItem("lk.settings")).outDir === arguments[0]`, { args: [fallback] });
});
