#!/usr/bin/env node
// Makes both sides of the bridge from src/bridge/contract.json:
//   node generate.mjs --write        writes web/src/bridge/{names,types,commands}.ts
//   node generate.mjs --check        exits 1 when those files differ from what the contract gives
//   node generate.mjs --cpp <folder> writes bridge/contract.h, bridge/command_args.h,
//                                    bridge/engine_events.h and bridge/page_events.h below
//                                    <folder> (at build time)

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

// 'text' literals become "text" in TypeScript, and u32 and i32 a number.
const ts_type = (type) =>
  type.replace(/'([^']*)'|\b[ui]32\b/g, (match, text) => (text === undefined ? "number" : JSON.stringify(text)));
const snake = (key) => key.replace(/[A-Z]/g, (c) => "_" + c.toLowerCase());
const field_name = (key) => key.replace(/\?$/, "");
const channel_of = (type) => /^Channel<(\w+)>$/.exec(type)?.[1];
// "larkspire://drag-enter" -> drag_enter
const page_event_name = (event) => event.replace(/^\w+:\/\//, "").replace(/[^A-Za-z0-9]/g, "_");

function doc_comment(text, indent = "") {
  return text ? `${indent}/** ${text} */\n` : "";
}

function names_ts(contract) {
  const lines = Object.entries(contract.page).map(([key, value]) => `export const ${snake(key)} = ${JSON.stringify(value)};`);
  const texts = Object.entries(contract.texts).map(([key, value]) => `export const ${snake(key)} = ${JSON.stringify(value)};`);
  const events = Object.keys(contract.pageEvents).map(
    (event) => `export const ${page_event_name(event)}_event = ${JSON.stringify(event)};`,
  );
  return (
    `${banner}\n// The names page and backend meet under, and the bounds both keep.\n\n${lines.join("\n")}\n` +
    `\n// Texts the user may meet from either side.\n${texts.join("\n")}\n` +
    `\n// The events the backend sends the page's listeners (PageEvents in types.ts).\n${events.join("\n")}\n`
  );
}

// The kinds of an event union, each with its fields; a union made `of` another
// takes the listed kinds of that one.
export function union_kinds(contract, name) {
  const union = contract.events[name];
  if (!union.of) return union.kinds;
  const from = union_kinds(contract, union.of);
  return Object.fromEntries(union.kinds.map((kind) => [kind, from[kind]]));
}

function union_doc(text) {
  return (
    `/**\n * ${text} Lines of other kinds come through too; they match\n` +
    ` * none of these kinds, so narrowing on \`event\` gives typed fields.\n */\n`
  );
}

function types_ts(contract) {
  const parts = [
    `${banner}\n// The JSON records that the backend's commands answer and stream, and the\n` +
      `// shell's own commands.\n\nimport type { Channel } from "./ipc";\n`,
  ];
  for (const [name, record] of Object.entries(contract.records)) {
    if (record.tuple) {
      parts.push(`export type ${name} = ${ts_type(record.tuple)};\n`);
      continue;
    }
    const fields = Object.entries(record.fields).map(([key, type]) => `  ${key}: ${ts_type(type)};`);
    parts.push(`export type ${name} = {\n${fields.join("\n")}\n};\n`);
  }
  for (const [name, union] of Object.entries(contract.events)) {
    if (union.of) {
      const kinds = union.kinds.map((kind) => JSON.stringify(kind)).join(" | ");
      parts.push(union_doc(union.doc) + `export type ${name} = Extract<${union.of}, { event: ${kinds} }>;\n`);
      continue;
    }
    const kinds = Object.entries(union.kinds).map(([kind, fields]) => {
      const members = [`event: ${JSON.stringify(kind)}`, ...Object.entries(fields).map(([key, type]) => `${key}: ${ts_type(type)}`)];
      return `  | { ${members.join("; ")} }`;
    });
    parts.push(union_doc(union.doc) + `export type ${name} =\n${kinds.join("\n")};\n`);
  }
  const commands = Object.entries(contract.shellCommands).map(([command, spec]) => {
    const args = Object.entries(spec.args).map(([key, type]) => `${key}: ${ts_type(type)}`);
    const shape = `{ args: { ${args.join("; ")} }; answer: ${ts_type(spec.answer)} }`.replace("{  }", "Record<string, never>");
    return doc_comment(spec.doc, "  ") + `  ${JSON.stringify(command)}: ${shape};`;
  });
  parts.push(
    `/** The shell's own commands, by name: the arguments each takes and what it answers. */\n` +
      `export type ShellCommands = {\n${commands.join("\n")}\n};\n`,
  );
  const events = Object.entries(contract.pageEvents).map(
    ([event, spec]) => doc_comment(spec.doc, "  ") + `  ${JSON.stringify(event)}: ${ts_type(spec.payload)};`,
  );
  parts.push(
    `/** The events the backend sends the page's listeners, by name: the payload each carries. */\n` +
      `export type PageEvents = {\n${events.join("\n")}\n};\n`,
  );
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
// "plugin:path|resolve_directory" -> path_resolve_directory
const shell_cpp_name = (command) => cpp_name(command.replace(/^plugin:/, "").replace("|", "_"));
const pascal = (text) => cpp_name(text).replace(/(^|_)([a-z0-9])/g, (_, __, c) => c.toUpperCase());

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
  out.push("", "// Texts the user may meet from either side.", "namespace text {");
  for (const [key, value] of Object.entries(contract.texts))
    out.push(`inline constexpr std::string_view ${cpp_name(key)} = ${cpp_text(value)};`);
  out.push("}  // namespace text");
  out.push("", "// Command names.", "namespace command {");
  for (const command of Object.keys(contract.commands))
    out.push(`inline constexpr std::string_view ${command} = ${cpp_text(command)};`);
  out.push("}  // namespace command", "", "// The shell's own command names, as <group>_<operation>.", "namespace shell_command {");
  for (const command of Object.keys(contract.shellCommands))
    out.push(`inline constexpr std::string_view ${shell_cpp_name(command)} = ${cpp_text(command)};`);
  out.push("}  // namespace shell_command", "", "// The events the backend sends the page's listeners.", "namespace page_event {");
  for (const event of Object.keys(contract.pageEvents))
    out.push(`inline constexpr std::string_view ${page_event_name(event)} = ${cpp_text(event)};`);
  out.push("}  // namespace page_event", "", "// Argument keys, by command.", "namespace arg {");
  for (const [command, spec] of Object.entries(contract.commands)) {
    const keys = Object.keys(spec.args);
    if (keys.length === 0) continue;
    out.push(`namespace ${command} {`);
    for (const key of keys) out.push(`inline constexpr std::string_view ${cpp_name(key)} = ${cpp_text(key)};`);
    out.push(`}  // namespace ${command}`);
  }
  out.push("}  // namespace arg", "", "// Event kinds of the streamed lines.", "namespace event {");
  const kinds = new Set(Object.keys(contract.events).flatMap((name) => Object.keys(union_kinds(contract, name))));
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
    "struct PageEvent {",
    "    std::string_view name;",
    "    std::string_view payload;",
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
  const shell_commands = [];
  for (const [command, spec] of Object.entries(contract.shellCommands)) {
    const count = field_array(`${shell_cpp_name(command)}_args`, spec.args);
    shell_commands.push(`    {${cpp_text(command)}, ${cpp_text(spec.answer)}, ${shell_cpp_name(command)}_args, ${count}},`);
  }
  out.push("inline constexpr Command shell_commands[] = {", ...shell_commands, "};", "");
  const events = [];
  for (const name of Object.keys(contract.events)) {
    for (const [kind, fields] of Object.entries(union_kinds(contract, name))) {
      const array = `${cpp_name(name)}_${cpp_name(kind)}_fields`;
      const count = field_array(array, fields);
      events.push(`    {${cpp_text(name)}, ${cpp_text(kind)}, ${array}, ${count}},`);
    }
  }
  out.push("inline constexpr EventKind event_kinds[] = {", ...events, "};", "");
  const page_events = Object.entries(contract.pageEvents).map(
    ([event, spec]) => `    {${cpp_text(event)}, ${cpp_text(spec.payload)}},`,
  );
  out.push("inline constexpr PageEvent page_events[] = {", ...page_events, "};", "", "}  // namespace bridge", "");
  return out.join("\n");
}

// ---- the backend's typed arguments ------------------------------------------

// How one argument of a command is read: its C++ type and the argument reader's
// call (shell/args.h), which refuses a missing or wrongly typed value.
function arg_reading(contract, key, type) {
  const optional = key.endsWith("?");
  const name = cpp_text(field_name(key));
  const record = contract.records[type];
  const channel = channel_of(type);
  if (optional) {
    if (type === "string") return { type: "std::optional<std::string>", read: `shell::read_optional_string(inv, ${name})` };
    if (type === "unknown") return { type: "Json", read: `shell::read_optional_value(inv, ${name})` };
    if (record?.fields && !record.readBy)
      return { type, read: `shell::read_optional_object(inv, ${name})`, record: type, key: name };
  } else {
    if (type === "string") return { type: "std::string", read: `shell::read_string(inv, ${name})` };
    if (type === "string[]") return { type: "std::vector<std::string>", read: `shell::read_string_list(inv, ${name})` };
    if (type === "boolean") return { type: "bool", read: `shell::read_bool(inv, ${name})` };
    if (type === "u32") return { type: "std::uint64_t", read: `shell::read_unsigned(inv, ${name})` };
    if (type === "unknown") return { type: "Json", read: `shell::read_value(inv, ${name})` };
    if (channel) return { type: "std::shared_ptr<shell::Channel>", read: `shell::read_channel(inv, ${name})` };
    if (record?.readBy) return { type: "Json", read: `shell::read_object(inv, ${name})` };
  }
  throw new Error(`the argument reader cannot read ${key}: ${type}`);
}

// How a member of an options record is read; every member may be left out.
function member_reading(contract, key, type) {
  if (!key.endsWith("?")) throw new Error(`record members that arguments hold must be optional: ${key}`);
  const name = cpp_text(field_name(key));
  if (type === "boolean") return { type: "std::optional<bool>", read: `shell::read_member_bool(inv, key, object, ${name})` };
  if (type === "string") return { type: "std::optional<std::string>", read: `shell::read_member_string(inv, key, object, ${name})` };
  if (type === "string[]")
    return { type: "std::optional<std::vector<std::string>>", read: `shell::read_member_string_list(inv, key, object, ${name})` };
  const item = /^(\w+)\[\]$/.exec(type)?.[1];
  if (item && contract.records[item]?.fields)
    return { type: `std::optional<std::vector<${item}>>`, read: `shell::read_member_object_list(inv, key, object, ${name})`, list_of: item };
  throw new Error(`the argument reader cannot read member ${key}: ${type}`);
}

const args_struct_name = (command) => pascal(command.startsWith("plugin:") ? shell_cpp_name(command) : command) + "Args";

export function cpp_command_args(contract = read_contract()) {
  const out = [
    "#pragma once",
    banner,
    "// One struct per command that takes arguments, and its reader: it fills the struct",
    "// from the invocation's arguments in the contract's order, or answers the argument",
    "// reader's refusal for the first one that is missing or of the wrong type.",
    "",
    "#include <cstdint>",
    "#include <memory>",
    "#include <optional>",
    "#include <string>",
    "#include <string_view>",
    "#include <vector>",
    "",
    '#include "platform/result.h"',
    '#include "shell/args.h"',
    "",
    "namespace bridge::args {",
    "",
    "using shell::Json;",
    "",
  ];
  const all = { ...contract.commands, ...contract.shellCommands };
  // The records that arguments hold, members read one by one; a record used
  // inside another comes first.
  const records = [];
  const need = (name) => {
    if (records.includes(name)) return;
    for (const [key, type] of Object.entries(contract.records[name].fields)) {
      const reading = member_reading(contract, key, type);
      if (reading.list_of) need(reading.list_of);
    }
    records.push(name);
  };
  for (const spec of Object.values(all))
    for (const [key, type] of Object.entries(spec.args)) {
      const reading = arg_reading(contract, key, type);
      if (reading.record) need(reading.record);
    }
  for (const name of records) {
    const members = Object.entries(contract.records[name].fields).map(([key, type]) => [key, member_reading(contract, key, type)]);
    out.push(
      `// Its members, read from \`object\`; a refusal names the argument \`key\` that holds it.`,
      `struct ${name} {`,
      ...members.map(([key, r]) => `    ${r.type} ${cpp_name(field_name(key))};`),
      "",
      `    static lk::Result<${name}> read(const shell::Invocation& inv, std::string_view key, const Json& object) {`,
      `        ${name} out;`,
    );
    for (const [key, r] of members) {
      const field = cpp_name(field_name(key));
      out.push(`        auto ${field}_read = ${r.read};`, `        if (!${field}_read) return lk::err(${field}_read.error());`);
      if (!r.list_of) {
        out.push(`        out.${field} = std::move(*${field}_read);`);
        continue;
      }
      out.push(
        `        if (*${field}_read) {`,
        `            out.${field}.emplace();`,
        `            for (const Json& item : **${field}_read) {`,
        `                auto item_read = ${r.list_of}::read(inv, key, item);`,
        `                if (!item_read) return lk::err(item_read.error());`,
        `                out.${field}->push_back(std::move(*item_read));`,
        "            }",
        "        }",
      );
    }
    out.push("        return out;", "    }", "};", "");
  }
  for (const [command, spec] of Object.entries(all)) {
    const args = Object.entries(spec.args);
    if (args.length === 0) continue;
    const name = args_struct_name(command);
    const readings = args.map(([key, type]) => [cpp_name(field_name(key)), arg_reading(contract, key, type)]);
    out.push(
      `// ${command}`,
      `struct ${name} {`,
      ...readings.map(([field, r]) => `    ${r.type} ${field};`),
      "",
      `    static lk::Result<${name}> read(const shell::Invocation& inv) {`,
      `        ${name} out;`,
    );
    for (const [field, r] of readings) {
      out.push(`        auto ${field}_read = ${r.read};`, `        if (!${field}_read) return lk::err(${field}_read.error());`);
      if (r.record) {
        out.push(
          `        auto ${field}_members = ${r.record}::read(inv, ${r.key}, *${field}_read);`,
          `        if (!${field}_members) return lk::err(${field}_members.error());`,
          `        out.${field} = std::move(*${field}_members);`,
        );
      } else out.push(`        out.${field} = std::move(*${field}_read);`);
    }
    out.push("        return out;", "    }", "};", "");
  }
  out.push("}  // namespace bridge::args", "");
  return out.join("\n");
}

// ---- the engine's event lines ------------------------------------------------

// The parts of a type expression between `separator`s outside brackets.
function split_top(type, separator) {
  const parts = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < type.length; i++) {
    if ("<[".includes(type[i])) depth++;
    if (">]".includes(type[i])) depth--;
    if (type[i] === separator && depth === 0) {
      parts.push(type.slice(start, i).trim());
      start = i + 1;
    }
  }
  return [...parts, type.slice(start).trim()];
}

