// The backend as a user's machine meets it, in the real window: no call of the
// wrong shape ends the program, nothing it started outlives it, and the opener
// says when nothing could open an address.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync, spawn } from "node:child_process";
import { appEnv, invoke, launch, makeHome, quit, removeHome } from "./lib/app.mjs";
import { alive, launchDuringInstallation } from "./lib/installation.mjs";
import { setTimeout as sleep } from "node:timers/promises";


// Every process whose process group is `group`.
function groupMembers(group) {
  const members = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[2]) === group && alive(Number(entry))) members.push(Number(entry));
    } catch {}
  }
  return members;
}

// The children of every thread of `pid`.
function childrenOf(pid) {
  try {
    return fs
      .readdirSync(`/proc/${pid}/task`)
      .flatMap((task) => fs.readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim().split(/\s+/))
      .filter(Boolean)
      .map(Number);
  } catch {
    return [];
  }
}

function commandOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
}

async function until(condition, ms = 20000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const value = condition();
    if (value) return value;
    await sleep(50);
  }
  return condition();
}

test("calls of the wrong shape are refused and the program stays up", async () => {
  const home = makeHome();
  const app = await launch(home);
  try {
    const channel = "__CHANNEL__:1";
    const cases = [
      ["plugin:path|resolve_directory", { directory: 5 }, "directory"],
      ["plugin:path|resolve_directory", { directory: "home", path: [] }, "path"],
      ["plugin:path|join", { paths: "a" }, "paths"],
      ["plugin:path|basename", { path: "/a.png", ext: {} }, "ext"],
      ["plugin:event|listen", { event: "x", handler: 7 }, "handler"],
      ["plugin:event|unlisten", { event: "x", eventId: "1" }, "eventId"],
      ["plugin:dialog|open", { options: { directory: "yes" } }, "options"],
      ["plugin:dialog|open", { options: { title: 5 } }, "options"],
      ["plugin:dialog|open", { options: { filters: [{ name: "x", extensions: "png" }] } }, "options"],
      ["plugin:dialog|open", { options: "files" }, "options"],
      ["plugin:opener|open_url", { url: 5 }, "url"],
      ["plugin:opener|open_path", { path: null }, "path"],
      ["plugin:opener|reveal_item_in_dir", { paths: [1] }, "paths"],
      ["probe", { paths: [5] }, "paths"],
      ["cancel", { job: 5 }, "job"],
      ["protect", { job: 5 }, "job"],
      ["protect", { job: "0b1c2d3e-4f50-4172-8394-a5b6c7d8e9f0", input: "/x", jobSettings: [] }, "jobSettings"],
      ["addon_install", { method: "mist", onEvent: 5 }, "onEvent"],
      ["addon_install", { method: 5, onEvent: channel }, "method"],
      ["addon_remove", { method: false }, "method"],
    ];
    for (const [command, args, key] of cases) {
      const r = await invoke(app.session, command, args);
      assert.equal(r.ok, false, `${command} ${JSON.stringify(args)}`);
      assert.ok(r.error.startsWith(`invalid args \`${key}\` for command \`${command}\`: invalid `), r.error);
    }
    // nesting deeper than any stack holds, in a call's arguments
    const deep = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const settings = "[".repeat(100000) + "]".repeat(100000);
       window.webkit.messageHandlers.larkspire.postMessage('{"cmd":"protect","args":{"jobSettings":' + settings + '}}')
         .then((r) => done(String(r)), (e) => done("rejected: " + e));`,
    );
    // the reader's own fault, at the first level beyond its limit: after the
    // message's own two levels, the 127th bracket
    const place = "recursion limit exceeded at line 1 column 166";
    assert.deepEqual(JSON.parse(deep), { ok: false, error: place, channels: {} });
    // the same through the page's client, however deep: it cuts what the reader never takes
    for (const depth of [1000, 10000, 100000]) {
      const refused = await app.session.executeAsync(
        `const done = arguments[arguments.length - 1];
         let settings = [];
         for (let i = 1; i < arguments[0]; i++) settings = [settings];
         window.__LARKSPIRE_BRIDGE__.invoke("protect", { jobSettings: settings })
           .then((r) => done("resolved: " + JSON.stringify(r)), (e) => done(String(e)));`,
        [depth],
      );
      assert.equal(refused, place, `${depth} levels`);
    }
    const info = await invoke(app.session, "plugin:app|version");
    assert.equal(info.ok, true, info.error);
    const [program] = app.driver.programPids();
    assert.ok(alive(program));
  } finally {
    await quit(app);
    removeHome(home);
  }
});

test("the page hears where its own media are served", async () => {
  const home = makeHome();
  const app = await launch(home);
  try {
    const bases = await app.session.execute(`return window.__LARKSPIRE__;`);
    const asset = new URL(bases.assetBase);
    const media = new URL(bases.pageMediaBase);
    assert.equal(media.origin, asset.origin);
    assert.ok(bases.pageMediaBase.endsWith(".page/"), bases.pageMediaBase);
    assert.equal(bases.pageMediaBase, bases.assetBase.slice(0, -1) + ".page/");
    // the address of a page file that does not exist is answered, not served from disk
    const status = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       fetch(arguments[0] + "guide/none.mp4").then((r) => done(r.status), (e) => done(String(e)));`,
      [bases.pageMediaBase],
    );
    assert.ok(status === 404 || /TypeError/.test(String(status)), String(status));
  } finally {
    await quit(app);
    removeHome(home);
  }
});

