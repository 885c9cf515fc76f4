import { defineConfig } from "vitest/config";

export default defineConfig({
  esbuild: { jsx: "automatic", jsxImportSource: "react" },
  test: {
    include: ["tests/**/*.test.ts"],
    exclude: ["tests/browser/**", "node_modules/**"],
    environment: "node",
    // The test files share their workers' loaded modules instead of loading every module afresh for
    // each file, which took most of the run's time (over a minute on two cores for seconds of tests).
    // A file must not count on a module's state left by another: the stores' tests reset them in
    // their set-up, and the files pass in any order (`--sequence.shuffle.files`).
    isolate: false,
  },
});
