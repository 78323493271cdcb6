import { describe, expect, it } from "vitest";

import { error_text } from "./text";

describe("error_text", () => {
  it.each([
    ["Not allowed to open path /mnt/x.png", "Not allowed to open path /mnt/x.png"],
    [new Error("disk full"), "disk full"],
    [new Error(""), "Something went wrong"],
    [{ message: "from an object" }, "from an object"],
    [{ message: 42 }, "Something went wrong"],
    [null, "Something went wrong"],
    [undefined, "Something went wrong"],
    [42, "Something went wrong"],
  ])("%o → %s", (error, text) => {
    expect(error_text(error)).toBe(text);
  });
});
