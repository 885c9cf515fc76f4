// The built page is exactly the shell's asset table: the page, one script, one stylesheet, the
// font files and the nine preview modules, nothing from the test build.

import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import { distDir } from "./support";

function filesUnder(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [relative(distDir, path).replace(/\\/g, "/")];
  });
}

describe("web/dist", () => {
  const files = filesUnder(distDir);
  const html = readFileSync(join(distDir, "index.html"), "utf8");

  it("holds the 128 files of the asset table, made up as the shell expects", () => {
    expect(files).toHaveLength(128);
    const rest = files.filter((file) => file !== "index.html");
    expect(rest.every((file) => file.startsWith("assets/"))).toBe(true);
    const fonts = rest.filter((file) => file.endsWith(".woff2"));
    const scripts = rest.filter((file) => file.endsWith(".js"));
    const styles = rest.filter((file) => file.endsWith(".css"));
    expect(fonts).toHaveLength(116);
    expect(styles).toHaveLength(1);
    expect(scripts).toHaveLength(10);
    const previews = scripts.filter((file) => /^assets\/preview-[a-z]+-[\w-]+\.js$/.test(file)).map((file) => file.split("-")[1]);
    expect(previews.sort()).toEqual(["chain", "combine", "download", "main", "poster", "publish", "split", "translate", "voice"]);
    expect(files.some((file) => file.includes("harness"))).toBe(false);
  });

  it("loads one module script and one stylesheet, both with crossorigin, and nothing of the preview", () => {
    expect(html).toMatch(/^<!doctype html>\s*<html lang="en">/i);
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1"');
    expect(html).toContain('<meta name="color-scheme" content="dark"');
    expect(html).toContain("<title>Morvell</title>");
    expect(html.match(/<script type="module" crossorigin src="\/assets\/index-[\w-]+\.js"><\/script>/g)).toHaveLength(1);
    expect(html.match(/<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]+\.css">/g)).toHaveLength(1);
    expect(html).not.toContain("preview-");
    expect(html).not.toContain("modulepreload");
    expect(html).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);
  });

  it("declares the five font families' 120 faces in order, four of them written inline", () => {
    const css = readFileSync(join(distDir, files.find((file) => file.endsWith(".css"))!), "utf8");
    const faces = css.match(/@font-face\{[^}]*\}/g) ?? [];
    expect(faces).toHaveLength(120);
    const families = faces.map((face) => /font-family:\s*"?([^;"]+)"?;/.exec(face)![1]);
    const runs: [string, number][] = [];
    for (const family of families) {
      if (runs.length > 0 && runs.at(-1)![0] === family) runs.at(-1)![1] += 1;
      else runs.push([family, 1]);
    }
    expect(runs).toEqual([
      ["Inter Variable", 7],
      ["Space Grotesk Variable", 3],
      ["JetBrains Mono Variable", 6],
      ["Noto Sans Khmer Variable", 3],
      ["Noto Sans SC Variable", 101],
    ]);
    expect(faces.every((face) => face.includes("font-display:swap") && face.includes('format("woff2-variations")'))).toBe(true);
    expect(faces.filter((face) => face.includes("data:font/woff2;base64,"))).toHaveLength(4);
    const khmer = faces.filter((face) => face.includes("Noto Sans Khmer"))[0];
    expect(khmer).toContain("U+1780-17FF,U+19E0-19FF,U+200C-200D,U+25CC");
  });
});