test("killing the program outright during a video job leaves no process of the engine's tree", async () => {
  const home = makeHome();
  const input = path.join(home, "Documents", "clip.mp4");
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25", "-t", "30",
                          "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", input]);
  const app = await launch(home);
  let engine;
  try {
    const [program] = app.driver.programPids();
    await app.session.execute(
      `window.__LARKSPIRE_BRIDGE__.invoke("protect", { job: crypto.randomUUID(), input: arguments[0],
         jobSettings: { methods: ["glaze"], format: "lossless", intensity: 0.04, target: "" }, outDir: arguments[1],
         onEvent: new window.__LARKSPIRE_BRIDGE__.Channel() }).catch(() => {});
       return true;`,
      [input, path.join(home, "Documents", "out")],
    );
    engine = await until(() => childrenOf(program).find((pid) => commandOf(pid).startsWith("larkspire-engin")));
    assert.ok(engine, "the engine did not start");
    const tree = await until(() => {
      const members = groupMembers(engine);
      return members.some((pid) => commandOf(pid) === "ffmpeg") ? members : null;
    });
    assert.ok(tree, "the engine started no ffmpeg");

    process.kill(program, "SIGKILL");
    const left = await until(() => (groupMembers(engine).length === 0 ? [] : null), 10000);
    assert.deepEqual(left ?? groupMembers(engine).map((pid) => `${pid} ${commandOf(pid)}`), []);
  } finally {
    if (engine) for (const pid of groupMembers(engine)) process.kill(pid, "SIGKILL");
    await quit(app);
    removeHome(home);
  }
});

// The guards are what end the installer's helper (its download) when the
// program dies outright: either guard alone does, and a guard that dies is
// replaced at once, with every group held.
const installationKills = [
  { what: "the program outright", guards: "none", delay: 0 },
  { what: "one guard, and 100 ms later the program", guards: "one", delay: 100 },
  { what: "every guard, and 2 s later the program", guards: "every", delay: 2000 },
];
for (const { what, guards: killed, delay } of installationKills) {
  test(`killing ${what} during an installation leaves no process of the installer's tree`, async () => {
    const home = makeHome();
    const { app, installer, helper } = await launchDuringInstallation(home);
    try {
      assert.ok(alive(installer) && alive(helper));
      const [program] = app.driver.programPids();
      const guards = childrenOf(program).filter((pid) => commandOf(pid) === "larkspire-guard");
      assert.equal(guards.length, 2, "the program's guards");
      for (const guard of { none: [], one: guards.slice(0, 1), every: guards }[killed]) process.kill(guard, "SIGKILL");
      await sleep(delay);
      process.kill(program, "SIGKILL");
      await until(() => !alive(installer) && !alive(helper), 10000);
      const leftover = [installer, helper].filter(alive);
      for (const pid of leftover) process.kill(pid, "SIGKILL");
      assert.deepEqual(leftover, []);
    } finally {
      await quit(app);
      removeHome(home);
    }
  });
}

