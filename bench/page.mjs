// Page benchmarks, printed as figures and ratios (not a test):
//  1. launch to an interactive Protect tab (the frame that first shows the drop
//     zone, app_info answered by the real engine) against a bare WebKitGTK window
//     showing a static page (the frame that first shows it, its bridge answered);
//     goal within 1.3x;
//  2. 1,000 pictures added in one drop: time until every row is ready;
//  3. the longest frame while the 1,000 rows show and a running job streams
//     progress: the real engine protecting a 720p video at its full rate, and a
//     scripted engine printing 1,000 lines a second; goal: none over 50 ms;
//  4. the web process's memory after the 1,000-file queue has run against
//     before it; goal within 1.1x; then after each further round of the same
//     pictures, to tell a high-water mark from growth per job.

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Driver } from "../tests/window/lib/webdriver.mjs";
import { children, command, median, pssKb, sleep, startedAtMs, tree } from "./lib/processes.mjs";
import { appEnv, buildDir, makeHome, programWithEngine, removeHome } from "../tests/window/lib/app.mjs";

const runs = Number(process.env.RUNS || 5);
const files = Number(process.env.FILES || 1000);
const rounds = Number(process.env.ROUNDS || 4); // queues of the same pictures, one after another
const fastLines = 5000; // at 1,000 a second
async function open(binary, env, ready) {
  const driver = await Driver.start(env);
  const s = await driver.newSession(binary, ["--automation"]);
  await s.setScriptTimeout(600000);
  await s.waitFor(ready, { timeout: 60000 });
  return { driver, s, pid: children(driver.proc.pid)[0] };
}
async function close({ driver, s }) {
  try {
    await s.close();
  } catch {}
  await driver.stop();
}

