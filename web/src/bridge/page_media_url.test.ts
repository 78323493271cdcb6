import { afterEach, describe, expect, it } from "vitest";

import { page_media_url } from "./page_media_url";

afterEach(() => {
  delete window.__LARKSPIRE__;
});

describe("page_media_url", () => {
  it.each([
    [{ pageMediaBase: "http://127.0.0.1:40123/t0k3n/page/" }, "guide/demo.mp4", "http://127.0.0.1:40123/t0k3n/page/guide/demo.mp4"],
    [{ pageMediaBase: "http://127.0.0.1:40123/t0k3n/page/" }, "/guide/a b.png", "http://127.0.0.1:40123/t0k3n/page/guide/a%20b.png"],
    [{ assetBase: "http://127.0.0.1:1/x/" }, "guide/demo.mp4", "/guide/demo.mp4"],
    [{ pageMediaBase: "" }, "guide/original.png", "/guide/original.png"],
    [undefined, "guide/original.png", "/guide/original.png"],
  ])("with %o, %s", (shell, path, url) => {
    window.__LARKSPIRE__ = shell;
    expect(page_media_url(path)).toBe(url);
  });
});
