// The two static pages: one style element each and no script, and the guide's
// numbers exactly those measured in guide/metrics.json.

import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const web_dir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const public_dir = path.join(web_dir, "public");
const read = (name: string) => fs.readFileSync(path.join(public_dir, name), "utf8");
const parse = (name: string) => new DOMParser().parseFromString(read(name), "text/html");

type Measured = { "PSNR (dB)": number; SSIM: number; "L\u221e (/255)": number };
const metrics = JSON.parse(read("guide/metrics.json")) as Record<string, Measured>;

describe.each(["guide.html", "third-party.html"])("%s", (name) => {
  it("has exactly one style element, no script and no inline style", () => {
    const doc = parse(name);
    expect(doc.querySelectorAll("style")).toHaveLength(1);
    expect(doc.querySelectorAll("script")).toHaveLength(0);
    expect(doc.querySelectorAll("[style]")).toHaveLength(0);
    expect(doc.querySelectorAll("a[target]")).toHaveLength(0);
  });
});

describe("guide page", () => {
  const doc = parse("guide.html");

  it("captions every protected picture with its measured numbers", () => {
    const captions = [...doc.querySelectorAll("figure")]
      .map((f) => [f.querySelector("img")!.getAttribute("src")!, f.querySelector("figcaption")!.textContent!] as const)
      .filter(([src]) => /-e0\.\d\d\.png$/.test(src));
    expect(captions).toHaveLength(15);
    for (const [src, caption] of captions) {
      const [, word, eps] = /guide\/(\w+)-e(0\.\d\d)\.png$/.exec(src)!;
      const m = metrics[`${word}|${Number(eps)}`];
      expect(caption).toBe(
        `ε ${eps} · PSNR ${m["PSNR (dB)"].toFixed(1)} dB · L∞ ${m["L\u221e (/255)"]}/255 · SSIM ${m.SSIM.toFixed(3)}`,
      );
    }
  });

  it("names in its text the numbers measured on the demonstration picture", () => {
    const text = doc.body.textContent!;
    const db = (key: string) => Math.round(metrics[key]["PSNR (dB)"]);
    expect(text).toContain(`${db("glaze|0.03")} – ${db("glaze|0.05")} dB`);
    expect(text).toContain(`~${db("glaze|0.1")} dB`);
    expect(text).toContain(
      `SSIM ${metrics["nightshade|0.05"].SSIM.toFixed(3)} against ${metrics["glaze|0.05"].SSIM.toFixed(3)} at ε 0.05`,
    );
  });

  it("links every picture it shows to a file that exists, and the notices page", () => {
    for (const img of doc.querySelectorAll("img")) {
      expect(fs.existsSync(path.join(public_dir, img.getAttribute("src")!))).toBe(true);
    }
    expect(doc.querySelector('a[href="/third-party.html"]')!.textContent).toBe("third-party code & licenses");
  });
});

describe("notices page", () => {
  it("names every package the page ships, from the lock file", () => {
    const text = parse("third-party.html").body.textContent!;
    const manifest = JSON.parse(fs.readFileSync(path.join(web_dir, "package.json"), "utf8"));
    for (const name of Object.keys(manifest.dependencies)) expect(text).toContain(name);
  });
});
