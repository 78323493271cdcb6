import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import { notice_versions } from "./notice-versions.ts";

// The page is built into dist-desktop and embedded into the program; the window
// loads desktop.html, so the entry (and its script and style sheet) are named
// after it: assets/desktop-<hash>.js and assets/desktop-<hash>.css.
export default defineConfig({
  plugins: [react(), tailwindcss(), notice_versions(["third-party.html"])],
  base: "/",
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  build: {
    outDir: "dist-desktop",
    // One module script and nothing that needs an inline script: the page runs
    // under a policy that allows scripts only from its own origin and by hash.
    modulePreload: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      input: { desktop: "desktop.html" },
    },
  },
  server: { port: 5173, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    setupFiles: ["src/test/setup.ts"],
    // component tests type and click like a user; a busy machine makes them slow
    testTimeout: 30000,
  },
});
