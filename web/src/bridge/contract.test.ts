// The page's bridge files follow src/bridge/contract.json, the streamed lines
// narrow on `event` to typed fields, and the shell's commands take the contract's
// arguments (checked by the type checker).

import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
// @ts-expect-error: a build tool in plain JavaScript, without types
import { page_files, page_folder, read_contract } from "../../../tools/bridge_contract/generate.mjs";
import { invoke_shell } from "./ipc";
import type { EngineEvent, InstallEvent, JobEvent } from "./types";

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

  it("the engine's lines narrow on event, a job's to its three kinds", () => {
    const engine = (event: EngineEvent): string => {
      if (event.event === "info") return event.methods.join(" ");
      if (event.event === "selftest") return `${event.ok} ${event.checks.map((c) => c.name)} ${event.error ?? ""}`;
      return event.event;
    };
    const job_kinds = (event: JobEvent): "progress" | "done" | "error" => event.event;
    expect(engine({ event: "info", methods: ["glaze", "mist"] })).toBe("glaze mist");
    expect(engine({ event: "selftest", ok: false, methods: [], checks: [{ name: "png", ok: false }], error: "png" })).toBe(
      "false png png",
    );
    expect(job_kinds({ event: "error", error: "e" })).toBe("error");
  });

  it("the backend's events are the contract's, and the page names them only through the files it makes", () => {
    const contract = read_contract() as { pageEvents?: Record<string, { payload: string }> };
    expect(Object.keys(contract.pageEvents ?? {})).toEqual([
      "larkspire://drag-enter",
      "larkspire://drag-over",
      "larkspire://drag-drop",
      "larkspire://drag-leave",
    ]);
    for (const event of Object.values(contract.pageEvents ?? {})) expect(event.payload).toBe("DragPayload");
    const source = join(page_folder, "..");
    const made = Object.keys(page_files() as Record<string, string>).map((name) => join("bridge", name));
    for (const file of readdirSync(source, { recursive: true }) as string[]) {
      if (!/\.tsx?$/.test(file) || /\.test\.tsx?$/.test(file) || made.includes(file)) continue;
      expect(readFileSync(join(source, file), "utf8").match(/"larkspire:\/\/[^"]*"/g) ?? [], file).toEqual([]);
    }
  });

  it("every shell command the page's code calls is one of the contract", () => {
    const contract = read_contract() as { shellCommands: Record<string, unknown> };
    const called = new Set<string>();
    for (const name of readdirSync(page_folder)) {
      if (!name.endsWith(".ts") || name.endsWith(".test.ts") || name === "types.ts") continue;
      for (const [, command] of readFileSync(join(page_folder, name), "utf8").matchAll(/"(plugin:[^"]+)"/g))
        called.add(command);
    }
    expect(called).toContain("plugin:dialog|open");
    for (const command of called) expect(Object.keys(contract.shellCommands), command).toContain(command);
  });

  // The type checker holds these calls to the contract; they are never run.
  it("the shell's commands take the contract's arguments", () => {
    const calls = () => [
      invoke_shell("plugin:path|join", { paths: ["/a", "b"] }),
      // @ts-expect-error: paths is a list
      invoke_shell("plugin:path|join", { paths: "/a" }),
      // @ts-expect-error: no such shell command
      invoke_shell("plugin:fs|read_file", {}),
      // @ts-expect-error: options hold no such member
      invoke_shell("plugin:dialog|open", { options: { multiple: true, files: true } }),
    ];
    expect(calls).toBeTypeOf("function");
  });
});