// The C++ type of a value of a type expression in an event line.
function value_type(contract, type) {
  type = type.trim();
  const alternatives = split_top(type, "|");
  if (alternatives.length === 2 && alternatives.includes("null"))
    return `std::optional<${value_type(contract, alternatives.find((t) => t !== "null"))}>`;
  if (alternatives.length > 1) throw new Error(`an event line cannot hold ${type}`);
  if (type === "string") return "std::string";
  if (type === "number") return "double";
  if (type === "i32") return "int";
  if (type === "boolean") return "bool";
  if (type === "unknown") return "Json";
  if (type.endsWith("[]")) return `std::vector<${value_type(contract, type.slice(0, -2))}>`;
  const map = /^Record<string,\s*(.+)>$/.exec(type);
  if (map) return `std::map<std::string, ${value_type(contract, map[1])}>`;
  if (contract.records[type]?.fields) return type;
  throw new Error(`an event line cannot hold ${type}`);
}

// A struct for fields: members, reading from an object and writing into one.
function fields_struct(contract, name, fields, kind) {
  const entries = Object.entries(fields).map(([key, type]) => {
    const member = cpp_name(field_name(key));
    const inner = value_type(contract, type);
    return { key: field_name(key), member, optional: key.endsWith("?"), inner, type: key.endsWith("?") ? `std::optional<${inner}>` : inner };
  });
  const out = [`struct ${name} {`];
  if (kind !== undefined) out.push(`    static constexpr std::string_view kind = ${cpp_text(kind)};`, "");
  for (const e of entries) out.push(`    ${e.type} ${e.member}${/^(double|int|bool)$/.test(e.type) ? "{}" : ""};`);
  if (entries.length) out.push("");
  out.push(`    bool operator==(const ${name}&) const = default;`, "");
  for (const e of entries) {
    out.push(
      `    // The member when the object has it with the contract's type.`,
      `    static std::optional<${e.inner}> read_${e.member}(const Json& object) {`,
      `        if (!object.is_object()) return std::nullopt;`,
      `        auto it = object.find(${cpp_text(e.key)});`,
      `        ${e.inner} value${/^(double|int|bool)$/.test(e.inner) ? "{}" : ""};`,
      `        if (it == object.end() || !read_value(*it, value)) return std::nullopt;`,
      `        return value;`,
      `    }`,
    );
  }
  out.push(
    `    // The fields when the object has every one of them with its type${kind !== undefined ? " (its `event` is not looked at)" : ""}.`,
    `    static std::optional<${name}> read(const Json& object) {`,
    `        if (!object.is_object()) return std::nullopt;`,
    `        ${name} out;`,
  );
  for (const e of entries) {
    if (e.optional) {
      out.push(
        `        if (object.contains(${cpp_text(e.key)})) {`,
        `            out.${e.member} = read_${e.member}(object);`,
        `            if (!out.${e.member}) return std::nullopt;`,
        `        }`,
      );
    } else {
      out.push(
        `        auto ${e.member}_read = read_${e.member}(object);`,
        `        if (!${e.member}_read) return std::nullopt;`,
        `        out.${e.member} = std::move(*${e.member}_read);`,
      );
    }
  }
  out.push("        return out;", "    }", "");
  out.push(`    Json write() const {`, `        Json out = Json::object();`);
  if (kind !== undefined) out.push(`        out["event"] = kind;`);
  for (const e of entries) {
    if (e.optional) out.push(`        if (${e.member}) out[${cpp_text(e.key)}] = write_value(*${e.member});`);
    else out.push(`        out[${cpp_text(e.key)}] = write_value(${e.member});`);
  }
  out.push("        return out;", "    }", "};", "");
  out.push(
    `inline bool read_value(const Json& v, ${name}& out) {`,
    `    auto read = ${name}::read(v);`,
    `    if (read) out = std::move(*read);`,
    `    return read.has_value();`,
    `}`,
    `inline Json write_value(const ${name}& v) { return v.write(); }`,
    "",
  );
  return out;
}

