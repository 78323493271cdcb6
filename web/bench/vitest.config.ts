import { defineConfig } from "vitest/config";

// Benchmarks print figures; `npm test` leaves them out.
export default defineConfig({
  test: { environment: "jsdom", include: ["bench/**/*.test.ts"] },
});
