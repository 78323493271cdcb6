// Protect jobs in the real window, against a scripted engine beside a copy of
// the program: channel messages before the answer, and the engine ending with
// the program. The program's own working folders (jobs, the add-on scratch
// folder) found as links to a folder of the user's.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { buildDir, identifier, invoke, launch, makeHome, programWithEngine, quit, removeHome } from "./lib/app.mjs";
import { alive, launchDuringInstallation } from "./lib/installation.mjs";
import { setTimeout as sleep } from "node:timers/promises";


// Runs protect from the page; resolves {messages, answer} where `messages` are
// the channel messages seen when the answer arrived.
const protectFromPage = `
  const done = arguments[arguments.length - 1];
  const { invoke, Channel } = window.__LARKSPIRE_BRIDGE__;
  const seen = [];
  const channel = new Channel((m) => seen.push(m));
  const settings = arguments.length > 3 ? arguments[2] : { methods: ["glaze"], format: "lossless", intensity: 0.05, target: "" };
  invoke("protect", { job: crypto.randomUUID(), input: arguments[0], jobSettings: settings,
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
printf '%s\\n' '{"event":"note","text":"it'"'"'s \\"quoted\\" \\\\ back\\u2028slash \\u00fc </script>"}'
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
    assert.equal(r.messages.length, 1002);
    r.messages.slice(0, 1000).forEach((m, i) => assert.equal(m.n, i));
    // quotes, backslashes and line separators arrive as the engine wrote them
    assert.equal(r.messages[1000].text, 'it\'s "quoted" \\ back\u2028slash \u00fc </script>');
    assert.equal(r.messages[1001].event, "done");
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
    // the next start clears the job folder that the interrupted job left
    await quit(app);
    const again = await launch(home, binary);
    await quit(again);
    assert.deepEqual(fs.readdirSync(path.join(home, ".cache", identifier)).includes("jobs"), false);
  } finally {
    await quit(app);
    removeHome(home);
  }
});

test("a picture is probed and protected end to end by the real engine", async () => {
  const home = makeHome();
  const input = path.join(home, "Documents", "holiday photo.png");
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1", input]);
  const app = await launch(home);
  try {
    const probed = await invoke(app.session, "probe", { paths: [input] });
    assert.equal(probed.ok, true, probed.error);
    assert.equal(probed.value[0].type, "image");
    assert.equal(probed.value[0].width, 160);

    const outDir = path.join(home, "Documents", "Larkspire");
    const r = await app.session.executeAsync(protectFromPage, [input, outDir]);
    assert.equal(r.ok, true, r.error);
    assert.equal(r.value.output, path.join(outDir, "holiday photo-protected.png"));
    assert.ok(fs.statSync(r.value.output).size > 0);
    assert.equal(r.value.thumb, path.join(home, ".cache", identifier, "thumbs", `${r.value.thumb.split("/").pop()}`));
    const done = r.messages.find((m) => m.event === "done");
    assert.ok(done && typeof done.metrics["PSNR (dB)"] === "number");
    assert.ok(r.messages.some((m) => m.event === "progress"));
    // the saved file and its thumbnail are now shown by the asset server
    const shown = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const load = (p) => new Promise((resolve) => { const i = new Image(); i.onload = () => resolve(i.naturalWidth); i.onerror = () => resolve(0); i.src = window.__LARKSPIRE_BRIDGE__.asset_url(p); });
       Promise.all([load(arguments[0]), load(arguments[1])]).then(done);`,
      [r.value.output, r.value.thumb],
    );
    assert.deepEqual(shown, [160, 160]);
    assert.deepEqual(fs.readdirSync(path.join(home, ".cache", identifier, "jobs")), []);
  } finally {
    await quit(app);
    removeHome(home);
  }
});

// Every path below `root`, links not followed, with the text of each file.
function treeOf(root) {
  const out = {};
  for (const entry of fs.readdirSync(root, { recursive: true }).sort()) {
    const stat = fs.lstatSync(path.join(root, entry));
    out[entry] = stat.isFile() ? fs.readFileSync(path.join(root, entry), "utf8") : stat.isDirectory() ? "folder" : "other";
  }
  return out;
}