const value_helpers = String.raw`// Values of the C++ types that lines hold: read when the JSON value has the type,
// written as JSON.
inline bool read_value(const Json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}
inline bool read_value(const Json& v, double& out) {
    if (!v.is_number()) return false;
    out = v.get<double>();
    return true;
}
inline bool read_value(const Json& v, int& out) {
    if (!v.is_number_integer()) return false;
    using limit = std::numeric_limits<int>;
    if (v.is_number_unsigned() ? v.get<std::uint64_t>() > std::uint64_t{limit::max()}
                               : v.get<std::int64_t>() < limit::min() || v.get<std::int64_t>() > limit::max())
        return false;
    out = v.get<int>();
    return true;
}
inline bool read_value(const Json& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
}
inline bool read_value(const Json& v, Json& out) {
    out = v;
    return true;
}
template <class T> bool read_value(const Json& v, std::optional<T>& out);
template <class T> bool read_value(const Json& v, std::vector<T>& out);
template <class T> bool read_value(const Json& v, std::map<std::string, T>& out);
template <class T>
bool read_value(const Json& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    T value{};
    if (!read_value(v, value)) return false;
    out = std::move(value);
    return true;
}
template <class T>
bool read_value(const Json& v, std::vector<T>& out) {
    if (!v.is_array()) return false;
    out.clear();
    for (const Json& item : v) {
        T value{};
        if (!read_value(item, value)) return false;
        out.push_back(std::move(value));
    }
    return true;
}
template <class T>
bool read_value(const Json& v, std::map<std::string, T>& out) {
    if (!v.is_object()) return false;
    out.clear();
    for (const auto& [key, item] : v.items()) {
        T value{};
        if (!read_value(item, value)) return false;
        out.emplace(key, std::move(value));
    }
    return true;
}

inline Json write_value(const std::string& v) { return v; }
inline Json write_value(double v) { return v; }
inline Json write_value(int v) { return v; }
inline Json write_value(bool v) { return v; }
inline Json write_value(const Json& v) { return v; }
template <class T> Json write_value(const std::optional<T>& v);
template <class T> Json write_value(const std::vector<T>& v);
template <class T> Json write_value(const std::map<std::string, T>& v);
template <class T>
Json write_value(const std::optional<T>& v) {
    return v ? write_value(*v) : Json(nullptr);
}
template <class T>
Json write_value(const std::vector<T>& v) {
    Json out = Json::array();
    for (const auto& item : v) out.push_back(write_value(item));
    return out;
}
template <class T>
Json write_value(const std::map<std::string, T>& v) {
    Json out = Json::object();
    for (const auto& [key, item] : v) out[key] = write_value(item);
    return out;
}
`;

