import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// As many jobs as ./test is given (MORV_JOBS), else every core.
const cores = Number(process.env.MORV_JOBS) > 0 ? Number(process.env.MORV_JOBS) : availableParallelism();
const workers = Math.max(1, Math.floor(cores / 2));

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
    // Each file has a browser of its own, and a file's page draws on about two cores: files run
    // side by side on a larger machine, and one at a time on a machine of two cores or fewer.
    fileParallelism: workers > 1,
    maxWorkers: workers,
  },
});
