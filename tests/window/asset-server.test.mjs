// The real program's asset server against what another local process can send
// it: connections that never finish a request are closed, however many there
// are the program holds a bounded number of descriptors for them, the page's
// own media still load while they press on it, and a request with a malformed
// field line gets 400.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { execFileSync } from "node:child_process";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launch, makeHome, quit, removeHome } from "./lib/app.mjs";
import { setTimeout as sleep } from "node:timers/promises";

const guideVideo = path.join(fileURLToPath(import.meta.url), "../../../web/public/guide/vanish-original.mp4");

async function until(condition, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const value = await condition();
    if (value) return value;
    await sleep(50);
  }
  return condition();
}

// The program, its asset server's address and page-media path, and how many
// descriptors it holds open.
async function start(home, env) {
  const app = await launch(home, undefined, env);
  const [pid] = app.driver.programPids();
  const bases = await app.session.execute("return window.__LARKSPIRE__;");
  const media = new URL(bases.pageMediaBase);
  return {
    app,
    port: Number(media.port),
    host: media.host,
    mediaPath: media.pathname,
    pageMediaBase: bases.pageMediaBase,
    descriptors: () => fs.readdirSync(`/proc/${pid}/fd`).length,
  };
}

// A raw connection that sends `text` (possibly nothing) and remembers when the
// server closed it and what it answered.
function connect(port, text) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, "127.0.0.1");
    const held = { socket, answer: "", closed: false };
    socket.setEncoding("latin1");
    socket.on("data", (chunk) => (held.answer += chunk));
    socket.on("close", () => (held.closed = true));
    socket.on("error", () => {});
    socket.once("connect", () => {
      if (text) socket.write(text);
      resolve(held);
    });
    socket.once("error", reject);
  });
}

async function connectMany(port, count, text) {
  const all = [];
  for (let i = 0; i < count; i += 50) {
    all.push(...(await Promise.all(Array.from({ length: Math.min(50, count - i) }, () => connect(port, text)))));
    await sleep(20);
  }
  return all;
}

test("idle and half-sent connections are closed, and the program holds a bounded number of them", async (t) => {
  const home = makeHome();
  const server = await start(home, { LARKSPIRE_ASSET_IDLE_SECONDS: "2" });
  const held = [];
  try {
    const before = server.descriptors();
    const head = `GET ${server.mediaPath}guide/vanish-original.mp4 HTTP/1.1\r\nHost: ${server.host}\r\n`;
    const idle = await connectMany(server.port, 500);
    const halfSent = await connectMany(server.port, 500, head);
    held.push(...idle, ...halfSent);
    await sleep(300);
    const during = server.descriptors();
    t.diagnostic(`descriptors: ${before} before, ${during} with 1000 connections opened`);
    // however many a process opens, the program keeps well under its limits
    assert.ok(during - before < 300, `${before} descriptors before 1000 connections, ${during} with them`);

    // every one of them is closed by the server once it has waited long enough
    const closed = await until(() => held.every((h) => h.closed), 15000);
    const open = (list) => list.filter((h) => !h.closed).length;
    assert.ok(closed, `still open: ${open(idle)} idle, ${open(halfSent)} half-sent`);
    assert.equal(held.find((h) => h.answer)?.answer, undefined);
    assert.ok(server.descriptors() - before < 30, `${server.descriptors()} descriptors after, ${before} before`);

    // and it still serves
    const response = await fetch(server.pageMediaBase + "guide/vanish-original.mp4", { headers: { Range: "bytes=0-9" } });
    assert.equal(response.status, 206);
    assert.equal((await response.arrayBuffer()).byteLength, 10);
  } finally {
    for (const h of held) h.socket.destroy();
    await quit(server.app);
    removeHome(home);
  }
});

test("the page's own video plays while other connections fill the server", async () => {
  const home = makeHome();
  const server = await start(home);
  const held = [];
  try {
    held.push(...(await connectMany(server.port, 400)));
    await sleep(300);
    const waiting = held.filter((h) => !h.closed).length;
    const played = await server.app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const video = document.createElement("video");
       video.muted = true;
       video.src = arguments[0] + "guide/vanish-original.mp4";
       document.body.append(video);
       video.play().catch(() => {});
       const deadline = Date.now() + 30000;
       const check = () => {
         if (video.error) return done({ error: video.error.code });
         if (video.currentTime > 0.5) return done({ time: video.currentTime, duration: video.duration });
         if (Date.now() > deadline) return done({ error: "timeout", state: video.readyState });
         setTimeout(check, 100);
       };
       check();`,
      [server.pageMediaBase],
    );
    assert.ok(played.time > 0.5, JSON.stringify(played));
    const duration = Number(
      execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", guideVideo], { encoding: "utf8" }),
    );
    assert.ok(Math.abs(played.duration - duration) < 0.1, `${played.duration} s played, ${duration} s in the file`);
    // the server was at its cap: the waiting connections made room for the page's
    const left = held.filter((h) => !h.closed).length;
    assert.ok(waiting < 400 && left < waiting, `${waiting} of 400 were held open, ${left} after the page's video`);
  } finally {
    for (const h of held) h.socket.destroy();
    await quit(server.app);
    removeHome(home);
  }
});

test("a request with a malformed field line gets 400, on a new connection or a kept one", async () => {
  const home = makeHome();
  const server = await start(home);
  const held = [];
  try {
    const request = (...lines) =>
      [`GET ${server.mediaPath}guide/vanish-original.mp4 HTTP/1.1`, `Host: ${server.host}`, "Range: bytes=0-9", ...lines, "", ""].join("\r\n");
    const cases = [
      { lines: [], status: 206 },
      { lines: ["Host : other.example"], status: 400 },
      { lines: ["Host\t: other.example"], status: 400 },
      { lines: ["X-Any : value"], status: 400 },
      { lines: ["no colon at all"], status: 400 },
      { lines: ["X-Any: value", " folded onto it"], status: 400 },
      { lines: ["Content-Length: 5, 6"], status: 400 },
      { lines: ["Transfer-Encoding: chunked"], status: 400 },
    ];
    for (const { lines, status } of cases) {
      const h = await connect(server.port, request(...lines));
      held.push(h);
      await until(() => /\r\n\r\n/.test(h.answer), 5000);
      assert.equal(h.answer.slice(0, 12), `HTTP/1.1 ${status}`, `${JSON.stringify(lines)}: ${h.answer.slice(0, 40)}`);
      if (status === 400) assert.ok(await until(() => h.closed, 5000), `${JSON.stringify(lines)}: left open`);
    }
    // the second request on a kept connection is read as strictly as the first
    const kept = await connect(server.port, request());
    held.push(kept);
    await until(() => kept.answer.includes("\r\n\r\n") && kept.answer.split("\r\n\r\n")[1].length >= 10, 5000);
    kept.socket.write(request("Host : other.example"));
    await until(() => (kept.answer.match(/HTTP\/1\.1 /g) ?? []).length === 2, 5000);
    assert.deepEqual(kept.answer.match(/HTTP\/1\.1 \d+/g), ["HTTP/1.1 206", "HTTP/1.1 400"]);
  } finally {
    for (const h of held) h.socket.destroy();
    await quit(server.app);
    removeHome(home);
  }
});
