#!/usr/bin/env node
// Makes the guide's sample media with the protection engine it is given, and
// writes the engine's own figures for them (the ones a job's result shows for
// the same file) into guide/metrics.json and the guide page.
//
//   node tools/guide_media/make.mjs [--engine PATH] [--check]
//
// Without --check it writes web/public/guide/ and web/public/guide.html. With
// --check it makes everything in a scratch folder and fails unless every file
// equals the committed one byte for byte.

import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import {
  eps_name,
  fill_guide,
  intensities,
  linf_key,
  metrics_key,
  picture_methods,
  psnr_key,
  ssim_key,
} from "./guide_text.mjs";
import { encode_page_video, ffmpeg, protect, read_rgb, read_samples, write_png } from "./media_tools.mjs";
import { spectrogram } from "./spectrogram.mjs";
import { demo_picture, demo_sound, demo_video_graph, video_regions } from "./synthetic.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const argv = process.argv.slice(2);
const option = (name, fallback) => {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : fallback;
};
const engine = path.resolve(option("--engine", path.join(root, "build/engine/larkspire-engine")));
const check = argv.includes("--check");

// The pictures are kept small: the page files are compiled into the program.
const size = 320;
const closeup = { x: 0.16, y: 0.5, side: 96, zoom: 3, gap: 8 };

const public_dir = path.join(root, "web/public");
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "lk-guide-media-"));
const out = check ? path.join(scratch, "result") : public_dir;
const media = path.join(out, "guide");
fs.mkdirSync(media, { recursive: true });
const work = path.join(scratch, "work");
fs.mkdirSync(work);

function diff_picture(a, b) {
  const n = a.length / 3;
  const grey = Buffer.alloc(n);
  for (let i = 0; i < n; i++) {
    const d = Math.abs(a[3 * i] - b[3 * i]) + Math.abs(a[3 * i + 1] - b[3 * i + 1]) + Math.abs(a[3 * i + 2] - b[3 * i + 2]);
    grey[i] = Math.min(255, Math.round((d / 3) * 10));
  }
  return grey;
}

// Original left, protected right, each a square cut-out enlarged without smoothing.
function closeup_picture(a, b) {
  const { side, zoom, gap } = closeup;
  const x0 = Math.round(closeup.x * size);
  const y0 = Math.round(closeup.y * size);
  const cell = side * zoom;
  const width = 2 * cell + gap;
  const rgb = Buffer.alloc(width * cell * 3, 10);
  for (let y = 0; y < cell; y++)
    for (let x = 0; x < width; x++) {
      if (x >= cell && x < cell + gap) continue;
      const src = x < cell ? a : b;
      const sx = x0 + Math.floor((x < cell ? x : x - cell - gap) / zoom);
      const sy = y0 + Math.floor(y / zoom);
      const from = (sy * size + sx) * 3;
      const to = (y * width + x) * 3;
      src.copy(rgb, to, from, from + 3);
    }
  return { rgb, width, height: cell };
}

function make_pictures() {
  const original_file = path.join(media, "original.png");
  const original = demo_picture(size);
  write_png(original_file, original, size, size);
  const metrics = {};
  for (const [word, { methods }] of Object.entries(picture_methods)) {
    for (const eps of intensities) {
      const name = `${word}-${eps_name(eps)}`;
      const done = protect(engine, original_file, path.join(work, name), {
        methods,
        format: "lossless",
        intensity: eps,
        target: "",
      });
      fs.copyFileSync(done.file, path.join(media, `${name}.png`));
      const shown = read_rgb(done.file);
      // the job's result for this file, as the user sees it
      metrics[metrics_key(word, eps)] = {
        [psnr_key]: done.metrics[psnr_key],
        [ssim_key]: done.metrics[ssim_key],
        [linf_key]: done.metrics[linf_key],
      };
      write_png(path.join(media, `${name}-diff.png`), diff_picture(original, shown), size, size, "gray");
      if (eps === 0.1) {
        const c = closeup_picture(original, shown);
        write_png(path.join(media, `${word}-closeup.png`), c.rgb, c.width, c.height);
      }
    }
  }
  return metrics;
}

function make_sound() {
  const sound = path.join(work, "melody.wav");
  fs.writeFileSync(sound, demo_sound());
  const done = protect(engine, sound, path.join(work, "harmony"), {
    methods: ["harmony"],
    format: "lossless",
    intensity: 0.1,
    target: "",
  });
  const rate = 44100;
  const before = spectrogram(read_samples(sound, rate), rate, 640, 360);
  const after = spectrogram(read_samples(done.file, rate), rate, 640, 360, before.reference);
  write_png(path.join(media, "harmony-before.png"), before.rgb, 640, 360);
  write_png(path.join(media, "harmony-after.png"), after.rgb, 640, 360);
}

function make_video() {
  const source = path.join(work, "vanish-original.mkv");
  ffmpeg(["-f", "lavfi", "-i", demo_video_graph(), "-c:v", "ffv1", "-pix_fmt", "bgr0", "-f", "matroska", "-y", source]);
  const done = protect(engine, source, path.join(work, "vanish"), {
    methods: ["vanish"],
    format: "lossless",
    intensity: 0.05,
    target: "",
    regions: video_regions,
  });
  encode_page_video(source, path.join(media, "vanish-original.mp4"));
  encode_page_video(done.file, path.join(media, "vanish-protected.mp4"));
}

function write_texts(metrics) {
  const json = JSON.stringify(metrics, null, 2).replaceAll("∞", "\\u221e") + "\n";
  fs.writeFileSync(path.join(media, "metrics.json"), json);
  const guide = fs.readFileSync(path.join(public_dir, "guide.html"), "utf8");
  fs.writeFileSync(path.join(out, "guide.html"), fill_guide(guide, metrics));
}

function compare_with_committed() {
  const differing = [];
  const made = ["guide.html", ...fs.readdirSync(media).map((f) => `guide/${f}`)];
  const committed = fs.readdirSync(path.join(public_dir, "guide")).map((f) => `guide/${f}`);
  for (const f of new Set([...made, ...committed])) {
    const a = path.join(out, f);
    const b = path.join(public_dir, f);
    if (!fs.existsSync(a) || !fs.existsSync(b) || !fs.readFileSync(a).equals(fs.readFileSync(b))) differing.push(f);
  }
  return differing;
}

try {
  if (!fs.existsSync(engine)) throw new Error(`no engine at ${engine}: build first, or pass --engine`);
  const metrics = make_pictures();
  make_sound();
  make_video();
  write_texts(metrics);
  if (check) {
    const differing = compare_with_committed();
    if (differing.length > 0) {
      console.error(`the guide's sample media differ from what this engine makes: ${differing.join(", ")}`);
      console.error("run: node tools/guide_media/make.mjs");
      process.exitCode = 1;
    } else {
      console.log("the guide's sample media are what this engine makes");
    }
  } else {
    console.log(`wrote ${media}`);
  }
} finally {
  fs.rmSync(scratch, { recursive: true, force: true });
}