// What a header of records read and written as JSON starts with: its includes,
// its namespace and the value helpers (`more`: further standard headers).
function value_header(namespace, more = []) {
  const standard = ["cstdint", "limits", "map", "optional", "string", "string_view", ...more, "vector"].sort();
  return [
    ...standard.map((name) => `#include <${name}>`),
    "",
    "#include <nlohmann/json.hpp>",
    "",
    `namespace ${namespace} {`,
    "",
    "using Json = nlohmann::json;",
    "",
    value_helpers,
  ];
}

// The records that values of `types` hold, each after the records it holds.
function records_of(contract, types) {
  const records = [];
  const need = (type) => {
    for (const word of type.match(/[A-Z]\w*/g) ?? []) {
      const record = contract.records[word];
      if (!record?.fields || records.includes(word)) continue;
      for (const inner of Object.values(record.fields)) need(inner);
      records.push(word);
    }
  };
  for (const type of types) need(type);
  return records;
}

export function cpp_engine_events(contract = read_contract()) {
  const writers = Object.entries(contract.events).filter(([, union]) => union.writer === "engine");
  if (writers.length !== 1) throw new Error("the contract needs exactly one union the engine writes");
  const [union_name, union] = writers[0];
  const out = [
    "#pragma once",
    banner,
    "// The engine program's event lines: one struct per kind, which the engine writes",
    "// (write) and the backend reads (read, read_<field>, read_line). Both sides",
    "// include this header, so they cannot drift apart.",
    "",
    ...value_header("bridge::engine", ["variant"]),
  ];
  // Records the lines hold, before the kinds that hold them.
  const records = records_of(contract, Object.values(union.kinds).flatMap((fields) => Object.values(fields)));
  for (const name of records) out.push(...fields_struct(contract, name, contract.records[name].fields));
  const kinds = Object.keys(union.kinds);
  for (const kind of kinds) out.push(`// ${union.doc} Kind \`${kind}\`.`, ...fields_struct(contract, pascal(kind), union.kinds[kind], kind));
  out.push(
    `// Any line of the ${union_name} union.`,
    `using Event = std::variant<${kinds.map(pascal).join(", ")}>;`,
    "",
    "// The line as the contract's kind its `event` names, with that kind's fields; none",
    "// when the kind is not the contract's or a field is missing or of another type.",
    "inline std::optional<Event> read_line(const Json& line) {",
    "    if (!line.is_object()) return std::nullopt;",
    '    auto event = line.find("event");',
    "    if (event == line.end() || !event->is_string()) return std::nullopt;",
    "    const auto& kind = event->get_ref<const std::string&>();",
  );
  for (const kind of kinds) {
    const name = pascal(kind);
    out.push(`    if (kind == ${name}::kind) {`, `        if (auto read = ${name}::read(line)) return Event(std::move(*read));`, "        return std::nullopt;", "    }");
  }
  out.push(
    "    return std::nullopt;",
    "}",
    "",
    "inline Json write_line(const Event& event) {",
    "    return std::visit([](const auto& e) { return e.write(); }, event);",
    "}",
    "",
    "}  // namespace bridge::engine",
    "",
  );
  return out.join("\n");
}

