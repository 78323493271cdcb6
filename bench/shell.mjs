// Shell benchmarks: the program against a bare WebKitGTK window, measured in
// one run on this machine, printed as figures and ratios.
//   start to first bridge answer, bridge round trips per second,
//   channel messages per second reaching the page, resident memory at rest.

import fs from "node:fs";
import path from "node:path";
import { Driver } from "../tests/window/lib/webdriver.mjs";
import { children, median, pssKb, sleep, startedAtMs, tree } from "./lib/processes.mjs";
import { appEnv, buildDir, makeHome, programWithEngine, removeHome } from "../tests/window/lib/app.mjs";

const runs = Number(process.env.RUNS || 5);
const roundTrips = 3000;
const messages = 100000;
async function session(binary, env, ready) {
  const driver = await Driver.start(env);
  const s = await driver.newSession(binary, ["--automation"]);
  await s.setScriptTimeout(300000);
  await s.waitFor(ready, { timeout: 60000 });
  const pid = children(driver.proc.pid)[0];
  return { driver, s, pid };
}
async function end({ driver, s }) {
  try { await s.close(); } catch {}
  await driver.stop();
}

const ours = {
  name: "Larkspire",
  ready: "return !!(window.__LARKSPIRE_BRIDGE__ && performance.getEntriesByName('larkspire:first-answer').length)",
  firstAnswer: "const m = performance.getEntriesByName('larkspire:first-answer')[0]; return performance.timeOrigin + m.startTime;",
  roundTrips: `const done = arguments[arguments.length - 1]; const n = arguments[0];
    (async () => { const t0 = performance.now();
      for (let i = 0; i < n; i++) await window.__LARKSPIRE_BRIDGE__.invoke("plugin:app|version", {});
      return n / ((performance.now() - t0) / 1000); })().then(done, (e) => done(String(e)));`,
  flood: `const done = arguments[arguments.length - 1]; const n = arguments[0];
    const { invoke, Channel } = window.__LARKSPIRE_BRIDGE__;
    let next = 0, inOrder = true;
    const channel = new Channel();
    channel.onmessage = (m) => { if (m.event === "progress" && m.progress !== next % 100) inOrder = false; if (m.event === "progress") next++; };
    const t0 = performance.now();
    invoke("protect", { job: crypto.randomUUID(), input: arguments[1], jobSettings: {}, outDir: arguments[2], onEvent: channel })
      .then(() => done({ perSecond: n / ((performance.now() - t0) / 1000), inOrder: inOrder && next === n }),
            (e) => done({ error: String(e), received: next }));`,
};
const bare = {
  name: "bare window",
  ready: "return !!(window.bare && window.bare.firstAnswerAt)",
  firstAnswer: "return window.bare.firstAnswerAt;",
  roundTrips: `const done = arguments[arguments.length - 1]; window.bare.roundTrips(arguments[0]).then(done);`,
  flood: `const done = arguments[arguments.length - 1]; window.bare.flood(arguments[0]).then(done);`,
};

// One start: the time to the first bridge answer. With `full`, also memory at
// rest, round trips and channel messages.
async function measureOnce(kind, binary, env, extra, full) {
  const app = await session(binary, env, kind.ready);
  const result = { startup: (await app.s.execute(kind.firstAnswer)) - startedAtMs(app.pid) };
  if (full) {
    await sleep(3000);
    result.memory = tree(app.pid).reduce((sum, pid) => sum + pssKb(pid), 0);
    result.rt = await app.s.executeAsync(kind.roundTrips, [roundTrips]);
    result.flood = await app.s.executeAsync(kind.flood, [messages, ...extra]);
  }
  await end(app);
  return result;
}

// The two programs take turns, so a busy moment of this shared machine weighs
// on both alike; each figure is the median of its runs.
async function measureBoth(a, b) {
  const results = [[], []];
  for (let i = 0; i < runs; i++)
    for (const [k, side] of [a, b].entries())
      results[k].push(await measureOnce(side.kind, side.binary, side.env, side.extra || [], i < 3));
  return results.map((rs) => {
    const full = rs.filter((r) => r.rt !== undefined);
    const floods = full.map((r) => r.flood);
    return {
      startup: median(rs.map((r) => r.startup)),
      memory: median(full.map((r) => r.memory)),
      rt: median(full.map((r) => r.rt)),
      flood: floods.find((f) => f.error) || { perSecond: median(floods.map((f) => f.perSecond)), inOrder: floods.every((f) => f.inOrder) },
    };
  });
}

const home = makeHome();
try {
  // The program runs beside a fake engine that prints the benchmark's lines at
  // once; the real engine answers --info, so the first answer is the usual one.
  const engine = path.join(buildDir, "engine", "larkspire-engine");
  const lines = path.join(home, "lines.jsonl");
  let text = "";
  for (let i = 0; i < messages; i++) text += `{"event":"progress","progress":${i % 100},"message":"working"}\n`;
  fs.writeFileSync(lines, text);
  const binary = programWithEngine(home, `#!/bin/sh
[ "$1" = --info ] && exec "${engine}" "$@"
out=""; while [ $# -gt 0 ]; do [ "$1" = --out ] && out="$2"; shift; done
cat "${lines}"
printf x > "$out/protected.png"
echo '{"event":"done","output":"protected.png","metrics":{},"warnings":[]}'
`);
  const input = path.join(home, "input.png");
  fs.writeFileSync(input, "x");
  const outDir = path.join(home, "Documents", "out");

  // Both web views render the same way: the program turns WebKit's DMA-BUF
  // renderer off for itself where the machine has no GPU render node.
  const env = appEnv(home);
  if (!fs.existsSync("/dev/dri")) env.WEBKIT_DISABLE_DMABUF_RENDERER = "1";
  const [a, b] = await measureBoth(
    { kind: ours, binary, env, extra: [input, outDir] },
    { kind: bare, binary: path.join(buildDir, "bench", "bare_webview"), env },
  );
  const row = (label, x, y, unit, goal) =>
    console.log(`${label.padEnd(34)} ${String(x).padStart(10)} ${String(y).padStart(10)} ${unit.padEnd(6)} ratio ${(x / y).toFixed(2)}  (${goal})`);
  console.log(`${"".padEnd(34)} ${"Larkspire".padStart(10)} ${"bare".padStart(10)}`);
  row("start to first bridge answer", a.startup.toFixed(0), b.startup.toFixed(0), "ms", "goal: within 1.25x");
  row("bridge round trips", a.rt.toFixed(0), b.rt.toFixed(0), "/s", "goal: at least 0.8x");
  if (a.flood.error) console.log(`channel messages: failed: ${a.flood.error} (${a.flood.received} received)`);
  else row("channel messages reaching the page", a.flood.perSecond.toFixed(0), b.flood.perSecond.toFixed(0), "/s", `goal: at least 0.5x; in order: ${a.flood.inOrder}`);
  row("memory at rest (PSS, all processes)", (a.memory / 1024).toFixed(1), (b.memory / 1024).toFixed(1), "MiB", "goal: within 1.2x");
} finally {
  removeHome(home);
}
