import { expect, it } from "vitest";

import { link_action } from "./guide-links";

const page = "larkspire://localhost/guide.html";

it.each([
  ["/third-party.html", { follow: true }],
  ["larkspire://localhost/guide.html#top", { follow: true }],
  ["https://www.ffmpeg.org/legal.html", { follow: false, url: "https://www.ffmpeg.org/legal.html" }],
  ["http://localhost/guide.html", { follow: false, url: "http://localhost/guide.html" }],
  ["larkspire://elsewhere/x.html", { follow: false, url: "larkspire://elsewhere/x.html" }],
  ["mailto:someone@example.org", { follow: false, url: "mailto:someone@example.org" }],
])("%s", (href, action) => {
  expect(link_action(href, page)).toEqual(action);
});
