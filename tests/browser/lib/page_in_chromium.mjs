// The built page in Debian's Chromium, for pointer input the web view's driver
// cannot make (several touch points at once). The page comes from the build's
// dist-desktop over a loopback HTTP server; a scripted bridge stands in for the
// backend, and local files are served under /files/ as the asset server would.

import fs from "node:fs";
import http from "node:http";
import path from "node:path";

const root = path.resolve(process.env.LARKSPIRE_BUILD_DIR || "build", "dist-desktop");
const { chromium } = await import(path.resolve("web/node_modules/playwright-core/index.mjs"));

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png", ".mp4": "video/mp4", ".json": "application/json" };

function serve() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://localhost");
    const local = url.pathname.startsWith("/files/");
    const file = local ? decodeURIComponent(url.pathname.slice("/files".length)) : path.join(root, path.normalize(decodeURIComponent(url.pathname)));
    if ((!local && !file.startsWith(root)) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": types[path.extname(file)] ?? "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Answers the page's calls: app_info, probe (every path present), event
// subscriptions; anything else null.
function bridge({ history }) {
  window.__LARKSPIRE__ = { assetBase: location.origin + "/files/" };
  if (history && localStorage.getItem("lk.history") === null) localStorage.setItem("lk.history", JSON.stringify(history));
  let next = 1;
  const answer = ({ cmd, args }) => {
    if (cmd === "app_info") return { version: "0.1.0", methods: ["glaze", "nightshade", "harmony", "vanish"], os: "linux" };
    if (cmd === "probe") return args.paths.map(() => ({ type: "image", size: 1 }));
    if (cmd === "plugin:event|listen") return next++;
    return null;
  };
  window.webkit = {
    messageHandlers: {
      larkspire: {
        postMessage: async (text) => JSON.stringify({ ok: true, value: answer(JSON.parse(text)), channels: {} }),
      },
    },
  };
}

export async function openPage(t, { history } = {}) {
  const server = await serve();
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
  t.after(async () => {
    await browser.close();
    server.close();
  });
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, hasTouch: true });
  await context.addInitScript(bridge, { history });
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/desktop.html`);
  await page.getByRole("tab").first().waitFor();
  return page;
}
