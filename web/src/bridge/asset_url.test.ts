import { afterEach, describe, expect, it } from "vitest";

import { asset_url } from "./asset_url";

const base = "http://127.0.0.1:40123/6f1c0a/";

afterEach(() => {
  delete window.__LARKSPIRE__;
});

describe("asset_url", () => {
  it.each([
    ["/home/u/a b#1.png", "home/u/a%20b%231.png"],
    ["/tmp/x.png", "tmp/x.png"],
    ["/home/u/50%/ünï?.mp4", "home/u/50%25/%C3%BCn%C3%AF%3F.mp4"],
    ["/home/u/a;b&c=d+e,f.wav", "home/u/a%3Bb%26c%3Dd%2Be%2Cf.wav"],
    ["/home/u/日本/写真.webp", "home/u/%E6%97%A5%E6%9C%AC/%E5%86%99%E7%9C%9F.webp"],
    ["/", ""],
  ])("%s", (path, tail) => {
    window.__LARKSPIRE__ = { assetBase: base };
    expect(asset_url(path)).toBe(base + tail);
  });

  it("fails clearly without the shell's base address", () => {
    expect(() => asset_url("/tmp/x.png")).toThrow("the asset address is not available");
  });
});
