// A small W3C WebDriver client for WebKitWebDriver, which starts the built
// program itself (with --automation) and drives its window.

import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import { setTimeout as sleep } from "node:timers/promises";

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}


export class Driver {
  constructor(proc, port) {
    this.proc = proc;
    this.base = `http://127.0.0.1:${port}`;
  }

  // Starts WebKitWebDriver with the given environment (the program inherits it).
  static async start(env) {
    const port = await freePort();
    const proc = spawn("WebKitWebDriver", [`--port=${port}`], {
      env,
      stdio: ["ignore", "ignore", process.env.LARKSPIRE_TEST_VERBOSE ? "inherit" : "ignore"],
    });
    const driver = new Driver(proc, port);
    for (let i = 0; i < 100; i++) {
      try {
        const res = await fetch(`${driver.base}/status`);
        if (res.ok) return driver;
      } catch {}
      await sleep(100);
    }
    proc.kill("SIGKILL");
    throw new Error("WebKitWebDriver did not start");
  }

  async request(method, path, body) {
    const res = await fetch(this.base + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) {
      const v = json.value || {};
      throw new Error(`${method} ${path}: ${v.error}: ${v.message}`);
    }
    return json.value;
  }

  async newSession(binary, args = ["--automation"]) {
    const value = await this.request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    });
    return new Session(this, value.sessionId);
  }

  // The program the driver started (its child), once a session exists.
  programPids() {
    try {
      return fs
        .readFileSync(`/proc/${this.proc.pid}/task/${this.proc.pid}/children`, "utf8")
        .trim()
        .split(/\s+/)
        .filter(Boolean)
        .map(Number);
    } catch {
      return [];
    }
  }

  async stop() {
    // The driver does not always end the program it started; never leave it running.
    for (const pid of this.programPids()) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {}
    }
    if (this.proc.exitCode !== null) return;
    this.proc.kill("SIGTERM");
    await new Promise((r) => {
      const t = setTimeout(() => {
        this.proc.kill("SIGKILL");
        r();
      }, 5000);
      this.proc.on("exit", () => {
        clearTimeout(t);
        r();
      });
    });
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }
  req(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }
  // Runs a function body in the page; `args` arrive as `arguments`.
  execute(script, args = []) {
    return this.req("POST", "/execute/sync", { script, args });
  }
  // The body ends by calling `arguments[arguments.length - 1]` with the result.
  executeAsync(script, args = []) {
    return this.req("POST", "/execute/async", { script, args });
  }
  setScriptTimeout(ms) {
    return this.req("POST", "/timeouts", { script: ms });
  }
  title() {
    return this.req("GET", "/title");
  }
  url() {
    return this.req("GET", "/url");
  }
  windowHandles() {
    return this.req("GET", "/window/handles");
  }
  windowRect() {
    return this.req("GET", "/window/rect");
  }
  setWindowRect(rect) {
    return this.req("POST", "/window/rect", rect);
  }
  // The first element a CSS selector finds; its reference for the calls below.
  async find(selector) {
    const value = await this.req("POST", "/element", { using: "css selector", value: selector });
    return Object.values(value)[0];
  }
  click(element) {
    return this.req("POST", `/element/${element}/click`, {});
  }
  // W3C input actions, e.g. one mouse's presses and moves.
  perform(actions) {
    return this.req("POST", "/actions", { actions });
  }
  releaseActions() {
    return this.req("DELETE", "/actions");
  }
  // The window's content as PNG bytes.
  async screenshot() {
    return Buffer.from(await this.req("GET", "/screenshot"), "base64");
  }
  async waitFor(script, { timeout = 20000, args = [] } = {}) {
    const end = Date.now() + timeout;
    let last;
    while (Date.now() < end) {
      try {
        last = await this.execute(script, args);
        if (last) return last;
      } catch (e) {
        last = e;
      }
      await sleep(100);
    }
    throw new Error(`timed out waiting for: ${script} (last: ${last})`);
  }
  close() {
    return this.driver.request("DELETE", `/session/${this.id}`);
  }
}
