// The Settings tab in the real window: the output folder chosen through the
// real dialog is where the next job saves, and it is kept for the next run.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { buildDir, programWithEngine } from "./lib/app.mjs";
import { chooseInDialog, makePicture } from "./lib/desktop.mjs";
import { waitForButton } from "./lib/page.mjs";
import { desktop, pressWhenReady, protectThroughTab } from "./lib/session.mjs";

const folderBox = `return (document.querySelector("[data-slot=output-folder]")?.textContent ?? "")`;

test("another output folder chosen through the dialog receives the next job and is kept", async (t) => {
  const d = desktop(t);
  const chosen = path.join(d.home, "Pictures", "Protected copies");
  fs.mkdirSync(chosen, { recursive: true });
  const picture = makePicture(path.join(d.home, "Documents", "beach.png"));

  const s = await d.start();
  await pressWhenReady(s, "Settings");
  await s.waitFor(`${folderBox}.endsWith("/Documents/Larkspire")`);
  await chooseInDialog(s, "Choose…", chosen);
  await s.waitFor(`${folderBox} === arguments[0]`, { args: [chosen] });
  assert.equal(JSON.parse(await s.execute(`return localStorage.getItem("lk.settings")`)).outDir, chosen);

  await pressWhenReady(s, "Protect");
  await protectThroughTab(s, picture);
  assert.ok(fs.existsSync(path.join(chosen, "beach-protected.png")), "the job saved into the chosen folder");
  assert.ok(!fs.existsSync(path.join(d.home, "Documents", "Larkspire", "beach-protected.png")));

  await d.stop();
  const again = await d.start();
  await pressWhenReady(again, "Settings");
  await again.waitFor(`${folderBox} === arguments[0]`, { args: [chosen] });
  await pressWhenReady(again, "Use Documents/Larkspire");
  await again.waitFor(`${folderBox}.endsWith("/Documents/Larkspire")`);
  assert.equal(JSON.parse(await again.execute(`return localStorage.getItem("lk.settings")`)).outDir, null);
});

// nvidia-smi as it reports one card, first on the PATH of the programs started from now on.
function fakeCard(home) {
  const bin = path.join(home, "bin");
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, "nvidia-smi"), `#!/bin/sh\necho "NVIDIA GeForce RTX 3060, 12288, 581.42, 8.6"\n`, { mode: 0o755 });
  process.env.PATH = `${bin}:${process.env.PATH}`;
}

const gpuCard = `const card = [...document.querySelectorAll("[data-slot=card]")]
    .find((c) => c.querySelector("[data-slot=card-title]").textContent === "GPU methods (experimental)");
  return card ? card.querySelector("[data-slot=card-content]").textContent : "";`;

test("the GPU methods card reads the machine: no NVIDIA card, or a card and the add-ons not published yet", async (t) => {
  const d = desktop(t);
  const s = await d.start();
  await pressWhenReady(s, "Settings");
  await s.waitFor(`return (() => { ${gpuCard} })().startsWith("No NVIDIA graphics card found.")`);
  assert.equal(
    await s.execute(gpuCard),
    "No NVIDIA graphics card found. GPU methods need Windows or Linux with an NVIDIA graphics card. An RTX 20 series card or newer, with a current driver, is required.",
  );
  await d.stop();

  // a card as nvidia-smi reports it, and the add-on folder as shipped
  fakeCard(d.home);
  const again = await d.start();
  await pressWhenReady(again, "Settings");
  await again.waitFor(`return (() => { ${gpuCard} })().includes("driver")`);
  assert.equal(
    await again.execute(gpuCard),
    "NVIDIA GeForce RTX 3060 · 12 GB · driver 581.42The GPU methods are not available for download yet.",
  );
});

test("the install confirmation names what the installer downloads on Linux, and no Python", async (t) => {
  const d = desktop(t);
  fakeCard(d.home);
  // the shipped catalogue, published: an address for the bundles and their checksums
  const lock = JSON.parse(fs.readFileSync(path.resolve("addon/bundles.lock.json"), "utf8"));
  lock.baseUrl = "https://bundles.example";
  for (const method of lock.methods) method.sha256 = "a".repeat(64);
  // a copy of the program beside that catalogue, with the real engine
  const engine = `#!/bin/sh\nexec "${path.join(buildDir, "engine", "larkspire-engine")}" "$@"\n`;
  const s = await d.start(programWithEngine(d.home, engine, { "bundles.lock.json": JSON.stringify(lock) }));
  await pressWhenReady(s, "Settings");
  await waitForButton(s, "Install…");
  // the first method's: Anti-DreamBooth, 1.5 MB of code, 3.2 GB of packages and 5.2 GB of weights
  await pressWhenReady(s, "Install…");
  const sentence = await s.waitFor(
    `return [...document.querySelectorAll("[data-slot=card] p")].find((p) => p.textContent.startsWith("Installing "))?.textContent`,
  );
  assert.equal(
    sentence,
    "Installing Anti-DreamBooth downloads 7.8 GB from the official sources (the method's code from Larkspire's download site, " +
      "packages from PyPI and from PyTorch's package index, weights from Hugging Face) and accepts the licences above. " +
      "The installation uses this computer's own Python 3 and downloads no Python.",
  );
});
