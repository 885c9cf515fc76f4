import { defineConfig } from "vite";

// The preview back end is loaded only in a plain browser, one file per module. Its helper
// files (sample data, the job simulation, the switches) are imported only together with the
// main module, so the bundler keeps them in that module's file and makes no shared chunk.
function chunkFileNames(chunk: { moduleIds: string[] }): string {
  const preview = chunk.moduleIds.some((id) => id.replace(/\\/g, "/").includes("/src/preview/"));
  return preview ? "assets/preview-[name]-[hash].js" : "assets/[name]-[hash].js";
}

export default defineConfig({
  // JSX goes through the built-in esbuild transform with the automatic runtime.
  esbuild: { jsx: "automatic", jsxImportSource: "react" },
  // The browser tests' harness build sets it true; the shipped page has no test hooks.
  define: { __MORV_TEST_BUILD__: "false" },
  server: { port: 5173, strictPort: true, host: "localhost" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // Four tiny font faces fall under this limit and are written into the stylesheet.
    assetsInlineLimit: 4096,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 1500,
    rollupOptions: {
      output: { chunkFileNames },
    },
  },
});
