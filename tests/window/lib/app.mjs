// Runs the built program in a throw-away home under WebKitWebDriver, optionally
// from a copy of itself beside a scripted fake engine (the program finds its
// engine in the engine/ folder beside its own executable).

import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Driver } from "./webdriver.mjs";

export const buildDir = path.resolve(process.env.LARKSPIRE_BUILD_DIR || "build");
export const identifier = "app.larkspire.Larkspire";

export function makeHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "lk-window-"));
  for (const d of ["Documents", ".cache", ".local/share", ".config"]) fs.mkdirSync(path.join(home, d), { recursive: true });
  return home;
}

export function appEnv(home) {
  return {
    ...process.env,
    HOME: home,
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
  };
}

// A copy of the program with `engineScript` (a /bin/sh script) as its engine
// and, when given, its own add-on folder files (name to content).
export function programWithEngine(home, engineScript, addonFiles = {}) {
  const dir = path.join(home, "app");
  fs.mkdirSync(path.join(dir, "engine"), { recursive: true });
  fs.mkdirSync(path.join(dir, "addon"), { recursive: true });
  fs.copyFileSync(path.join(buildDir, "larkspire"), path.join(dir, "larkspire"));
  fs.chmodSync(path.join(dir, "larkspire"), 0o755);
  const engine = path.join(dir, "engine", "larkspire-engine");
  fs.writeFileSync(engine, engineScript);
  fs.chmodSync(engine, 0o755);
  for (const [name, content] of Object.entries(addonFiles)) fs.writeFileSync(path.join(dir, "addon", name), content);
  return path.join(dir, "larkspire");
}

// Starts the program, with `env` added to its environment, and waits until its
// page has loaded the bridge.
export async function launch(home, binary = path.join(buildDir, "larkspire"), env = {}) {
  const driver = await Driver.start({ ...appEnv(home), ...env });
  try {
    const session = await driver.newSession(binary);
    await session.setScriptTimeout(60000);
    await session.waitFor("return !!(window.__LARKSPIRE_BRIDGE__ && document.getElementById('root').childElementCount)");
    return { driver, session };
  } catch (e) {
    await driver.stop();
    throw e;
  }
}

export async function quit({ driver, session }) {
  try {
    await session.close();
  } catch {}
  await driver.stop();
}

// Calls a bridge command from the page; resolves {ok, value} or {ok: false, error}.
export function invoke(session, name, args = {}) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__LARKSPIRE_BRIDGE__.invoke(arguments[0], arguments[1])
       .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`,
    [name, args],
  );
}

// Removes a test home; the web view's helper processes may still be writing
// their caches for a moment after the program ended.
export function removeHome(home) {
  try {
    fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch {}
}