const home = makeHome();
try {
  // The real engine answers --info and --probe and protects the video; the
  // second job prints progress lines at 1,000 a second; the others end at once.
  const engine = path.join(buildDir, "engine", "larkspire-engine");
  const binary = programWithEngine(
    home,
    `#!/bin/sh
case "$1" in --info|--probe|--self-test) exec "${engine}" "$@";; esac
out=""; input=""
for a in "$@"; do [ "$prev" = --out ] && out="$a"; [ "$prev" = --input ] && input="$a"; prev="$a"; done
case "$input" in
  *.mp4) exec "${engine}" "$@";;
  *p0001.png) python3 -c 'import sys, time
for i in range(${fastLines}):
    sys.stdout.write("{\\"event\\":\\"progress\\",\\"progress\\":%d,\\"message\\":\\"Cloaking part %d\\"}\\n" % (i * 100 // ${fastLines}, i)); sys.stdout.flush(); time.sleep(0.001)';;
  *) echo '{"event":"progress","progress":50,"message":"half"}';;
esac
printf x > "$out/protected.png"
echo '{"event":"done","output":"protected.png","metrics":{"PSNR (dB)":40},"warnings":[]}'
`,
  );
  const env = appEnv(home);
  if (!fs.existsSync("/dev/dri")) env.WEBKIT_DISABLE_DMABUF_RENDERER = "1"; // as the program chooses for itself

  // 1. launch, the two programs taking turns
  const ours = [];
  const bare = [];
  for (let i = 0; i < runs; i++) {
    let app = await open(binary, env, "return performance.getEntriesByName('larkspire:interactive').length > 0");
    ours.push((await app.s.execute("return performance.timeOrigin + performance.getEntriesByName('larkspire:interactive')[0].startTime")) - startedAtMs(app.pid));
    await close(app);
    app = await open(path.join(buildDir, "bench", "bare_webview"), env, "return !!(window.bare && window.bare.drawnAt)");
    bare.push((await app.s.execute("return window.bare.drawnAt")) - startedAtMs(app.pid));
    await close(app);
  }

  // 2–4 in one session
  const pictures = path.join(home, "Pictures");
  fs.mkdirSync(pictures);
  const video = path.join(pictures, "v0000.mp4");
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=10",
    "-f", "lavfi", "-i", "sine=duration=10", "-c:v", "libx264", "-preset", "fast", "-pix_fmt", "yuv420p", "-c:a", "aac", video]);
  const first = path.join(pictures, "p0001.png");
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1", first]);
  const paths = [video, first];
  for (let i = 2; i < files; i++) {
    const p = path.join(pictures, `p${String(i).padStart(4, "0")}.png`);
    fs.copyFileSync(first, p);
    paths.push(p);
  }
  const app = await open(binary, env, "return performance.getEntriesByName('larkspire:interactive').length > 0");
  const webProcess = () => tree(app.pid).find((pid) => command(pid).includes("WebKitWebProcess"));
  const dropped = await app.s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const t0 = performance.now();
     // far rows are not drawn: the Protect button counts the ready ones
     const label = "Protect " + arguments[1] + " files";
     const check = () => {
       if ([...document.querySelectorAll("button")].some((b) => b.textContent === label)) done(performance.now() - t0);
       else setTimeout(check, 5);
     };
     window.__LARKSPIRE_BRIDGE__.invoke("plugin:event|emit", { event: "larkspire://drag-drop", payload: { paths: arguments[0], position: { x: 0, y: 0 } } });
     check();`,
    [paths, files],
  );
  await sleep(3000);
  const before = pssKb(webProcess());

  // Frame gaps while row `index` runs; the first call also starts the queue.
  const framesWhile = (index, start) =>
    app.s.executeAsync(
      `const done = arguments[arguments.length - 1];
       const index = arguments[0];
       const pill = () => document.querySelectorAll("section[aria-label=Files] [data-status]")[index];
       const gaps = [];
       let last = performance.now(), lines = 0;
       const tick = (now) => {
         const status = pill().dataset.status;
         if (status === "running") { gaps.push(now - last); lines++; }
         last = now;
         if (status === "done" || status === "failed") {
           gaps.sort((a, b) => a - b);
           return done({ status, frames: gaps.length, longest: gaps.at(-1), median: gaps[gaps.length >> 1] });
         }
         requestAnimationFrame(tick);
       };
       requestAnimationFrame(tick);
       if (arguments[1]) {
         [...document.querySelectorAll("button")].find((b) => /^Protect \\d+ files?$/.test(b.textContent)).click();
         const press = () => {
           const go = [...document.querySelectorAll("[data-slot=sheet-content] button")].find((b) => /^Protect \\d+ files$/.test(b.textContent));
           if (go) go.click(); else setTimeout(press, 20);
         };
         press();
       }`,
      [index, start],
    );
  const realEngine = await framesWhile(0, true);
  const fastEngine = await framesWhile(1, false);
  // every job leaves a history record; the History tab counts them
  const untilHistory = (count) =>
    app.s.executeAsync(
      `const done = arguments[arguments.length - 1];
       const t0 = performance.now();
       const label = "History (" + arguments[0] + ")";
       const check = () => {
         if ([...document.querySelectorAll("[role=tab]")].some((t) => t.textContent === label)) done(performance.now() - t0);
         else setTimeout(check, 50);
       };
       check();`,
      [count],
    );
  const queued = await untilHistory(files);
  await sleep(5000);
  const after = pssKb(webProcess());

  // More rounds of the same pictures: what a queue leaves behind per job shows
  // as growth from round to round.
  const later = [];
  for (let round = 2; round <= rounds; round++) {
    await app.s.executeAsync(
      `const done = arguments[arguments.length - 1];
       [...document.querySelectorAll("button")].find((b) => b.textContent === "Clear finished").click();
       window.__LARKSPIRE_BRIDGE__.invoke("plugin:event|emit", { event: "larkspire://drag-drop", payload: { paths: arguments[0], position: { x: 0, y: 0 } } });
       const label = "Protect " + arguments[0].length + " files";
       const go = () => {
         const open = [...document.querySelectorAll("button")].find((b) => b.textContent === label);
         const sheet = [...document.querySelectorAll("[data-slot=sheet-content] button")].find((b) => /^Protect \\d+ files$/.test(b.textContent));
         if (sheet) return (sheet.click(), done(true));
         if (open) open.click();
         setTimeout(go, 20);
       };
       go();`,
      [paths.slice(2)],
    );
    await untilHistory(files + (round - 1) * (files - 2));
    await sleep(5000);
    later.push(pssKb(webProcess()));
  }
  await close(app);

  const ratio = (a, b) => (a / b).toFixed(2);
  console.log(`launch to interactive Protect tab    Larkspire ${median(ours).toFixed(0)} ms, bare window ${median(bare).toFixed(0)} ms: ratio ${ratio(median(ours), median(bare))} (goal: within 1.3x; medians of ${runs})`);
  console.log(`${files} pictures dropped, all ready     ${dropped.toFixed(0)} ms`);
  const frameLine = (label, f) =>
    console.log(`${label.padEnd(37)}${f.frames} frames, median ${f.median.toFixed(1)} ms, longest ${f.longest.toFixed(1)} ms (${f.status}; goal: none over 50 ms)`);
  frameLine(`frames beside ${files} rows, real engine`, realEngine);
  frameLine(`frames beside ${files} rows, 1,000 lines/s`, fastEngine);
  console.log(`the rest of the queue (${files - 2} jobs)   ${(queued / 1000).toFixed(1)} s`);
  console.log(`web process memory (PSS)             before the queue ${(before / 1024).toFixed(1)} MiB, after ${(after / 1024).toFixed(1)} MiB: ratio ${ratio(after, before)} (goal: within 1.1x)`);
  later.forEach((pss, i) =>
    console.log(`                                     after round ${i + 2} of ${files - 2} more jobs ${(pss / 1024).toFixed(1)} MiB: ratio ${ratio(pss, after)} to the first`));
} finally {
  removeHome(home);
}
