// Two fingers on the compare viewer's zoom view: spreading them zooms by the
// ratio of their distances, and lifting one ends the pinch.

import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { openPage } from "./lib/page_in_chromium.mjs";

const guide = path.resolve("web/public/guide");
const record = {
  id: "0b7f3f0e-2c4d-4e8a-9d7e-3a1b2c3d4e5f",
  name: "meadow.png",
  type: "image",
  methods: ["glaze"],
  input: path.join(guide, "original.png"),
  output: path.join(guide, "glaze-e0.20.png"),
  thumb: null,
  metrics: {},
  warnings: [],
  time: "2026-05-06T07:08:09.000Z",
};

test("a two-finger pinch zooms the picture by the change of distance", async (t) => {
  const page = await openPage(t, { history: [record] });
  await page.getByRole("tab", { name: "History (1)" }).click();
  await page.getByRole("button", { name: "Compare", exact: true }).click();
  await page.getByRole("button", { name: "Protected", exact: true }).click();
  const view = page.locator("[role=dialog] [data-slot=zoom-view]");
  await page.getByAltText("Protected: meadow.png").waitFor();
  const box = await view.boundingBox();
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  const cdp = await page.context().newCDPSession(page);
  const touch = (type, points) => cdp.send("Input.dispatchTouchEvent", { type, touchPoints: points.map(([x, y], id) => ({ x, y, id })) });
  await touch("touchStart", [[cx - 50, cy], [cx + 50, cy]]);
  await touch("touchMove", [[cx - 50, cy], [cx + 60, cy]]); // the first distance, 110, is only measured
  await touch("touchMove", [[cx - 100, cy], [cx + 120, cy]]); // 220: twice as far
  await touch("touchEnd", []);
  assert.equal(await page.locator("[data-slot=zoom-level]").textContent(), "200%");
  // a fresh pinch starts from the new scale; pinching in below Fit ends at Fit
  await touch("touchStart", [[cx - 100, cy], [cx + 100, cy]]);
  await touch("touchMove", [[cx - 100, cy], [cx + 101, cy]]);
  await touch("touchMove", [[cx - 10, cy], [cx + 10, cy]]);
  await touch("touchEnd", []);
  assert.equal(await page.locator("[data-slot=zoom-level]").textContent(), "100%");
});
