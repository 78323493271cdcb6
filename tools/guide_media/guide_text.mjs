// The parts of the guide page that carry measured numbers, written from the
// metrics so that a new run of the engine cannot leave a stale number behind.
// Each part stands between <!--gen:NAME--> and <!--/gen:NAME--> in guide.html.

export const intensities = [0.01, 0.03, 0.05, 0.1, 0.2];
export const picture_methods = {
  glaze: { label: "Glaze-style", methods: ["glaze"] },
  nightshade: { label: "Nightshade-style", methods: ["nightshade"] },
  stacked: { label: "Glaze-style + Nightshade-style", methods: ["glaze", "nightshade"] },
};

export const psnr_key = "PSNR (dB)";
export const ssim_key = "SSIM";
export const linf_key = "L\u221e (/255)";

/** "e0.01" … "e0.20", as in the sample file names. */
export const eps_name = (eps) => `e${eps.toFixed(2)}`;
/** The key of one measurement in metrics.json: "glaze|0.1". */
export const metrics_key = (word, eps) => `${word}|${eps}`;

export function caption(m) {
  const p = Number.isFinite(m[psnr_key]) ? m[psnr_key].toFixed(1) : "inf";
  return `PSNR ${p} dB · L∞ ${m[linf_key]}/255 · SSIM ${m[ssim_key].toFixed(3)}`;
}

export const original_caption = "Original · PSNR inf dB · L∞ 0/255 · SSIM 1.000";

function figure(src, alt, text) {
  return `<figure><img src="${src}" alt="${alt}" width="200" height="200" loading="lazy"><figcaption>${text}</figcaption></figure>`;
}

function strip(word, metrics) {
  const { label } = picture_methods[word];
  const figures = [figure("guide/original.png", "Original", original_caption)];
  for (const eps of intensities) {
    const m = metrics[metrics_key(word, eps)];
    figures.push(
      figure(`guide/${word}-${eps_name(eps)}.png`, `${label} at ε ${eps.toFixed(2)}`, `ε ${eps.toFixed(2)} · ${caption(m)}`),
    );
  }
  return `\n<div class="strip">\n${figures.join("\n")}\n</div>\n`;
}

function diffs(word) {
  const { label } = picture_methods[word];
  const figures = intensities.map((eps) =>
    figure(`guide/${word}-${eps_name(eps)}-diff.png`, `${label}: change at ε ${eps.toFixed(2)}, ×10`, `ε ${eps.toFixed(2)}`),
  );
  return `\n<div class="strip">\n${figures.join("\n")}\n</div>\n`;
}

const db = (m) => Math.round(m[psnr_key]);

/** Every generated part of the guide page, by name. */
export function guide_parts(metrics) {
  const glaze = (eps) => metrics[metrics_key("glaze", eps)];
  const nightshade = (eps) => metrics[metrics_key("nightshade", eps)];
  const parts = {
    "psnr-low": `${db(glaze(0.01))} dB`,
    "psnr-everyday": `${db(glaze(0.03))} – ${db(glaze(0.05))} dB`,
    "psnr-high": `~${db(glaze(0.1))} dB`,
    "psnr-max": `${db(glaze(0.2))} dB`,
    "ssim-compare": `SSIM ${nightshade(0.05)[ssim_key].toFixed(3)} against ${glaze(0.05)[ssim_key].toFixed(3)} at ε 0.05`,
  };
  for (const word of Object.keys(picture_methods)) {
    parts[`strip-${word}`] = strip(word, metrics);
    parts[`diffs-${word}`] = diffs(word);
  }
  return parts;
}

/** The page with every generated part written anew; fails on a part the page lacks. */
export function fill_guide(html, metrics) {
  let out = html;
  for (const [name, text] of Object.entries(guide_parts(metrics))) {
    const open = `<!--gen:${name}-->`;
    const close = `<!--/gen:${name}-->`;
    const start = out.indexOf(open);
    const end = out.indexOf(close);
    if (start < 0 || end < start) throw new Error(`guide.html has no part ${name}`);
    out = out.slice(0, start + open.length) + text + out.slice(end);
  }
  return out;
}
