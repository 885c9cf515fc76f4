// Builds what the browser tests serve: the page itself when web/dist is missing, and the
// test-only harness of the shared parts into a temporary folder (never into web/dist).

import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build } from "vite";
import type { TestProject } from "vitest/node";

const webRoot = resolve(__dirname, "../..");

export default async function setup(project: TestProject) {
  if (!existsSync(join(webRoot, "dist", "index.html"))) {
    await build({ root: webRoot, configFile: join(webRoot, "vite.config.ts"), logLevel: "warn" });
  }
  const harnessDir = mkdtempSync(join(tmpdir(), "morvell-harness-"));
  await build({
    root: webRoot,
    configFile: join(webRoot, "vite.config.ts"),
    logLevel: "warn",
    define: { __MORV_TEST_BUILD__: "true" },
    build: {
      outDir: harnessDir,
      emptyOutDir: true,
      rollupOptions: { input: join(webRoot, "tests/browser/harness/index.html") },
    },
  });
  project.provide("harnessDir", harnessDir);
  return () => rmSync(harnessDir, { recursive: true, force: true });
}

declare module "vitest" {
  export interface ProvidedContext {
    harnessDir: string;
  }
}
