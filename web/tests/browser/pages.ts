// The browser and the server of the built page that a test file shares, and a page of its own for
// each test in a fresh context, closed after the test; a test fails when its page threw.

import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect } from "vitest";
import { distDir, launchChromium, serveFolder, useFakeBridge, type FakeBridgeConfig, type StaticServer } from "./support";

export interface PageOptions {
  viewport?: { width: number; height: number };
  // Answers the shell's bridge instead of the preview back end.
  bridge?: FakeBridgeConfig;
  // Puts the page's timers on a clock the test can stop; it runs as the real one until then.
  clock?: boolean;
}

/**
 * Call at the top of a test file (or of a describe); returns the opener of the built page at
 * `/{search}`, or of the folder `folder` names when given (the test-only harness page).
 */
export function builtPages(folder: () => string = () => distDir): (search: string, options?: PageOptions) => Promise<Page> {
  let browser: Browser;
  let server: StaticServer;
  let context: BrowserContext | null = null;
  let problems: string[] = [];

  beforeAll(async () => {
    [browser, server] = await Promise.all([launchChromium(), serveFolder(folder())]);
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  afterEach(async () => {
    await context?.close();
    context = null;
    expect(problems).toEqual([]);
  });

  return async (search, { viewport = { width: 1440, height: 900 }, bridge, clock = false } = {}) => {
    context = await browser.newContext({ viewport, locale: "en-US" });
    const page = await context.newPage();
    problems = [];
    page.on("pageerror", (error) => problems.push(error.message));
    if (bridge) await useFakeBridge(page, bridge);
    if (clock) await page.clock.install();
    await page.goto(`${server.url}/${search}`);
    return page;
  };
}
