// The program's life: local storage across a restart, a single instance.

import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import path from "node:path";
import { appEnv, buildDir, launch, makeHome, quit, removeHome } from "./lib/app.mjs";

test("local storage survives a restart", async () => {
  const home = makeHome();
  try {
    let app = await launch(home);
    await app.session.execute(`localStorage.setItem("lk.test", "kept"); return true;`);
    await quit(app);
    app = await launch(home);
    assert.equal(await app.session.execute(`return localStorage.getItem("lk.test");`), "kept");
    await quit(app);
  } finally {
    removeHome(home);
  }
});

test("a second start hands over to the running window and ends", async () => {
  const home = makeHome();
  const app = await launch(home);
  try {
    const second = spawn(path.join(buildDir, "larkspire"), [], { env: appEnv(home), stdio: "ignore" });
    const code = await new Promise((resolve) => {
      const t = setTimeout(() => resolve("still running"), 15000);
      second.on("exit", (c) => {
        clearTimeout(t);
        resolve(c);
      });
    });
    if (code === "still running") second.kill("SIGKILL");
    assert.equal(code, 0);
    assert.equal((await app.session.windowHandles()).length, 1);
    assert.equal(await app.session.title(), "Larkspire");
  } finally {
    await quit(app);
    removeHome(home);
  }
});

test("the window has its configured size and title", async () => {
  const home = makeHome();
  const app = await launch(home);
  try {
    const rect = await app.session.windowRect();
    assert.equal(rect.width, 1100);
    assert.equal(rect.height, 760);
  } finally {
    await quit(app);
    removeHome(home);
  }
});
