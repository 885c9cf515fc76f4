// The browser and the server of the built page that a test file shares, and the page each test
// opens; a test fails when its page threw.
//
// The tests of a file take turns on one page: each opens the built page afresh in it, after its
// storage was emptied on a blank page of the same server, so no state of the page outlives its
// test, while the browser keeps the renderer and the scripts it has compiled for the next one
// (a new context and page cost each test seconds on a small machine). A test with a stopped
// clock has a context of its own, as a clock once installed stays with its context.

import type { Browser, BrowserContext, Disposable, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect } from "vitest";
import { distDir, launchChromium, serveFolder, useFakeBridge, type FakeBridgeConfig, type StaticServer } from "./support";

export interface PageOptions {
  viewport?: { width: number; height: number };
  // Answers the shell's bridge instead of the preview back end.
  bridge?: FakeBridgeConfig;
  // Puts the page's timers on a clock the test can stop; it runs as the real one until then.
  clock?: boolean;
}

// A path the server has no file for: its "Not found" page is the blank page of the page's origin.
const blankPath = "/__blank__";

/**
 * Call at the top of a test file (or of a describe); returns the opener of the built page at
 * `/{search}`, or of the folder `folder` names when given (the test-only harness page).
 */
export function builtPages(folder: () => string = () => distDir): (search: string, options?: PageOptions) => Promise<Page> {
  let browser: Browser;
  let server: StaticServer;
  // The page the tests take turns on, in its context, and the context of a test with a clock.
  let shared: { context: BrowserContext; page: Page } | null = null;
  let own: BrowserContext | null = null;
  // What a test added to the shared page (its fake bridge), taken away after it.
  let added: Disposable[] = [];
  let problems: string[] = [];

  beforeAll(async () => {
    [browser, server] = await Promise.all([launchChromium(), serveFolder(folder())]);
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  afterEach(async () => {
    await own?.close();
    own = null;
    for (const undo of added.splice(0)) await undo.dispose();
    await shared?.page.unrouteAll({ behavior: "ignoreErrors" });
    expect(problems).toEqual([]);
  });

  const sharedPage = async (): Promise<Page> => {
    if (shared && !shared.page.isClosed()) {
      try {
        await shared.page.goto(`${server.url}${blankPath}`);
        await shared.page.evaluate(() => {
          localStorage.clear();
          sessionStorage.clear();
        });
        await shared.context.clearCookies();
        return shared.page;
      } catch {
        // A page that crashed or hangs is replaced by a new one.
        await shared.context.close().catch(() => undefined);
      }
    }
    const context = await browser.newContext({ locale: "en-US" });
    const page = await context.newPage();
    page.on("pageerror", (error) => problems.push(error.message));
    shared = { context, page };
    return page;
  };

  return async (search, { viewport = { width: 1440, height: 900 }, bridge, clock = false } = {}) => {
    let page: Page;
    if (clock) {
      own = await browser.newContext({ viewport, locale: "en-US" });
      page = await own.newPage();
      page.on("pageerror", (error) => problems.push(error.message));
      await page.clock.install();
    } else {
      page = await sharedPage();
      await page.setViewportSize(viewport);
    }
    if (bridge) added.push(await useFakeBridge(page, bridge));
    problems = [];
    await page.goto(`${server.url}/${search}`);
    return page;
  };
}
