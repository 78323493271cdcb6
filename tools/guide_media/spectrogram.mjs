// A spectrogram picture of a mono sound: time left to right, frequency bottom
// to top (0 to 8 kHz), loudness as colour from dark blue to pale yellow.

const fft_size = 2048;
const top_hz = 8000;
const floor_db = -100;

// In-place radix-2 FFT of `re` and `im` (length a power of two).
function fft(re, im) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let len = 2; len <= n; len <<= 1) {
    const angle = (-2 * Math.PI) / len;
    for (let i = 0; i < n; i += len)
      for (let k = 0; k < len / 2; k++) {
        const wr = Math.cos(angle * k);
        const wi = Math.sin(angle * k);
        const a = i + k;
        const b = a + len / 2;
        const tr = re[b] * wr - im[b] * wi;
        const ti = re[b] * wi + im[b] * wr;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
  }
}

// Dark blue, violet, orange, pale yellow.
const stops = [
  [0, [8, 10, 40]],
  [0.4, [90, 30, 130]],
  [0.75, [235, 110, 40]],
  [1, [255, 245, 170]],
];
function colour(t) {
  for (let i = 1; i < stops.length; i++) {
    const [t1, c1] = stops[i];
    const [t0, c0] = stops[i - 1];
    if (t <= t1) return c0.map((v, k) => Math.round(v + ((c1[k] - v) * (t - t0)) / (t1 - t0)));
  }
  return stops[stops.length - 1][1];
}

/**
 * A `width` × `height` spectrogram of `samples` (floats, -1 to 1) at `rate`:
 * its RGB bytes and the loudness its colours are relative to. Pass the
 * `reference` of another spectrogram to draw both on one scale.
 */
export function spectrogram(samples, rate, width, height, reference = undefined) {
  const window = Float64Array.from({ length: fft_size }, (_, i) => 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / fft_size));
  const bins = Math.floor((top_hz / rate) * fft_size);
  const columns = [];
  for (let x = 0; x < width; x++) {
    const start = Math.round((x / width) * (samples.length - fft_size));
    const re = new Float64Array(fft_size);
    const im = new Float64Array(fft_size);
    for (let i = 0; i < fft_size; i++) re[i] = (samples[start + i] ?? 0) * window[i];
    fft(re, im);
    const column = new Float64Array(bins);
    for (let b = 0; b < bins; b++) column[b] = 10 * Math.log10(re[b] * re[b] + im[b] * im[b] + 1e-20);
    columns.push(column);
  }
  // loudness relative to the loudest point of the picture
  reference ??= Math.max(...columns.map((c) => Math.max(...c)));
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    const bin = Math.min(bins - 1, Math.floor(((height - 1 - y) / height) * bins));
    for (let x = 0; x < width; x++) {
      const t = Math.min(1, Math.max(0, (columns[x][bin] - reference - floor_db) / -floor_db));
      const [r, g, b] = colour(t);
      const i = (y * width + x) * 3;
      rgb[i] = r;
      rgb[i + 1] = g;
      rgb[i + 2] = b;
    }
  }
  return { rgb, reference };
}