test("the opener says when nothing could open an address, and opens it when something can", async () => {
  const home = makeHome();
  const opened = path.join(home, "opened");
  // a handler for tel: addresses, for this home only
  const handler = path.join(home, "opener.sh");
  fs.writeFileSync(handler, `#!/bin/sh\nprintf '%s' "$1" > "${opened}.tmp" && mv "${opened}.tmp" "${opened}"\n`);
  fs.chmodSync(handler, 0o755);
  fs.mkdirSync(path.join(home, ".local/share/applications"), { recursive: true });
  fs.writeFileSync(
    path.join(home, ".local/share/applications/lk-test-opener.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test opener\nExec=${handler} %u\nMimeType=x-scheme-handler/tel;\nNoDisplay=true\n`,
  );
  fs.writeFileSync(path.join(home, ".config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/tel=lk-test-opener.desktop\n");
  let mailtoHandled = true;
  try {
    mailtoHandled = !/No default applications/.test(
      execFileSync("gio", ["mime", "x-scheme-handler/mailto"], { env: appEnv(home), encoding: "utf8" }),
    );
  } catch {}
  const app = await launch(home);
  try {
    if (!mailtoHandled) {
      const none = await invoke(app.session, "plugin:opener|open_url", { url: "mailto:someone@example.com" });
      assert.equal(none.ok, false);
      assert.ok(none.error.length > 0);
    }
    const tel = await invoke(app.session, "plugin:opener|open_url", { url: "tel:+123" });
    assert.equal(tel.ok, true, tel.error);
    await until(() => fs.existsSync(opened));
    assert.equal(fs.readFileSync(opened, "utf8"), "tel:+123");
  } finally {
    await quit(app);
    removeHome(home);
  }
});

// A real drag from another program onto the window, under a window manager:
// GTK sends a leave right before the drop, and the page must not hear it.
const dragSource = `import sys, gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, Gdk
win = Gtk.Window(title="lk-drag-source")
win.set_default_size(200, 200)
win.move(0, 0)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
win.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect("drag-data-get", lambda w, c, data, i, t: data.set_uris([sys.argv[1]]))
box.connect("drag-end", lambda *a: print("end", flush=True))
win.connect("map-event", lambda *a: print("ready", flush=True))
win.connect("destroy", Gtk.main_quit)
win.show_all()
Gtk.main()
`;

test("a file dragged onto the window is heard as enter, over..., drop; one dragged away as leave", async () => {
  const home = makeHome();
  const file = path.join(home, "Documents", "dropped.png");
  fs.writeFileSync(file, "x");
  fs.writeFileSync(path.join(home, "source.py"), dragSource);
  const wm = spawn("openbox", [], { stdio: "ignore" });
  const app = await launch(home);
  const source = spawn("/usr/bin/python3", [path.join(home, "source.py"), `file://${file}`], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const lines = [];
  source.stdout.on("data", (d) => lines.push(...String(d).trim().split("\n")));
  try {
    await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__heard = [];
       const { listen } = window.__LARKSPIRE_BRIDGE__;
       Promise.all(["enter", "over", "drop", "leave"].map((phase) =>
         listen("larkspire://drag-" + phase, () => window.__heard.push(phase)))).then(() => done(true));`,
    );
    await until(() => lines.includes("ready"));
    const xdotool = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8" }).trim();
    const position = (name) => {
      const id = xdotool("search", "--onlyvisible", "--name", name).split("\n")[0];
      return /Position: (\d+),(\d+)/.exec(xdotool("getwindowgeometry", id)).slice(1).map(Number);
    };
    await sleep(300);
    const [sx, sy] = position("^lk-drag-source$");
    const [tx, ty] = position("^Larkspire$");

    // Picks the file up, moves over the window in steps, and lets go at the end
    // of `path`; answers what the page heard.
    const drag = async (path) => {
      await app.session.execute("window.__heard = []; return true;");
      const ends = lines.filter((l) => l === "end").length;
      xdotool("mousemove", sx + 100, sy + 100);
      await sleep(200);
      xdotool("mousedown", 1);
      for (let i = 1; i <= 5; i++) {
        xdotool("mousemove", sx + 100 + i * 10, sy + 100 + i * 10);
        await sleep(50);
      }
      for (const [x, y] of path) {
        xdotool("mousemove", x, y);
        await sleep(100);
      }
      xdotool("mouseup", 1);
      await until(() => lines.filter((l) => l === "end").length > ends);
      await sleep(500);
      return app.session.execute("return window.__heard;");
    };
    const over = Array.from({ length: 6 }, (_, i) => [tx + 300 + i * 20, ty + 300 + i * 10]);

    const dropped = await drag(over);
    assert.equal(dropped[0], "enter", dropped.join(" "));
    assert.equal(dropped.at(-1), "drop", dropped.join(" "));
    assert.ok(dropped.slice(1, -1).every((phase) => phase === "over") && dropped.length > 2, dropped.join(" "));

    const left = await drag([...over, [sx + 150, sy + 150]]);
    assert.equal(left[0], "enter", left.join(" "));
    assert.equal(left.at(-1), "leave", left.join(" "));
    assert.ok(!left.includes("drop"), left.join(" "));
  } finally {
    source.kill();
    wm.kill();
    await quit(app);
    removeHome(home);
  }
});
