// The asset server under load, measured in the real program and printed as
// figures and ratios: how long a page round trip takes while the server is busy
// (500 plain downloads of a 20 MB file; three clients that ask for 100
// overlapping ranges of it and never read), how much memory the program holds
// meanwhile, and how many bytes one small request of overlapping ranges makes
// the server send.

import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { identifier, launch, makeHome, quit, removeHome } from "../tests/window/lib/app.mjs";
import { median, pssKb, sleep } from "./lib/processes.mjs";

const size = 20 * 1024 * 1024;

// A page round trip (a shell command answered by the backend), in ms: the
// median of five batches, each timed whole (the page's clock is coarse).
async function roundTrip(session, n = 40) {
  const batches = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     (async () => { const t = [];
       for (let b = 0; b < 5; b++) { const t0 = performance.now();
         for (let i = 0; i < arguments[0]; i++) await window.__LARKSPIRE_BRIDGE__.invoke("plugin:app|version", {});
         t.push((performance.now() - t0) / arguments[0]); }
       return t; })().then(done);`,
    [n],
  );
  return median(batches);
}

// A raw request; `read` false leaves the answer unread.
function request(port, target, host, extra, read) {
  const socket = net.connect(port, "127.0.0.1");
  let bytes = 0;
  const finished = new Promise((resolve) => {
    socket.on("data", (d) => (bytes += d.length));
    socket.on("close", () => resolve(bytes));
    socket.on("error", () => resolve(bytes));
  });
  socket.write(`GET ${target} HTTP/1.1\r\nHost: ${host}\r\n${extra}Connection: close\r\n\r\n`);
  if (!read) socket.pause();
  return { socket, finished };
}

const home = makeHome();
const app = await launch(home);
try {
  const cache = path.join(home, ".cache", identifier);
  fs.mkdirSync(cache, { recursive: true });
  const file = path.join(cache, "bench.bin");
  fs.writeFileSync(file, Buffer.alloc(size, 7));
  const base = await app.session.execute("return window.__LARKSPIRE__.assetBase;");
  const url = new URL(base);
  const port = Number(url.port);
  const host = url.host;
  const target = url.pathname + file.slice(1);
  const [program] = app.driver.programPids();
  const overlapping = `Range: bytes=${Array(100).fill("0-").join(",")}\r\n`;

  await sleep(1000);
  const rest = { rt: await roundTrip(app.session), pss: pssKb(program) };

  const sent = await request(port, target, host, overlapping, true).finished;

  const downloads = Array.from({ length: 500 }, () => request(port, target, host, "", true));
  await sleep(300);
  const busy = { rt: await roundTrip(app.session), pss: pssKb(program) };
  await Promise.all(downloads.map((d) => d.finished));

  const idle = Array.from({ length: 3 }, () => request(port, target, host, overlapping, false));
  await sleep(2000);
  const stalled = { rt: await roundTrip(app.session), pss: pssKb(program) };
  for (const c of idle) c.socket.destroy();

  const row = (label, value, unit, ratio, goal) =>
    console.log(`${label.padEnd(56)} ${String(value).padStart(9)} ${unit.padEnd(4)} ratio ${ratio.toFixed(2)}  (${goal})`);
  row("page round trip at rest (median)", rest.rt.toFixed(2), "ms", 1, "the reference");
  row("page round trip during 500 downloads of 20 MB", busy.rt.toFixed(2), "ms", busy.rt / rest.rt, "goal: within a few times rest");
  row("page round trip with 3 clients of 100 ranges not reading", stalled.rt.toFixed(2), "ms", stalled.rt / rest.rt, "goal: within a few times rest");
  row("program memory during 500 downloads (PSS)", (busy.pss / 1024).toFixed(1), "MiB", busy.pss / rest.pss, "against rest");
  row("program memory with 3 clients not reading (PSS)", (stalled.pss / 1024).toFixed(1), "MiB", stalled.pss / rest.pss, "against rest");
  row("bytes sent for one request of 100 overlapping ranges", (sent / 1048576).toFixed(1), "MiB", sent / size, "goal: 1x the file");
} finally {
  await quit(app);
  removeHome(home);
}
