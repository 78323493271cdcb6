// What the page itself keeps after a queue: the built page in Debian's
// Chromium, where a forced garbage collection gives the live JavaScript heap
// (WebKitGTK's web process can only be measured from outside, where its
// allocator keeps freed memory). A scripted bridge answers at once; 1,000
// pictures are dropped, protected, cleared and protected again.
// Goal: nothing kept per finished row beyond its history record.

import fs from "node:fs";
import http from "node:http";
import path from "node:path";

const files = Number(process.env.FILES || 1000);
const root = path.resolve(process.env.LARKSPIRE_BUILD_DIR || "build", "dist-desktop");
const { chromium } = await import(path.resolve("web/node_modules/playwright-core/index.mjs"));

const server = http.createServer((req, res) => {
  const file = path.join(root, path.normalize(decodeURIComponent(new URL(req.url, "http://localhost").pathname)));
  if (!file.startsWith(root) || !fs.existsSync(file) || !fs.statSync(file).isFile()) return res.writeHead(404).end();
  const type = { ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" }[path.extname(file)] ?? "text/html";
  res.writeHead(200, { "content-type": type });
  fs.createReadStream(file).pipe(res);
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));

// The backend as the page meets it: every probe finds a picture, every job
// streams a progress and a done line before its answer.
function bridge() {
  let next = 1;
  const listeners = {};
  const sent = {};
  const send = (channel, message) => {
    sent[channel] ??= 0;
    window.__larkspire_ipc.deliver([[channel, sent[channel]++, message]]);
  };
  const channel = (marker) => Number(String(marker).split(":")[1]);
  window.__drop = (paths) =>
    send(listeners["larkspire://drag-drop"], { event: "larkspire://drag-drop", id: 0, payload: { paths, position: { x: 0, y: 0 } } });
  const answer = ({ cmd, args }, counts) => {
    if (cmd === "app_info") return { version: "0.1.0", methods: ["glaze", "nightshade", "harmony", "vanish"], os: "linux" };
    if (cmd === "probe") return args.paths.map(() => ({ type: "image", ext: "png", size: 4096, width: 64, height: 48 }));
    if (cmd === "plugin:event|listen") {
      listeners[args.event] = channel(args.handler);
      return next++;
    }
    if (cmd === "plugin:path|resolve_directory") return "/home/u/Documents";
    if (cmd === "plugin:path|join") return args.paths.join("/");
    if (cmd === "protect") {
      const id = channel(args.onEvent);
      send(id, { event: "progress", progress: 50, message: "Cloaking" });
      send(id, { event: "done", output: "protected.png", metrics: { "PSNR (dB)": 40 }, warnings: [] });
      counts[id] = 2;
      return { output: args.input.replace(/\.png$/, "-protected.png"), thumb: null };
    }
    return null;
  };
  window.__LARKSPIRE__ = { assetBase: location.origin + "/files/" };
  window.webkit = {
    messageHandlers: {
      larkspire: {
        postMessage: async (text) => {
          const counts = {};
          const value = answer(JSON.parse(text), counts);
          return JSON.stringify({ ok: true, value, channels: counts });
        },
      },
    },
  };
}

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
});
try {
  const page = await browser.newPage();
  await page.addInitScript(bridge);
  await page.goto(`http://127.0.0.1:${server.address().port}/desktop.html`);
  await page.getByRole("tab").first().waitFor();
  const cdp = await page.context().newCDPSession(page);
  const live = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    await cdp.send("HeapProfiler.collectGarbage");
    const { usedSize } = await cdp.send("Runtime.getHeapUsage");
    const { nodes } = await cdp.send("Memory.getDOMCounters");
    return { mib: usedSize / 1048576, nodes };
  };
  const round = async (folder, historyAfter) => {
    await page.evaluate((paths) => window.__drop(paths), Array.from({ length: files }, (_, i) => `/home/u/${folder}/p${i}.png`));
    await page.getByRole("button", { name: `Protect ${files} files` }).click();
    await page.locator("[data-slot=sheet-content]").getByRole("button", { name: `Protect ${files} files` }).click();
    await page.waitForFunction((label) => [...document.querySelectorAll("[role=tab]")].some((t) => t.textContent === label), `History (${historyAfter})`, {
      timeout: 600000,
    });
  };

  const before = await live();
  await round("a", files);
  const first = await live();
  await page.getByRole("button", { name: "Clear finished" }).click();
  await round("b", 2 * files);
  const second = await live();
  const line = (label, m) => console.log(`${label.padEnd(36)}${m.mib.toFixed(1)} MiB live heap, ${m.nodes} DOM nodes`);
  line("before", before);
  line(`after ${files} jobs`, first);
  line(`after ${files} more jobs`, second);
  console.log(`kept per job in the second round: ${(((second.mib - first.mib) * 1024) / files).toFixed(2)} KiB (its history record)`);
} finally {
  await browser.close();
  server.close();
}
