import { defineConfig } from "vitest/config";

// The real-browser tests: the built page served on 127.0.0.1 and driven in Debian's Chromium.
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    environment: "node",
    globalSetup: ["tests/browser/global_setup.ts"],
    testTimeout: 60_000,
    hookTimeout: 120_000,
    // A poll waits for a state of the page; the limit only ends a wait that would never end, and
    // is wide because a busy machine (CI, a build beside the tests) draws slowly.
    expect: { poll: { timeout: 20_000 } },
    fileParallelism: false,
  },
});
