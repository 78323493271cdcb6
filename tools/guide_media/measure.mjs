// How far a protected picture lies from its original: PSNR over the three
// colour channels, the largest change of any channel value (L∞, in levels of
// 255) and SSIM of the brightness with the usual 11 × 11 Gaussian window.

export function psnr(a, b) {
  let sum = 0;
  for (let i = 0; i < a.length; i++) {
    const d = a[i] - b[i];
    sum += d * d;
  }
  const mse = sum / a.length;
  return mse === 0 ? Infinity : 10 * Math.log10((255 * 255) / mse);
}

export function linf(a, b) {
  let most = 0;
  for (let i = 0; i < a.length; i++) most = Math.max(most, Math.abs(a[i] - b[i]));
  return most;
}

function luma(rgb, n) {
  const y = new Float64Array(n);
  for (let i = 0; i < n; i++) y[i] = 0.299 * rgb[3 * i] + 0.587 * rgb[3 * i + 1] + 0.114 * rgb[3 * i + 2];
  return y;
}

const radius = 5;
const kernel = (() => {
  const k = [];
  let total = 0;
  for (let i = -radius; i <= radius; i++) {
    const v = Math.exp(-(i * i) / (2 * 1.5 * 1.5));
    k.push(v);
    total += v;
  }
  return k.map((v) => v / total);
})();

// Gaussian mean of `v` over the window around every pixel where it fits whole.
function blur(v, width, height) {
  const across = new Float64Array(v.length);
  for (let y = 0; y < height; y++)
    for (let x = radius; x < width - radius; x++) {
      let s = 0;
      for (let k = -radius; k <= radius; k++) s += kernel[k + radius] * v[y * width + x + k];
      across[y * width + x] = s;
    }
  const out = new Float64Array(v.length);
  for (let y = radius; y < height - radius; y++)
    for (let x = radius; x < width - radius; x++) {
      let s = 0;
      for (let k = -radius; k <= radius; k++) s += kernel[k + radius] * across[(y + k) * width + x];
      out[y * width + x] = s;
    }
  return out;
}

export function ssim(a, b, width, height) {
  const n = width * height;
  const x = luma(a, n);
  const y = luma(b, n);
  const xx = new Float64Array(n);
  const yy = new Float64Array(n);
  const xy = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    xx[i] = x[i] * x[i];
    yy[i] = y[i] * y[i];
    xy[i] = x[i] * y[i];
  }
  const [mx, my, mxx, myy, mxy] = [x, y, xx, yy, xy].map((v) => blur(v, width, height));
  const c1 = (0.01 * 255) ** 2;
  const c2 = (0.03 * 255) ** 2;
  let sum = 0;
  let count = 0;
  for (let r = radius; r < height - radius; r++)
    for (let c = radius; c < width - radius; c++) {
      const i = r * width + c;
      const vx = mxx[i] - mx[i] * mx[i];
      const vy = myy[i] - my[i] * my[i];
      const cov = mxy[i] - mx[i] * my[i];
      sum +=
        ((2 * mx[i] * my[i] + c1) * (2 * cov + c2)) / ((mx[i] * mx[i] + my[i] * my[i] + c1) * (vx + vy + c2));
      count++;
    }
  return sum / count;
}
