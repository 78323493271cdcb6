// ffmpeg and the protection engine as this script runs them: raw pixels in and
// out, bit-exact encodes, one engine run per sample.

import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

function run(program, args, input) {
  const done = spawnSync(program, args, { input, maxBuffer: 1 << 28 });
  if (done.error) throw new Error(`${program}: ${done.error.message}`);
  if (done.status !== 0) throw new Error(`${program} ${args.join(" ")} failed:\n${done.stderr}`);
  return done.stdout;
}

// No version texts or times in the files, so a re-run gives the same bytes.
const exact = ["-fflags", "+bitexact", "-flags", "+bitexact", "-map_metadata", "-1"];

export function ffmpeg(args, input) {
  return run("ffmpeg", ["-v", "error", "-nostdin", ...args], input);
}

/** Writes raw pixels (`rgb24` or `gray`) as a PNG file. */
export function write_png(file, pixels, width, height, format = "rgb24") {
  ffmpeg([
    "-f", "rawvideo", "-pix_fmt", format, "-s", `${width}x${height}`, "-i", "pipe:0",
    "-frames:v", "1", "-c:v", "png", "-pred", "mixed", ...exact, "-f", "image2", "-y", file,
  ], pixels);
}

/** A picture's pixels as RGB bytes. */
export function read_rgb(file) {
  return ffmpeg(["-i", file, "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"]);
}

/** A small H.264 file the web view plays: one encoder thread, so the bytes never depend on the machine. */
export function encode_page_video(input, output) {
  ffmpeg([
    "-i", input, "-an", "-c:v", "libx264", "-threads", "1", "-preset", "slow", "-crf", "30",
    "-pix_fmt", "yuv420p", "-movflags", "+faststart", ...exact, "-f", "mp4", "-y", output,
  ]);
}

/** A sound file's samples as mono floats at `rate`. */
export function read_samples(file, rate) {
  const bytes = ffmpeg(["-i", file, "-f", "f32le", "-ac", "1", "-ar", String(rate), "pipe:1"]);
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

/**
 * Protects one file with the engine into `out`; answers the path of the
 * protected file and the engine's own metrics.
 */
export function protect(engine, input, out, settings) {
  fs.rmSync(out, { recursive: true, force: true });
  fs.mkdirSync(out, { recursive: true });
  const stdout = run(engine, ["--settings", JSON.stringify(settings), "--input", input, "--out", out]).toString();
  const lines = stdout
    .split("\n")
    .filter((l) => l.startsWith("{"))
    .map((l) => JSON.parse(l));
  const done = lines.find((l) => l.event === "done");
  if (done === undefined) {
    const error = lines.find((l) => l.event === "error");
    throw new Error(`the engine did not protect ${input}: ${error?.error ?? stdout}`);
  }
  return { file: path.join(out, done.output), metrics: done.metrics };
}
