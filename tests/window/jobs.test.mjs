// Protect jobs in the real window, against a scripted engine beside a copy of
// the program: channel messages before the answer, and the engine ending with
// the program.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { launch, makeHome, programWithEngine, quit, removeHome } from "./lib/app.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// Runs protect from the page; resolves {messages, answer} where `messages` are
// the channel messages seen when the answer arrived.
const protectFromPage = `
  const done = arguments[arguments.length - 1];
  const { invoke, Channel } = window.__LARKSPIRE_BRIDGE__;
  const seen = [];
  const channel = new Channel((m) => seen.push(m));
  invoke("protect", { job: crypto.randomUUID(), input: arguments[0], jobSettings: { methods: ["glaze"] },
                      outDir: arguments[1], onEvent: channel })
    .then((value) => done({ ok: true, value, messages: seen.slice() }),
          (error) => done({ ok: false, error: String(error), messages: seen.slice() }));`;

test("1,000 channel messages arrive in order, all before the answer", async () => {
  const home = makeHome();
  const binary = programWithEngine(
    home,
    `#!/bin/sh
out=""; while [ $# -gt 0 ]; do [ "$1" = --out ] && out="$2"; shift; done
i=0
while [ $i -lt 1000 ]; do echo "{\\"event\\":\\"progress\\",\\"progress\\":$((i / 10)),\\"n\\":$i}"; i=$((i + 1)); done
printf 'protected' > "$out/protected.png"
echo '{"event":"done","output":"protected.png","metrics":{"PSNR (dB)":40},"warnings":[]}'
`,
  );
  const input = path.join(home, "Documents", "photo.png");
  fs.writeFileSync(input, "original");
  const app = await launch(home, binary);
  try {
    const outDir = path.join(home, "Documents", "Larkspire");
    const r = await app.session.executeAsync(protectFromPage, [input, outDir]);
    assert.equal(r.ok, true, r.error);
    assert.equal(r.value.output, path.join(outDir, "photo-protected.png"));
    assert.equal(r.messages.length, 1001);
    r.messages.slice(0, 1000).forEach((m, i) => assert.equal(m.n, i));
    assert.equal(r.messages[1000].event, "done");
    assert.equal(fs.readFileSync(r.value.output, "utf8"), "protected");
  } finally {
    await quit(app);
    removeHome(home);
  }
});

test("closing the window during a job ends the engine at once", async () => {
  const home = makeHome();
  const pidFile = path.join(home, "engine.pid");
  const binary = programWithEngine(
    home,
    `#!/bin/sh
[ "$1" = --info ] && { echo '{"event":"info","methods":["glaze"]}'; exit 0; }
echo $$ > "${pidFile}.tmp" && mv "${pidFile}.tmp" "${pidFile}"
echo '{"event":"progress","progress":1}'
exec sleep 600
`,
  );
  const input = path.join(home, "Documents", "photo.png");
  fs.writeFileSync(input, "original");
  const app = await launch(home, binary);
  try {
    await app.session.execute(
      `window.__LARKSPIRE_BRIDGE__.invoke("protect", { job: crypto.randomUUID(), input: arguments[0],
         jobSettings: {}, outDir: arguments[1], onEvent: new window.__LARKSPIRE_BRIDGE__.Channel() }).catch(() => {});
       return true;`,
      [input, path.join(home, "Documents", "out")],
    );
    for (let i = 0; i < 100 && !fs.existsSync(pidFile); i++) await sleep(100);
    const pid = Number(fs.readFileSync(pidFile, "utf8"));
    assert.ok(alive(pid));
    const [program] = app.driver.programPids();
    await app.session.req("DELETE", "/window").catch(() => {});
    for (let i = 0; i < 30 && (alive(pid) || alive(program)); i++) await sleep(100);
    assert.equal(alive(pid), false, "the engine still runs");
  } finally {
    await quit(app);
    removeHome(home);
  }
});
