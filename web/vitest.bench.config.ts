import { defineConfig } from "vitest/config";

// The front end's benchmarks: the built page served on 127.0.0.1 and timed in Debian's Chromium,
// with the browser tests' serving and launching. Each prints its figures; none fails on a time.
export default defineConfig({
  test: {
    include: ["bench/**/*.bench.test.ts"],
    environment: "node",
    globalSetup: ["tests/browser/global_setup.ts"],
    testTimeout: 300_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