// A folder of the user's behind the link, with a name of the kind the program
// gives its own folders among its others.
function preciousFolder(home, names) {
  const precious = path.join(home, "Documents", "precious");
  for (const name of names) {
    fs.mkdirSync(path.join(precious, name), { recursive: true });
    fs.writeFileSync(path.join(precious, name, "photo.txt"), `the photo in ${name}`);
  }
  return { precious, before: treeOf(precious) };
}

test("a jobs folder that is a link to a folder of the user's is moved aside at start; a job leaves that folder whole", async () => {
  const home = makeHome();
  const { precious, before } = preciousFolder(home, ["album1", "album2", "0b1c2d3e-4f50-4172-8394-a5b6c7d8e9f0"]);
  const cache = path.join(home, ".cache", identifier);
  fs.mkdirSync(cache, { recursive: true });
  fs.symlinkSync(precious, path.join(cache, "jobs"));
  const input = path.join(home, "Documents", "photo.png");
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1", input]);
  const app = await launch(home);
  try {
    const r = await app.session.executeAsync(protectFromPage, [input, path.join(home, "Documents", "Larkspire")]);
    assert.equal(r.ok, true, r.error);
    assert.deepEqual(treeOf(precious), before);
    assert.equal(fs.readlinkSync(path.join(cache, "jobs.moved-aside")), precious);
    assert.ok(fs.lstatSync(path.join(cache, "jobs")).isDirectory());
    assert.deepEqual(fs.readdirSync(path.join(cache, "jobs")), []);
  } finally {
    await quit(app);
    removeHome(home);
  }
});

test("an add-on scratch folder that is a link to a folder of the user's is moved aside before the real installer runs", async () => {
  const home = makeHome();
  const { precious, before } = preciousFolder(home, ["album", "install-mist.a1B2c3"]);
  const data = path.join(home, ".local", "share", "Larkspire", "a");
  fs.mkdirSync(data, { recursive: true });
  fs.symlinkSync(precious, path.join(data, "c"));
  // The shipped installer; nothing listens on port 1, so it stops at the download.
  const binary = programWithEngine(home, "#!/bin/sh\nexit 0\n", {
    "bundles.lock.json": JSON.stringify({
      baseUrl: "https://127.0.0.1:1",
      methods: [{ id: "mist", name: "Mist", bundle: "mist-0.1.0.zip", sha256: "a".repeat(64) }],
    }),
    "install.sh": fs.readFileSync(path.join(buildDir, "addon", "install.sh")),
  });
  const app = await launch(home, binary);
  try {
    const r = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const { invoke, Channel } = window.__LARKSPIRE_BRIDGE__;
       invoke("addon_install", { method: "mist", onEvent: new Channel(() => {}) })
         .then(() => done({ ok: true }), (error) => done({ ok: false, error: String(error) }));`,
    );
    assert.equal(r.ok, false);
    assert.match(r.error, /could not download the method's code/);
    assert.deepEqual(treeOf(precious), before);
    assert.equal(fs.readlinkSync(path.join(data, "c.moved-aside")), precious);
    assert.ok(fs.lstatSync(path.join(data, "c")).isDirectory());
    assert.deepEqual(fs.readdirSync(path.join(data, "c")), []);
  } finally {
    await quit(app);
    removeHome(home);
  }
});

test("closing the window during an add-on installation ends the installer's whole process tree", async () => {
  const home = makeHome();
  const { app, installer, helper } = await launchDuringInstallation(home);
  try {
    assert.ok(alive(installer) && alive(helper));
    await app.session.req("DELETE", "/window").catch(() => {});
    for (let i = 0; i < 30 && (alive(installer) || alive(helper)); i++) await sleep(100);
    assert.equal(alive(installer), false, "the installer still runs");
    assert.equal(alive(helper), false, "the installer's helper still runs");
  } finally {
    await quit(app);
    removeHome(home);
  }
});
