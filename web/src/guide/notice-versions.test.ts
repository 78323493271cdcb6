// The notices page's versions come from what the build uses, never by hand.

import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { fill_versions, system_lookup, upstream_version, type VersionLookup } from "../../notice-versions.ts";

const web_dir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const notices = fs.readFileSync(path.join(web_dir, "public/third-party.html"), "utf8");
const known_versions: Record<string, string> = { "pkg-config:gtk+-3.0": "3.24.38", "npm:react": "19.3.1" };
const known: VersionLookup = (source, name) => known_versions[`${source}:${name}`] ?? "";

describe("fill_versions", () => {
  it.each([
    ["GTK {{pkg-config:gtk+-3.0}} and react {{npm:react}}", "GTK 3.24.38 and react 19.3.1"],
    ["no markers at all", "no markers at all"],
  ])("fills %j", (text, filled) => expect(fill_versions(text, known)).toBe(filled));

  it.each([
    ["{{pkg-config:nosuchlib}}", 'no version found for pkg-config "nosuchlib"'],
    ["{{rpm:gtk}}", 'unknown version source "rpm"'],
    ["{{pkg-config:}}", "malformed version marker {{pkg-config:}}"],
    ["{{pkg-config:gtk+-3.0 }}", "malformed version marker"],
  ])("refuses %j", (text, error) => expect(() => fill_versions(text, known)).toThrow(error));

  it("refuses a lookup that answers something other than a version", () => {
    expect(() => fill_versions("{{deb:ffmpeg}}", () => "dpkg-query: no packages found")).toThrow("no version found");
  });
});

it.each([
  ["7:5.1.9-0+deb12u1", "5.1.9"],
  ["2.50.6-1~deb12u1", "2.50.6"],
  ["1.2.0", "1.2.0"],
])("upstream version of %s is %s", (debian, upstream) => expect(upstream_version(debian)).toBe(upstream));

describe("the notices page", () => {
  it("names no version by hand", () => {
    const outside_markers = notices.replace(/\{\{[^}]*\}\}/g, "");
    expect(outside_markers.match(/\b\d+\.\d+(\.\d+)+\b/g)).toBeNull();
  });

  it("has every marker filled on this machine", () => {
    const filled = fill_versions(notices, system_lookup(web_dir));
    expect(filled).not.toContain("{{");
    expect(filled).toContain(`react</a> ${JSON.parse(fs.readFileSync(path.join(web_dir, "node_modules/react/package.json"), "utf8")).version}`);
  });
});
