// An add-on installation that never ends by itself: the program runs beside a
// scripted installer that starts a helper of its own, and both wait. Tests end
// it from outside (closing the window, killing the program) and look for what
// is left.

import fs from "node:fs";
import path from "node:path";
import { launch, programWithEngine } from "./app.mjs";
import { setTimeout as sleep } from "node:timers/promises";


// A process that is gone or only a zombie counts as dead.
export function alive(pid) {
  try {
    process.kill(pid, 0);
    const state = fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ").pop()[0];
    return state !== "Z" && state !== "X";
  } catch {
    return false;
  }
}

// Starts the program and the installation; resolves once the installer and its
// helper run, with their pids.
export async function launchDuringInstallation(home) {
  const pids = path.join(home, "installer.pids");
  const binary = programWithEngine(home, "#!/bin/sh\nexit 0\n", {
    "bundles.lock.json": JSON.stringify({
      baseUrl: "https://bundles.example",
      methods: [{ id: "mist", name: "Mist", bundle: "mist-0.1.0.zip", sha256: "a".repeat(64) }],
    }),
    "install.sh": `sleep 600 & echo "$$ $!" > "${pids}.tmp" && mv "${pids}.tmp" "${pids}"
echo '{"event":"progress","step":"start","progress":0}'
wait
`,
  });
  const app = await launch(home, binary);
  await app.session.execute(
    `window.__LARKSPIRE_BRIDGE__.invoke("addon_install", { method: "mist", onEvent: new window.__LARKSPIRE_BRIDGE__.Channel() }).catch(() => {});
     return true;`,
  );
  for (let i = 0; i < 200 && !fs.existsSync(pids); i++) await sleep(50);
  const [installer, helper] = fs.existsSync(pids) ? fs.readFileSync(pids, "utf8").trim().split(" ").map(Number) : [0, 0];
  return { app, installer, helper };
}
