// What the page benchmarks share: one Chromium and one server of the built page for a file's
// benchmarks, and opening one film's tool tab with the back end's answers given.

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import { distDir, launchChromium, serveFolder, useFakeBridge, type StaticServer } from "../tests/browser/support";

/**
 * Whether the benchmarks run in their short mode (MORV_BENCH_SHORT=1), as ./test runs them to see
 * that each still runs to its end: a round or two, so the figures say nothing.
 */
export const shortRun = process.env.MORV_BENCH_SHORT === "1";

export interface Bench {
  browser: Browser;
  /** The address the served folder is at. */
  url: string;
}

/** Starts Chromium and a server of `folder` before the file's benchmarks and stops both after them. */
export function startBench(folder: () => string = () => distDir): Bench {
  const bench = {} as Bench;
  let server: StaticServer | undefined;
  beforeAll(async () => {
    [bench.browser, server] = await Promise.all([launchChromium(), serveFolder(folder())]);
    bench.url = server.url;
  });
  afterAll(async () => {
    await bench.browser?.close();
    await server?.close();
  });
  return bench;
}

/**
 * Opens the built page at `search` in a 1440 × 900 window, picks the film whose name matches and
 * opens the tool's tab. With `answers` the fake bridge gives them; without, the preview answers.
 */
export async function openToolTab(bench: Bench, tab: string, film: RegExp, answers: Record<string, unknown> | null, search = ""): Promise<Page> {
  const context = await bench.browser.newContext({ viewport: { width: 1440, height: 900 }, locale: "en-US" });
  const page = await context.newPage();
  if (answers !== null) await useFakeBridge(page, { answers });
  await page.goto(`${bench.url}/${search}`);
  await page.locator(".film-select-btn").click();
  await page.getByRole("option", { name: film }).click();
  await page.locator(".tab", { hasText: tab }).click();
  return page;
}
