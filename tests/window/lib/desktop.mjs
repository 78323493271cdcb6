// What a user does outside the page: a window manager for the session, the
// real file dialog answered by keystrokes, and media made for a test.

import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";


// The GTK file dialog needs a window manager to take focus and keystrokes.
export function startWindowManager() {
  const wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
  return () => wm.kill("SIGKILL");
}

function xdotool(...args) {
  return execFileSync("xdotool", args, { encoding: "utf8" }).trim();
}

// The window with focus, by its title.
function activeWindowName() {
  try {
    return xdotool("getactivewindow", "getwindowname");
  } catch {
    return "";
  }
}

// Waits for the open dialog (a window of its own over "Larkspire") and answers its title.
export async function waitForFileDialog() {
  for (let i = 0; i < 100 && activeWindowName() === "Larkspire"; i++) await sleep(100);
  const title = activeWindowName();
  if (title === "Larkspire") throw new Error("the file dialog did not open");
  await sleep(300);
  return title;
}

// Presses keys in the dialog and waits until the window has focus again.
export async function keysInFileDialog(...keys) {
  for (const k of keys) {
    xdotool("key", "--clearmodifiers", k);
    await sleep(200);
  }
  for (let i = 0; i < 100 && activeWindowName() !== "Larkspire"; i++) await sleep(100);
}

// Types a path into the open dialog's location field.
async function typeLocation(path) {
  xdotool("key", "--clearmodifiers", "ctrl+l");
  await sleep(200);
  xdotool("type", "--delay", "5", path);
  await sleep(200);
}

// Waits for the open dialog, types the path into its location field and confirms.
export async function answerFileDialog(path) {
  await waitForFileDialog();
  await typeLocation(path);
  await keysInFileDialog("Return");
}

// Types a folder into the open dialog's location field: the dialog opens it and stays.
export async function goToFolderInFileDialog(folder) {
  await typeLocation(`${folder}/`);
  xdotool("key", "--clearmodifiers", "Return");
  await sleep(800);
}

// Clicks a page button by its text (one that opens the file dialog).
function clickButton(session, buttonText) {
  return session.execute(
    `const b = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === arguments[0]);
     if (!b) throw new Error("no button " + arguments[0]);
     b.click(); return true;`,
    [buttonText],
  );
}

// Clicks a page button by its text and answers the dialog it opens.
export async function chooseInDialog(session, buttonText, path) {
  await clickButton(session, buttonText);
  await answerFileDialog(path);
}

// Clicks a page button by its text and answers the dialog it opens with a file
// whose name is not plain ASCII, which xdotool types unreliably (it drops
// characters): its folder and the ASCII start of its name are typed, and the
// dialog's own Tab completion fills in the rest. The start must be the file's alone.
export async function chooseByCompletion(session, buttonText, file) {
  await clickButton(session, buttonText);
  await waitForFileDialog();
  await typeLocation(path.join(path.dirname(file), /^[\x20-\x7e]*/.exec(path.basename(file))[0]));
  xdotool("key", "--clearmodifiers", "Tab");
  await sleep(500);
  await keysInFileDialog("Return");
}

// The default application of the test's home for `mimeTypes` (such as
// x-scheme-handler/https or inode/directory): it only writes down what it was
// asked to open. Answers the function that reads those addresses.
export function recordingHandler(home, mimeTypes) {
  const opened = `${home}/opened.txt`;
  const script = `${home}/opener.sh`;
  fs.writeFileSync(script, `#!/bin/sh\necho "$1" >> "${opened}"\n`, { mode: 0o755 });
  fs.mkdirSync(`${home}/.local/share/applications`, { recursive: true });
  fs.writeFileSync(
    `${home}/.local/share/applications/lk-test-opener.desktop`,
    `[Desktop Entry]\nType=Application\nName=Test opener\nExec=${script} %u\nMimeType=${mimeTypes.join(";")};\n`,
  );
  fs.writeFileSync(
    `${home}/.config/mimeapps.list`,
    `[Default Applications]\n${mimeTypes.map((m) => `${m}=lk-test-opener.desktop\n`).join("")}`,
  );
  return () => (fs.existsSync(opened) ? fs.readFileSync(opened, "utf8").split("\n").filter(Boolean) : []);
}

function ffmpeg(...args) {
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", ...args]);
}

export function makePicture(file, size = "320x240") {
  ffmpeg("-f", "lavfi", "-i", `testsrc2=size=${size}`, "-frames:v", "1", file);
  return file;
}

export function makeSound(file, seconds = 1) {
  ffmpeg("-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`, "-ac", "2", file);
  return file;
}

// A video with a caption burnt into its lower part, and sound.
export function makeVideo(file, { seconds = 2, size = "320x240" } = {}) {
  ffmpeg(
    "-f", "lavfi", "-i", `testsrc2=size=${size}:rate=25:duration=${seconds}`,
    "-f", "lavfi", "-i", `sine=frequency=330:duration=${seconds}`,
    "-vf", "drawbox=x=0:y=ih*0.85:w=iw:h=ih*0.1:color=white:t=fill",
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", file,
  );
  return file;
}

// A picture and its protected copy as the engine made them for the guide.
export function samplePictures(input, output) {
  const guide = path.resolve("web/public/guide");
  fs.copyFileSync(path.join(guide, "original.png"), input);
  fs.copyFileSync(path.join(guide, "glaze-e0.20.png"), output);
  return { input, output };
}

export function exists(file) {
  return fs.existsSync(file);
}

// Saves a picture of the window. The driver's own screenshot now and then never
// answers; the X server's picture of the screen is taken instead then.
export async function saveScreenshot(session, file) {
  const timeout = new Promise((resolve) => setTimeout(() => resolve(null), 15000));
  const png = await Promise.race([session.screenshot().catch(() => null), timeout]);
  if (png !== null) return fs.writeFileSync(file, png);
  // the screen the window tests run on (tests/window/run.sh)
  ffmpeg("-f", "x11grab", "-video_size", "1920x1200", "-i", process.env.DISPLAY, "-frames:v", "1", file);
}
