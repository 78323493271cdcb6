#!/usr/bin/env node
// Makes both sides of the bridge from src/bridge/contract.json:
//   node generate.mjs --write        writes web/src/bridge/{names,types,commands}.ts
//   node generate.mjs --check        exits 1 when those files differ from what the contract gives
//   node generate.mjs --cpp <file>   writes the backend's header (at build time)

import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const contract_path = join(root, "src", "bridge", "contract.json");
export const page_folder = join(root, "web", "src", "bridge");

const banner = "// Made by tools/bridge_contract/generate.mjs from src/bridge/contract.json: change that file, not this one.";

export function read_contract() {
  return JSON.parse(readFileSync(contract_path, "utf8"));
}

// 'text' literals become "text" in TypeScript.
const ts_type = (type) => type.replace(/'([^']*)'/g, (_, text) => JSON.stringify(text));
const snake = (key) => key.replace(/[A-Z]/g, (c) => "_" + c.toLowerCase());
const field_name = (key) => key.replace(/\?$/, "");
const channel_of = (type) => /^Channel<(\w+)>$/.exec(type)?.[1];

function doc_comment(text, indent = "") {
  return text ? `${indent}/** ${text} */\n` : "";
}

function names_ts(contract) {
  const lines = Object.entries(contract.page).map(([key, value]) => `export const ${snake(key)} = ${JSON.stringify(value)};`);
  return `${banner}\n// The names page and backend meet under, and the bounds both keep.\n\n${lines.join("\n")}\n`;
}

function types_ts(contract) {
  const parts = [`${banner}\n// The JSON records that the backend's commands answer and stream.\n`];
  for (const [name, record] of Object.entries(contract.records)) {
    if (record.tuple) {
      parts.push(`export type ${name} = ${ts_type(record.tuple)};\n`);
      continue;
    }
    const fields = Object.entries(record.fields).map(([key, type]) => `  ${key}: ${ts_type(type)};`);
    parts.push(`export type ${name} = {\n${fields.join("\n")}\n};\n`);
  }
  for (const [name, union] of Object.entries(contract.events)) {
    const kinds = Object.entries(union.kinds).map(([kind, fields]) => {
      const members = [`event: ${JSON.stringify(kind)}`, ...Object.entries(fields).map(([key, type]) => `${key}: ${ts_type(type)}`)];
      return `  | { ${members.join("; ")} }`;
    });
    parts.push(
      `/**\n * ${union.doc} Lines of other kinds come through too; they match\n` +
        ` * none of these kinds, so narrowing on \`event\` gives typed fields.\n */\n` +
        `export type ${name} =\n${kinds.join("\n")};\n`,
    );
  }
  return parts.join("\n");
}

function commands_ts(contract) {
  const used = new Set();
  const functions = Object.entries(contract.commands).map(([command, spec]) => {
    const params = [];
    const members = [];
    for (const [key, type] of Object.entries(spec.args)) {
      const param = snake(key);
      const channel = channel_of(type);
      if (channel) {
        used.add(channel);
        params.push(`${param}: (event: ${channel}) => void`);
        members.push(`${key}: new Channel(${param})`);
      } else {
        for (const word of type.match(/[A-Z]\w*/g) ?? []) used.add(word);
        params.push(`${param}: ${ts_type(type)}`);
        members.push(key === param ? key : `${key}: ${param}`);
      }
    }
    const answer = ts_type(spec.answer);
    for (const word of answer.match(/[A-Z]\w*/g) ?? []) used.add(word);
    const args = members.length > 0 ? `, { ${members.join(", ")} }` : "";
    let signature = `export function ${command}(${params.join(", ")}): Promise<${answer}> {`;
    if (signature.length > 110) signature = `export function ${command}(\n${params.map((p) => `  ${p},\n`).join("")}): Promise<${answer}> {`;
    let call = `  return invoke<${answer}>(${JSON.stringify(command)}${args});`;
    if (call.length > 110) call = `  return invoke<${answer}>(${JSON.stringify(command)}, {\n${members.map((m) => `    ${m},\n`).join("")}  });`;
    return doc_comment(spec.doc) + `${signature}\n${call}\n}\n`;
  });
  const channel = Object.values(contract.commands).some((spec) => Object.values(spec.args).some(channel_of));
  const imports = [...used].filter((name) => name in contract.records || name in contract.events).sort();
  return (
    `${banner}\n// One function per backend command, named like it; the argument keys are the\n` +
    `// command's own. Failures reject with the backend's error text.\n\n` +
    `import { ${channel ? "Channel, " : ""}invoke } from "./ipc";\n` +
    `import type {\n${imports.map((name) => `  ${name},\n`).join("")}} from "./types";\n\n` +
    functions.join("\n")
  );
}

/** The page's generated files: name → text. */
export function page_files(contract = read_contract()) {
  return { "names.ts": names_ts(contract), "types.ts": types_ts(contract), "commands.ts": commands_ts(contract) };
}

// ---- the backend's header ----------------------------------------------------

const cpp_text = (text) => JSON.stringify(text);
const cpp_name = (text) => snake(text).replace(/[^A-Za-z0-9_]/g, "_");