// ---- the payloads of the page's events -----------------------------------------

export function cpp_page_events(contract = read_contract()) {
  const out = [
    "#pragma once",
    banner,
    "// The payloads of the events the backend sends the page's listeners: one struct",
    "// per record, which the backend writes (write). Their names are in contract.h",
    "// (bridge::page_event).",
    "",
    ...value_header("bridge::page"),
  ];
  for (const name of records_of(contract, Object.values(contract.pageEvents).map((spec) => spec.payload)))
    out.push(...fields_struct(contract, name, contract.records[name].fields));
  out.push("}  // namespace bridge::page", "");
  return out.join("\n");
}

// ---- command line ------------------------------------------------------------

function main(args) {
  if (args[0] === "--cpp" && args[1]) {
    const folder = join(args[1], "bridge");
    mkdirSync(folder, { recursive: true });
    const contract = read_contract();
    writeFileSync(join(folder, "contract.h"), cpp_header(contract));
    writeFileSync(join(folder, "command_args.h"), cpp_command_args(contract));
    writeFileSync(join(folder, "engine_events.h"), cpp_engine_events(contract));
    writeFileSync(join(folder, "page_events.h"), cpp_page_events(contract));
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
  console.error("usage: generate.mjs --write | --check | --cpp <folder>");
  return 2;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) process.exit(main(process.argv.slice(2)));
