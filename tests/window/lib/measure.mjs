// Measuring what the window draws: rectangles of elements, the colours they
// are painted in (as the page composites them) and the pixels of a screenshot.

import { execFileSync } from "node:child_process";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// Every element's rectangle as {left, top, right, bottom}.
export const rectScript = `
  const rect = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };`;

export function rectOf(s, selector) {
  return s.execute(`${rectScript} const e = document.querySelector(arguments[0]); return e && rect(e);`, [selector]);
}

export const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// In the page: \`paint(colours)\` composites CSS colours in order on white and
// answers the sRGB bytes; \`luminance\` and \`ratio\` are WCAG's.
const colourScript = `
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  const paint = (colours) => {
    ctx.globalCompositeOperation = "copy";
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, 1, 1);
    ctx.globalCompositeOperation = "source-over";
    for (const c of colours) {
      ctx.fillStyle = "#010203";
      ctx.fillStyle = c;
      if (ctx.fillStyle === "#010203" && c !== "#010203") throw new Error("the canvas cannot read " + c);
      ctx.fillRect(0, 0, 1, 1);
    }
    return [...ctx.getImageData(0, 0, 1, 1).data.slice(0, 3)];
  };
  const luminance = (rgb) => {
    const [r, g, b] = rgb.map((v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => { const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
  // the backgrounds under an element, outermost first, down to the element itself
  const backgrounds = (e) => { const list = []; for (let n = e; n; n = n.parentElement) list.unshift(getComputedStyle(n).backgroundColor); return list; };`;

// The contrast of each element's text (or, with `border`, its top border)
// against what lies behind it, for the elements a CSS selector finds.
export function contrasts(s, selector, { border = false } = {}) {
  return s.execute(
    `${colourScript}
     return [...document.querySelectorAll(arguments[0])].map((e) => {
       const behind = backgrounds(e);
       const back = paint(arguments[1] ? behind.slice(0, -1) : behind);
       const style = getComputedStyle(e);
       const front = paint([...(arguments[1] ? behind.slice(0, -1) : behind), arguments[1] ? style.borderTopColor : style.color]);
       return { text: e.textContent.trim(), ratio: Math.round(ratio(front, back) * 100) / 100 };
     });`,
    [selector, border],
  );
}

// The focused element's focus indicator as the bands its shadows draw around it
// (a spread and no blur, innermost first), each painted on what lies behind the
// element, with the contrast of each band against the one inside it (the
// element's own fill first) and of the outermost against what lies behind the
// element and against each of the theme's `surfaces` (colour tokens) it may sit on.
export function focusBands(s, surfaces = []) {
  return s.execute(
    `${colourScript}
     const e = document.activeElement;
     const behind = backgrounds(e.parentElement);
     const shadows = getComputedStyle(e).boxShadow === "none" ? [] : getComputedStyle(e).boxShadow.split(/,(?![^(]*\\))/).map((text) => {
       const colour = /^\\s*([a-z-]+\\([^)]*\\)|#[0-9a-f]+|[a-z]+)/i.exec(text)[1];
       const [x = 0, y = 0, blur = 0, spread = 0] = (text.slice(text.indexOf(colour) + colour.length).match(/-?[\\d.]+px/g) || []).map(parseFloat);
       return { colour, x, y, blur, spread, inset: /\\binset\\b/.test(text) };
     });
     // a colour that changes neither black nor white is none (the kit's unused shadows)
     const seen = (c) => paint(["#000", c]).join() !== "0,0,0" || paint([c]).join() !== "255,255,255";
     const rings = shadows.filter((sh) => !sh.inset && sh.blur === 0 && sh.x === 0 && sh.y === 0 && sh.spread > 0 && seen(sh.colour));
     const edges = [...new Set(rings.map((sh) => sh.spread))].sort((a, b) => a - b);
     const fill = paint(backgrounds(e));
     const bands = [];
     let inner = fill, from = 0;
     for (const edge of edges) {
       // the first shadow listed is drawn on top
       const top = rings.find((sh) => sh.spread >= edge);
       const colour = paint([...behind, top.colour]);
       bands.push({ width: edge - from, colour: top.colour, ratio: Math.round(ratio(colour, inner) * 100) / 100 });
       inner = colour;
       from = edge;
     }
     const last = bands.at(-1);
     const probe = document.createElement("div");
     document.body.append(probe);
     const on = Object.fromEntries(arguments[0].map((token) => {
       probe.style.backgroundColor = "var(" + token + ")";
       const surface = getComputedStyle(probe).backgroundColor;
       return [token, last ? Math.round(ratio(paint([surface, last.colour]), paint([surface])) * 100) / 100 : 0];
     }));
     probe.remove();
     return {
       name: e.getAttribute("aria-label") ?? e.textContent.trim(),
       bands,
       outside: last ? Math.round(ratio(inner, paint(behind)) * 100) / 100 : 0,
       on,
     };`,
    [surfaces],
  );
}

// A screenshot as rows of [r, g, b] bytes: {width, height, at(x, y)}.
export function decodePng(png) {
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  const data = execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-i", "pipe:0", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"], {
    input: png,
    maxBuffer: width * height * 3 + 1024,
  });
  return { width, height, at: (x, y) => [...data.subarray((y * width + x) * 3, (y * width + x) * 3 + 3)] };
}

// The window's content as pixels; the driver now and then never answers, so it is asked again.
export async function windowPixels(s) {
  for (let attempt = 0; ; attempt++) {
    const timeout = new Promise((resolve) => setTimeout(() => resolve(null), 15000));
    const png = await Promise.race([s.screenshot().catch(() => null), timeout]);
    if (png !== null) return { png, pixels: decodePng(png) };
    if (attempt === 2) throw new Error("the driver took no screenshot");
  }
}

// The element reference of what a CSS selector finds, for the driver's calls.
export async function elementOf(s, selector) {
  const found = await s.execute(`return document.querySelector(arguments[0])`, [selector]);
  if (found === null) throw new Error(`nothing matches ${selector}`);
  return found[ELEMENT];
}

// Presses keys (WebDriver key values, e.g. "\uE004" for Tab) one after another.
export function keys(s, ...values) {
  return s.perform([
    { type: "key", id: "keys", actions: values.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) },
  ]);
}
export const TAB = "\uE004";
export const ENTER = "\uE007";
export const ARROW_RIGHT = "\uE014";
