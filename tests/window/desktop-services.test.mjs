// What the window asks of the desktop, in the real window: revealing a file in
// the file manager, refused with the system's text once the file is gone, and
// the real dialogs: the folder dialog opens on the output folder, the file
// dialog where files were last chosen from, never on a view without a folder.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  answerFileDialog,
  goToFolderInFileDialog,
  keysInFileDialog,
  makePicture,
  recordingHandler,
  waitForFileDialog,
} from "./lib/desktop.mjs";
import { rows, toasts, waitForButton } from "./lib/page.mjs";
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

test("the file dialog takes a typed folder, and opens next time where files were last chosen from", async (t) => {
  const d = desktop(t);
  const pictures = path.join(d.home, "Pictures", "holiday");
  fs.mkdirSync(pictures, { recursive: true });
  // two files, so that the location field has no one name to complete a folder to
  makePicture(path.join(pictures, "beach.png"));
  makePicture(path.join(pictures, "cliff.png"));
  const s = await d.start();
  const names = async () => (await rows(s)).map((r) => r.name).sort();

  // a folder typed into the first view is opened, and a name typed there is its file's
  await pressWhenReady(s, "Choose files");
  assert.equal(await waitForFileDialog(), "Choose files");
  await goToFolderInFileDialog(pictures);
  await answerFileDialog("beach.png");
  await s.waitFor(`return document.querySelectorAll("section[aria-label=Files] [role=listitem]").length === 1`);
  assert.deepEqual(await names(), ["beach.png"]);

  // the next dialog opens in that folder: a name alone is found there
  makePicture(path.join(pictures, "pier.png"));
  await pressWhenReady(s, "Choose files");
  await answerFileDialog("pier.png");
  await s.waitFor(`return document.querySelectorAll("section[aria-label=Files] [role=listitem]").length === 2`);
  assert.deepEqual(await names(), ["beach.png", "pier.png"]);
});
