import { expect, it } from "vitest";

import { format_clock } from "./clock";

it.each([
  [0, "0:00"],
  [7.9, "0:07"],
  [59.9, "0:59"],
  [61, "1:01"],
  [90, "1:30"],
  [3600, "60:00"],
  [NaN, "0:00"],
  [Infinity, "0:00"],
])("format_clock(%s) is %s", (seconds, text) => {
  expect(format_clock(seconds)).toBe(text);
});
