// The notices page names the version of every component it lists. Written by
// hand they go stale with the next system update, so the page holds markers
// that the build fills from what it builds against:
//   {{pkg-config:gtk+-3.0}}  a library the program links (its pkg-config module)
//   {{deb:ffmpeg}}           a Debian package the engine runs (its upstream version)
//   {{deb-version:ffmpeg}}   the same package's whole Debian version, which names its source
//   {{npm:react}}            a package of the page (the installed one, as locked)
// A marker that cannot be filled fails the build rather than show a wrong version.

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import type { Plugin } from "vite";

const sources = ["pkg-config", "deb", "deb-version", "npm"] as const;
export type VersionSource = (typeof sources)[number];
export type VersionLookup = (source: VersionSource, name: string) => string;

const marker = /\{\{([a-z-]+):([^{}\s]+)\}\}/g;

export function fill_versions(text: string, lookup: VersionLookup): string {
  const filled = text.replace(marker, (_, source: string, name: string) => {
    if (!(sources as readonly string[]).includes(source))
      throw new Error(`unknown version source "${source}" in {{${source}:${name}}}`);
    const version = lookup(source as VersionSource, name);
    if (!/^\d[\w.+~:-]*$/.test(version)) throw new Error(`no version found for ${source} "${name}"`);
    return version;
  });
  const left = /\{\{[^}]*\}\}/.exec(filled);
  if (left) throw new Error(`malformed version marker ${left[0]}`);
  return filled;
}

// "7:5.1.9-0+deb12u1" → "5.1.9": no epoch, no Debian revision.
export function upstream_version(debian: string): string {
  return debian.replace(/^\d+:/, "").replace(/-[^-]*$/, "");
}

function run(program: string, args: string[]): string {
  try {
    return execFileSync(program, args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
  } catch {
    return "";
  }
}

export function system_lookup(web_dir: string): VersionLookup {
  return (source, name) => {
    switch (source) {
      case "pkg-config":
        return run("pkg-config", ["--modversion", name]);
      case "deb":
        return upstream_version(run("dpkg-query", ["--show", "--showformat=${Version}", name]));
      case "deb-version":
        return run("dpkg-query", ["--show", "--showformat=${Version}", name]);
      case "npm": {
        const manifest = path.join(web_dir, "node_modules", name, "package.json");
        if (!fs.existsSync(manifest)) return "";
        return String((JSON.parse(fs.readFileSync(manifest, "utf8")) as { version?: unknown }).version ?? "");
      }
    }
  };
}

// Fills the markers of the named pages of the public folder as they are written out.
export function notice_versions(pages: string[]): Plugin {
  let out_dir = "";
  let web_dir = "";
  return {
    name: "larkspire-notice-versions",
    apply: "build",
    configResolved(config) {
      out_dir = path.resolve(config.root, config.build.outDir);
      web_dir = config.root;
    },
    closeBundle() {
      const lookup = system_lookup(web_dir);
      for (const page of pages) {
        const file = path.join(out_dir, page);
        fs.writeFileSync(file, fill_versions(fs.readFileSync(file, "utf8"), lookup));
      }
    },
  };
}