export function cpp_header(contract = read_contract()) {
  const out = [
    "#pragma once",
    banner,
    "// Names and shapes of the bridge between the page and the backend.",
    "",
    "#include <cstddef>",
    "#include <string_view>",
    "",
    "namespace bridge {",
    "",
    "// Names on the page's side, and the bounds both keep.",
  ];
  for (const [key, value] of Object.entries(contract.page))
    out.push(
      typeof value === "number"
        ? `inline constexpr std::size_t ${cpp_name(key)} = ${value};`
        : `inline constexpr std::string_view ${cpp_name(key)} = ${cpp_text(value)};`,
    );
  out.push("", "// Command names.", "namespace command {");
  for (const command of Object.keys(contract.commands))
    out.push(`inline constexpr std::string_view ${command} = ${cpp_text(command)};`);
  out.push("}  // namespace command", "", "// Argument keys, by command.", "namespace arg {");
  for (const [command, spec] of Object.entries(contract.commands)) {
    const keys = Object.keys(spec.args);
    if (keys.length === 0) continue;
    out.push(`namespace ${command} {`);
    for (const key of keys) out.push(`inline constexpr std::string_view ${cpp_name(key)} = ${cpp_text(key)};`);
    out.push(`}  // namespace ${command}`);
  }
  out.push("}  // namespace arg", "", "// Event kinds of the streamed lines.", "namespace event {");
  const kinds = new Set(Object.values(contract.events).flatMap((union) => Object.keys(union.kinds)));
  for (const kind of kinds) out.push(`inline constexpr std::string_view ${cpp_name(kind)} = ${cpp_text(kind)};`);
  out.push("}  // namespace event", "");

  // Shapes, for the test that holds the backend's answers to them.
  out.push(
    "// A field of a record or event: its key, its type expression, whether it may be left out.",
    "struct Field {",
    "    std::string_view key;",
    "    std::string_view type;",
    "    bool optional;",
    "};",
    "struct Record {",
    "    std::string_view name;",
    "    std::string_view tuple;  // a tuple type instead of fields",
    "    const Field* fields;",
    "    int field_count;",
    "};",
    "struct Command {",
    "    std::string_view name;",
    "    std::string_view answer;",
    "    const Field* args;",
    "    int arg_count;",
    "};",
    "struct EventKind {",
    "    std::string_view union_name;",
    "    std::string_view kind;",
    "    const Field* fields;",
    "    int field_count;",
    "};",
    "",
  );
  const field_array = (name, fields) => {
    const rows = Object.entries(fields).map(
      ([key, type]) => `    {${cpp_text(field_name(key))}, ${cpp_text(type)}, ${key.endsWith("?")}},`,
    );
    out.push(`inline constexpr Field ${name}[] = {`, ...(rows.length ? rows : ['    {"", "", false},']), "};");
    return rows.length;
  };
  const records = [];
  for (const [name, record] of Object.entries(contract.records)) {
    const count = field_array(`${cpp_name(name)}_fields`, record.fields ?? {});
    records.push(`    {${cpp_text(name)}, ${cpp_text(record.tuple ?? "")}, ${cpp_name(name)}_fields, ${count}},`);
  }
  out.push("inline constexpr Record records[] = {", ...records, "};", "");
  const commands = [];
  for (const [command, spec] of Object.entries(contract.commands)) {
    const count = field_array(`${command}_args`, spec.args);
    commands.push(`    {${cpp_text(command)}, ${cpp_text(spec.answer)}, ${command}_args, ${count}},`);
  }
  out.push("inline constexpr Command commands[] = {", ...commands, "};", "");
  const events = [];
  for (const [name, union] of Object.entries(contract.events)) {
    for (const [kind, fields] of Object.entries(union.kinds)) {
      const array = `${cpp_name(name)}_${cpp_name(kind)}_fields`;
      const count = field_array(array, fields);
      events.push(`    {${cpp_text(name)}, ${cpp_text(kind)}, ${array}, ${count}},`);
    }
  }
  out.push("inline constexpr EventKind event_kinds[] = {", ...events, "};", "", "}  // namespace bridge", "");
  return out.join("\n");
}

// ---- command line ------------------------------------------------------------

function main(args) {
  if (args[0] === "--cpp" && args[1]) {
    mkdirSync(dirname(args[1]), { recursive: true });
    writeFileSync(args[1], cpp_header());
    return 0;
  }
  if (args[0] === "--write" || args[0] === "--check") {
    let drifted = 0;
    for (const [name, text] of Object.entries(page_files())) {
      const path = join(page_folder, name);
      let old = "";
      try {
        old = readFileSync(path, "utf8");
      } catch {}
      if (old === text) continue;
      if (args[0] === "--write") writeFileSync(path, text);
      else {
        console.error(`web/src/bridge/${name} does not follow src/bridge/contract.json: run node tools/bridge_contract/generate.mjs --write`);
        drifted++;
      }
    }
    return drifted ? 1 : 0;
  }
  console.error("usage: generate.mjs --write | --check | --cpp <header>");
  return 2;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) process.exit(main(process.argv.slice(2)));
