// Our own demonstration material, drawn from formulas so that it is nobody
// else's and comes out the same on every run: a landscape picture, a short
// melody and a video with captions and a corner mark.

/** A repeatable pseudo-random value in [0, 1) for integer coordinates. */
function noise(x, y, seed) {
  let h = Math.imul(x, 374761393) ^ Math.imul(y, 668265263) ^ Math.imul(seed, 2147483647);
  h = Math.imul(h ^ (h >>> 13), 1274126177);
  h ^= h >>> 16;
  return (h >>> 0) / 4294967296;
}

const mix = (a, b, t) => a + (b - a) * t;
const clamp01 = (t) => Math.min(1, Math.max(0, t));
const smooth = (e0, e1, v) => {
  const t = clamp01((v - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
};

/**
 * The demonstration picture, `size` × `size` RGB bytes: a sky with a sun and
 * clouds over hills, a flat-coloured house and a busy meadow, so that both
 * flat and textured areas show how the protection follows the picture.
 */
export function demo_picture(size) {
  const rgb = Buffer.alloc(size * size * 3);
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      const x = px / size;
      const y = py / size;
      // sky: deep blue at the top to a warm glow at the horizon
      const t = clamp01(y / 0.6);
      let r = mix(24, 250, t * t);
      let g = mix(48, 170, t * t);
      let b = mix(120, 120, t);
      // sun
      const sun = 1 - smooth(0.075, 0.09, Math.hypot(x - 0.7, y - 0.3));
      r = mix(r, 255, sun);
      g = mix(g, 226, sun);
      b = mix(b, 140, sun);
      // soft clouds
      const cloud =
        (1 - smooth(0.0, 0.05, Math.hypot((x - 0.25) * 0.6, y - 0.18) - 0.04)) * 0.8 +
        (1 - smooth(0.0, 0.04, Math.hypot((x - 0.42) * 0.7, y - 0.22) - 0.03)) * 0.7;
      const c = clamp01(cloud);
      r = mix(r, 236, c);
      g = mix(g, 232, c);
      b = mix(b, 240, c);
      // far hills: a purple ridge
      const ridge = 0.5 + 0.05 * Math.sin(x * 9.1) + 0.025 * Math.sin(x * 23.7 + 1.3);
      if (y > ridge) {
        const d = clamp01((y - ridge) * 6);
        r = mix(96, 60, d);
        g = mix(70, 52, d);
        b = mix(140, 110, d);
      }
      // meadow: busy grass strokes
      const ground = 0.68 + 0.03 * Math.sin(x * 5.3 + 0.4);
      if (y > ground) {
        const blade = noise(px, Math.floor(py / 3), 11) * 0.6 + noise(Math.floor(px / 2), py, 12) * 0.4;
        const depth = clamp01((y - ground) / (1 - ground));
        r = mix(70, 40, depth) + (blade - 0.5) * 70;
        g = mix(150, 110, depth) + (blade - 0.5) * 90;
        b = mix(60, 40, depth) + (blade - 0.5) * 40;
        // flowers
        if (noise(px >> 2, py >> 2, 13) > 0.985) {
          r = 240;
          g = 90 + noise(px, py, 14) * 60;
          b = 170;
        }
      }
      // a house in flat colours: wall, roof, door
      if (x > 0.12 && x < 0.34 && y > 0.6 && y < 0.8) {
        r = 232;
        g = 222;
        b = 200;
        if (x > 0.2 && x < 0.26 && y > 0.68) (r = 120), (g = 72), (b = 48);
      }
      const roof = y > 0.5 && y <= 0.6 && Math.abs(x - 0.23) < (y - 0.5) * 1.3;
      if (roof) (r = 178), (g = 52), (b = 44);
      const i = (py * size + px) * 3;
      rgb[i] = Math.round(Math.min(255, Math.max(0, r)));
      rgb[i + 1] = Math.round(Math.min(255, Math.max(0, g)));
      rgb[i + 2] = Math.round(Math.min(255, Math.max(0, b)));
    }
  }
  return rgb;
}

/** A 16-bit mono WAV file: a short melody of plucked notes over a soft chord. */
export function demo_sound(seconds = 4, rate = 44100) {
  const n = Math.round(seconds * rate);
  const samples = new Int16Array(n);
  const notes = [523.25, 659.25, 783.99, 659.25, 587.33, 698.46, 880.0, 783.99]; // C E G E D F A G
  const step = seconds / notes.length;
  const chord = [130.81, 196.0, 261.63];
  for (let i = 0; i < n; i++) {
    const t = i / rate;
    const k = Math.min(notes.length - 1, Math.floor(t / step));
    const since = t - k * step;
    const f = notes[k];
    const pluck =
      Math.exp(-since * 5) *
      (Math.sin(2 * Math.PI * f * t) + 0.5 * Math.sin(4 * Math.PI * f * t) + 0.25 * Math.sin(6 * Math.PI * f * t));
    let pad = 0;
    for (const c of chord) pad += Math.sin(2 * Math.PI * c * t);
    const fade = Math.min(1, t * 20, (seconds - t) * 20);
    samples[i] = Math.round(fade * (0.3 * pluck + 0.08 * pad) * 32767 * 0.9);
  }
  const data = Buffer.from(samples.buffer);
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write("WAVEfmt ", 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(1, 22); // mono
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

const font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

/** The video's look: 3 s, 640 × 360, 24 frames a second. */
export const video = { width: 640, height: 360, rate: 24, seconds: 3 };

/**
 * The ffmpeg filter graph of the demonstration video: drifting colour waves, a
 * ball and a square moving across, a caption line at the bottom that changes
 * halfway and a corner mark at the top right.
 */
export function demo_video_graph() {
  const { width, height, rate, seconds } = video;
  const ball = "lt(hypot(X-(90+T*150),Y-150),42)";
  const square = "between(X,470-T*110,540-T*110)*between(Y,200,270)";
  const channel = (wave, ball_value, square_value) =>
    `'if(${ball},${ball_value},if(${square},${square_value},${wave}))'`;
  const caption = (text, from, to) =>
    `drawtext=fontfile=${font}:text='${text}':fontsize=24:fontcolor=white:borderw=2:bordercolor=black@0.8:` +
    `x=(w-text_w)/2:y=h-44:enable='between(t,${from},${to})'`;
  return [
    `color=c=black:s=${width}x${height}:r=${rate}:d=${seconds}`,
    "format=rgb24",
    "geq=" +
      [
        `r=${channel("40+30*sin(X/70+T*1.5)", 251, 244)}`,
        `g=${channel("100+40*sin(Y/50-T)", 191, 114)}`,
        `b=${channel("150+60*sin((X+Y)/90+T*0.7)", 36, 182)}`,
      ].join(":"),
    caption("A walk along the shore", 0, 1.5),
    caption("Recorded on our own camera", 1.5, 3),
    `drawtext=fontfile=${bold}:text='LARKSPIRE':fontsize=18:fontcolor=white@0.9:x=w-text_w-18:y=16`,
    "format=rgb24",
  ].join(",");
}

/** The areas that text removal rebuilds: the caption line and the corner mark. */
export const video_regions = [
  [0.12, 0.84, 0.76, 0.13],
  [0.74, 0.02, 0.24, 0.11],
];
