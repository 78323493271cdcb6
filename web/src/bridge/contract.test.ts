// The page's bridge files follow src/bridge/contract.json, and the streamed
// lines narrow on `event` to typed fields (checked by the type checker).

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
// @ts-expect-error: a build tool in plain JavaScript, without types
import { page_files, page_folder } from "../../../tools/bridge_contract/generate.mjs";
import type { InstallEvent, JobEvent } from "./types";

describe("bridge contract", () => {
  it("names.ts, types.ts and commands.ts are what the contract makes", () => {
    const made = page_files() as Record<string, string>;
    expect(Object.keys(made).sort()).toEqual(["commands.ts", "names.ts", "types.ts"]);
    for (const [name, text] of Object.entries(made)) expect(readFileSync(join(page_folder, name), "utf8"), name).toBe(text);
  });

  it("narrowing on event gives each kind's fields", () => {
    const job = (event: JobEvent): string => {
      if (event.event === "progress") return `${event.progress.toFixed(0)} ${event.message}`;
      if (event.event === "done") return `${event.output} ${event.warnings.length} ${Object.keys(event.metrics)}`;
      return event.error;
    };
    const install = (event: InstallEvent): string => {
      if (event.event === "progress") return `${event.step} ${event.progress.toFixed(0)}`;
      if (event.event === "error") return event.error;
      return event.event;
    };
    expect(job({ event: "progress", progress: 40, message: "m" })).toBe("40 m");
    expect(job({ event: "done", output: "o.png", metrics: { a: 1 }, warnings: [] })).toBe("o.png 0 a");
    expect(install({ event: "progress", step: "wheels", progress: 10 })).toBe("wheels 10");
    expect(install({ event: "done" })).toBe("done");
  });
});
