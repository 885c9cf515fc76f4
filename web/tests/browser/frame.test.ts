// The frame in a real browser: the built page served on 127.0.0.1, once over the preview back
// end (no bridge) and once over a fake of the shell's bridge.

import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { calledNames, distDir, emit, launchChromium, release, serveFolder, useFakeBridge, waitingOn, type FakeBridgeConfig, type StaticServer } from "./support";

let browser: Browser;
let server: StaticServer;
let context: BrowserContext | null = null;

beforeAll(async () => {
  [browser, server] = await Promise.all([launchChromium(), serveFolder(distDir)]);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

afterEach(async () => {
  await context?.close();
  context = null;
});

async function open(search = "", bridge?: FakeBridgeConfig, options: { width?: number; reducedMotion?: "reduce" } = {}): Promise<Page> {
  context = await browser.newContext({
    viewport: { width: options.width ?? 1440, height: 900 },
    reducedMotion: options.reducedMotion ?? "no-preference",
    locale: "en-US",
  });
  const page = await context.newPage();
  const problems: string[] = [];
  page.on("pageerror", (error) => problems.push(error.message));
  if (bridge) await useFakeBridge(page, bridge);
  await page.goto(`${server.url}/${search}`);
  await page.locator(".header").waitFor();
  (page as Page & { problems: string[] }).problems = problems;
  return page;
}

const tabNames = (page: Page) => page.locator(".tabs .tab").evaluateAll((tabs) => tabs.map((tab) => tab.childNodes[1]?.textContent ?? ""));
const chip = (page: Page) => page.locator(".header .jobs-chip").first();
const liveRegion = (page: Page) => page.locator('.sr-only[role="status"][aria-live="polite"]');

function job(id: string, state: string, fields: Record<string, unknown> = {}) {
  return {
    id,
    tool: "transcribe",
    dir: "/lib/Film A",
    inputs: [],
    output: null,
    settings: null,
    state,
    parts_done: 0,
    parts_total: 3,
    note: "",
    part_fraction: 0,
    problems: 0,
    error: null,
    log: [],
    created_at: 1,
    updated_at: 1,
    ...fields,
  };
}

describe("the frame over the preview back end", () => {
  it("starts at home with no film, seven tabs and no jobs", async () => {
    const page = await open();
    expect(await page.title()).toBe("Morvell");
    expect(await tabNames(page)).toEqual(["Download", "Transcribe", "Translate", "Voice", "Combine", "Split", "Poster"]);
    expect(await page.locator(".tabs").getAttribute("aria-label")).toBe("Tools");
    await expect.poll(() => chip(page).textContent()).toBe("No jobs running");
    expect(await page.locator(".jobs-dot").getAttribute("data-state")).toBe("idle");
    expect(await page.locator(".film-select-value").textContent()).toBe("All films");
    expect(await page.locator(".home h1").textContent()).toBe("Dub a whole film into Khmer");
    // No undo or redo away from the tools, and no update chip in a plain browser.
    expect(await page.getByRole("button", { name: "Undo" }).count()).toBe(0);
    expect(await page.getByText(/^Update to/).count()).toBe(0);
    expect((page as Page & { problems: string[] }).problems).toEqual([]);
  });

  it("moves between routes with the tabs, the logo and the settings button", async () => {
    const page = await open();
    await page.locator(".tab", { hasText: "Voice" }).click();
    expect(await page.locator(".tab", { hasText: "Voice" }).getAttribute("aria-current")).toBe("page");
    // Every tool has its screen now: the Voice tab shows the voice strip.
    expect(await page.locator(".strip-title").textContent()).toBe("Voice each cue");
    expect(await page.locator(".tool-empty").count()).toBe(0);

    const undo = page.getByRole("button", { name: "Undo" });
    const redo = page.getByRole("button", { name: "Redo" });
    expect(await undo.isDisabled()).toBe(true);
    expect(await redo.isDisabled()).toBe(true);
    expect(await undo.getAttribute("title")).toBe("Undo (Ctrl+Z)");
    expect(await redo.getAttribute("title")).toBe("Redo (Shift+Ctrl+Z)");

    await page.getByRole("button", { name: "Settings and API keys" }).click();
    expect(await page.getByRole("button", { name: "Settings and API keys" }).getAttribute("aria-current")).toBe("page");
    expect(await page.locator(".tab[aria-current]").count()).toBe(0);
    expect(await undo.count()).toBe(0);

    expect(await page.locator(".settings h1").textContent()).toBe("Settings");

    await page.getByRole("button", { name: "Home" }).click();
    expect(await page.locator(".home h1").textContent()).toBe("Dub a whole film into Khmer");
  });

  it("shows the publish tab when a site has a saved password and an e-mail", async () => {
    const page = await open("?orvanta");
    await expect.poll(() => tabNames(page)).toEqual(["Download", "Transcribe", "Translate", "Voice", "Combine", "Split", "Poster", "Publish"]);
  });

  it("chooses a film from the list, which closes on Escape and on a press outside", async () => {
    const page = await open("?transcribed");
    const button = page.locator(".film-select-btn");
    await button.click();
    const list = page.getByRole("listbox", { name: "Film" });
    expect(await button.getAttribute("aria-expanded")).toBe("true");
    const options = list.getByRole("option");
    await expect.poll(() => options.count()).toBe(3);
    expect(await options.nth(0).textContent()).toBe("All films");
    expect(await options.nth(0).getAttribute("aria-selected")).toBe("true");
    expect(await options.nth(1).locator(".menu-main").textContent()).toBe("Sample Film A");
    expect(await options.nth(1).locator(".menu-side").textContent()).toBe("2:14:08");

    // With "All films" no tab shows a mark.
    expect(await page.locator(".tabs .mark").count()).toBe(0);

    await page.keyboard.press("Escape");
    expect(await list.count()).toBe(0);
    await button.click();
    // A blank spot of the home screen, away from its buttons.
    await page.mouse.click(700, 110);
    expect(await list.count()).toBe(0);

    await button.click();
    await options.nth(1).click();
    expect(await list.count()).toBe(0);
    expect(await page.locator(".film-select-value").textContent()).toBe("Sample Film A");
    expect(await button.getAttribute("title")).toBe("Sample Film A");
    // The transcript is made, nothing else of the pipeline.
    const mark = page.locator(".tab", { hasText: "Transcribe" }).locator(".mark");
    expect(await mark.getAttribute("aria-label")).toBe("Done");
    expect(await mark.getAttribute("class")).toBe("mark mark-done");
    expect(await page.locator(".tabs .mark").count()).toBe(1);
  });

  it("tells a library without films how to add one", async () => {
    const page = await open();
    await page.locator(".film-select-btn").click();
    // "Reading your films…" until the list is in.
    await expect.poll(() => page.locator(".menu .menu-empty").textContent()).toBe("No films yet. Drop a video on the window.");
  });

  it("follows a simulated job to its end and announces it", async () => {
    const page = await open("?job=running");
    await page.locator(".film-select-btn").click();
    await page.getByRole("option", { name: /Sample Film A/ }).click();
    await expect.poll(() => chip(page).textContent()).toBe("1 job running");
    expect(await page.locator(".jobs-dot").getAttribute("data-state")).toBe("running");
    const mark = page.locator(".tab", { hasText: "Transcribe" }).locator(".mark");
    await expect.poll(() => mark.getAttribute("aria-label")).toMatch(/^Running: \d+%$/);
    await expect.poll(() => chip(page).textContent()).toBe("No jobs running");
    await expect.poll(() => liveRegion(page).textContent()).toBe("Transcribe finished for Sample Film A.");
    // The finished job's film was read again: its transcript now marks the tab.
    await expect.poll(() => mark.getAttribute("aria-label")).toBe("Done");
  });

  it("keeps the page still and lets the error text be selected", async () => {
    const page = await open();
    const body = await page.evaluate(() => {
      const style = getComputedStyle(document.body);
      return { overflow: style.overflow, select: style.userSelect, background: style.backgroundColor };
    });
    expect(body).toEqual({ overflow: "hidden", select: "none", background: "rgb(8, 9, 12)" });
  });

  it("narrows the header at 1279 pixels and not at 1280", async () => {
    for (const [width, gap] of [
      [1280, "10px"],
      [1279, "8px"],
    ] as const) {
      const page = await open("", undefined, { width });
      expect(await page.locator(".header").evaluate((header) => getComputedStyle(header).columnGap)).toBe(gap);
      await context?.close();
      context = null;
    }
  });

  it("switches every transition and animation off for reduced motion", async () => {
    const page = await open("?films", undefined, { reducedMotion: "reduce" });
    await page.locator(".film-select-btn").click();
    const motion = await page.evaluate(() =>
      [".tab", ".menu", ".logo", ".jobs-chip"].map((selector) => {
        const style = getComputedStyle(document.querySelector(selector)!);
        return [selector, style.transitionDuration, style.animationName];
      }),
    );
    for (const [, duration, animation] of motion) {
      expect(duration).toBe("0s");
      expect(animation).toBe("none");
    }
  });

  it("loads the interface font from its own files", async () => {
    const page = await open();
    await page.evaluate(() => document.fonts.ready);
    expect(await page.evaluate(() => document.fonts.check('13px "Inter Variable"'))).toBe(true);
    expect(server.requests.some((path) => /^\/assets\/inter-latin-wght-normal-[\w-]+\.woff2$/.test(path))).toBe(true);
  });
});

describe("the frame in the application window", () => {
  it("asks for films, keys, settings and jobs at once, checks for updates quietly and listens for drops and the window's close", async () => {
    const page = await open("", { holds: ["list_films", "key_statuses"] });
    await expect.poll(() => calledNames(page)).toEqual(
      expect.arrayContaining(["list_films", "key_statuses", "get_settings", "list_jobs", "plugin:app|version", "plugin:updater|check"]),
    );
    // Everything went out while the film list and the keys had not answered. A call is held a
    // moment after it is logged.
    await expect.poll(() => waitingOn(page, "list_films")).toBe(1);
    await expect.poll(() => waitingOn(page, "key_statuses")).toBe(1);
    const calls = await page.evaluate(() => (window as unknown as { __fake: { calls: { name: string; args: { event?: string } }[] } }).__fake.calls);
    const events = calls.filter((call) => call.name === "plugin:event|listen").map((call) => call.args.event);
    expect(events).toEqual(
      expect.arrayContaining(["chain://state", "job://progress", "window://drag-enter", "window://drag-over", "window://drag-drop", "window://drag-leave", "window://close-requested"]),
    );
  });

  it("keeps a screen's fault in that screen: the header, the banner and the other screens go on", async () => {
    const film = {
      dir: "/lib/F",
      version: 1,
      title: "Film F",
      stem: "f",
      source: "f.en.srt",
      facts: null,
      created_at: 1,
      files: [
        { name: "f.en.srt", size_bytes: 1, record: null, stale_inputs: [] },
        { name: "f.km.srt", size_bytes: 1, record: null, stale_inputs: [] },
      ],
      chain: null,
    };
    // A translation whose lines are not a list: the Translate screen cannot draw it.
    const broken = {
      source: "/lib/F/f.en.srt",
      from: "en",
      source_cues: 3,
      has_tags: true,
      out: "/lib/F/f.km.srt",
      doc: { lines: 5, source: "/lib/F/f.en.srt", stale: [], removed: [], proposals: {}, rates: { default: null, speakers: {} }, base_rate: 8, too_long: 1.1 },
      glossary: {},
      engine: "Gemini · gemini-3.8-flash",
    };
    const page = await open("", { answers: { list_films: [film], list_jobs: [], key_statuses: { gemini: true }, translate_open: broken, translate_quote: { cues: 3, chars: 30, engine: "Gemini", estimate: null } } });
    await page.locator(".film-select-btn").click();
    await page.getByRole("option", { name: /Film F/ }).click();
    await page.locator(".tab", { hasText: "Translate" }).click();
    const fault = page.locator(".screen-fault");
    await fault.waitFor();
    expect(await fault.locator("h1").textContent()).toBe("Translate");
    expect(await fault.locator(".lead").textContent()).toMatch(/^This screen stopped on a fault in the page: .+/);
    expect(await tabNames(page)).toContain("Translate");
    expect(await page.getByRole("button", { name: "Undo" }).count()).toBe(1);
    // Home and another tool draw as ever, and Translate shows its fault again, not a blank page.
    await page.getByRole("button", { name: "Home" }).click();
    await page.locator(".home").waitFor();
    await page.locator(".tab", { hasText: "Split" }).click();
    await page.locator(".strip").waitFor();
    await page.locator(".tab", { hasText: "Translate" }).click();
    await fault.waitFor();
    await fault.getByRole("button", { name: "Show it again" }).click();
    await fault.waitFor();
    expect((page as Page & { problems: string[] }).problems).toEqual([]);
  });

  it("offers a ready update in the header, which leads to settings", async () => {
    const page = await open("", { answers: { "plugin:updater|check": { version: "0.3.0", date: null, body: "Faster." } } });
    const update = page.getByRole("button", { name: "Update to 0.3.0" });
    await update.click();
    expect(await page.locator(".settings h1").textContent()).toBe("Settings");
  });

  it("adds every dropped file on its own; one that fails is reported and the others still come in", async () => {
    const page = await open("", { holds: ["create_film /in/First.mkv", "create_film /in/Second.mkv"] });
    await expect.poll(() => page.evaluate(() => (window as unknown as { __fake: { listening: (e: string) => number } }).__fake.listening("window://drag-drop"))).toBe(1);
    const dragging = () => page.locator(".app").getAttribute("data-dragging");
    await emit(page, "window://drag-enter", { paths: ["/in/First.mkv"], position: { x: 10, y: 10 } });
    await expect.poll(dragging).toBe("");
    await emit(page, "window://drag-over", { position: { x: 20, y: 20 } });
    await emit(page, "window://drag-drop", { paths: ["/in/First.mkv", "/in/broken.mkv", "/in/Second.mkv"], position: { x: 20, y: 20 } });
    await expect.poll(dragging).toBeNull();

    const banner = page.getByRole("alert");
    const failed = "Could not add 1 of the 3 dropped files. broken.mkv: /in/broken.mkv is not a file.";
    await expect.poll(() => banner.textContent()).toBe(failed);
    expect(await banner.locator("span").evaluate((span) => getComputedStyle(span).userSelect)).toBe("text");
    // Second answers first; First answers last and so becomes the current film.
    await release(page, "create_film /in/Second.mkv");
    await expect.poll(() => liveRegion(page).textContent()).toBe("Second added.");
    await release(page, "create_film /in/First.mkv");
    await expect.poll(() => page.locator(".film-select-value").textContent()).toBe("First");
    await expect.poll(() => liveRegion(page).textContent()).toBe("First added.");
    const creates = (await calledNames(page)).filter((name) => name === "create_film");
    expect(creates).toHaveLength(3);
    await page.locator(".film-select-btn").click();
    expect(await page.locator(".menu .menu-main").allTextContents()).toEqual(["All films", "First", "Second"]);
    // The other files of the drop came in after the failure and left its banner standing.
    expect(await banner.textContent()).toBe(failed);

    await emit(page, "window://drag-enter", { paths: ["/in/x.mkv"], position: { x: 1, y: 1 } });
    await expect.poll(dragging).toBe("");
    await emit(page, "window://drag-leave", null);
    await expect.poll(dragging).toBeNull();
  });

  it("counts the jobs of every film in the chip as progress events come in", async () => {
    const page = await open("", {});
    await expect.poll(() => page.evaluate(() => (window as unknown as { __fake: { listening: (e: string) => number } }).__fake.listening("job://progress"))).toBe(1);
    const steps: [unknown, string][] = [
      [job("a", "queued"), "1 job running"],
      [job("b", "running", { dir: "/lib/Film B" }), "2 jobs running"],
      [job("a", "done"), "1 job running"],
      [job("b", "paused"), "1 paused"],
      [job("c", "paused"), "2 paused"],
      [job("d", "paused"), "3 paused"],
      [job("b", "failed"), "2 paused"],
      [job("c", "done"), "1 paused"],
      [job("d", "done"), "No jobs running"],
    ];
    for (const [record, text] of steps) {
      await emit(page, "job://progress", record);
      await expect.poll(() => chip(page).textContent()).toBe(text);
    }
    expect(await page.locator(".jobs-dot").getAttribute("data-state")).toBe("idle");
    // The chip leads home.
    await page.locator(".tab", { hasText: "Split" }).click();
    await chip(page).click();
    expect(await page.locator(".home h1").textContent()).toBe("Dub a whole film into Khmer");
  });

  it("shows a failed film list in the banner until it is dismissed", async () => {
    const page = await open("", { failures: { list_films: "The library folder /lib cannot be read." } });
    const banner = page.getByRole("alert");
    await expect.poll(() => banner.textContent()).toBe("The library folder /lib cannot be read.");
    await banner.getByRole("button", { name: "Dismiss" }).click();
    expect(await banner.count()).toBe(0);
  });

  it("announces a job's end in the live region", async () => {
    const page = await open("", { answers: { list_films: [{ dir: "/lib/Film A", version: 1, title: "Film A", stem: "film-a", source: "a.mkv", facts: null, created_at: 1, files: [], chain: null }] } });
    await expect.poll(() => page.evaluate(() => (window as unknown as { __fake: { listening: (e: string) => number } }).__fake.listening("job://progress"))).toBe(1);
    await emit(page, "job://progress", job("t", "running", { tool: "translate" }));
    await emit(page, "job://progress", job("t", "failed", { tool: "translate", error: "Add your Gemini key first." }));
    await expect.poll(() => liveRegion(page).textContent()).toBe("Translate failed for Film A. Add your Gemini key first.");
    expect(await liveRegion(page).getAttribute("aria-live")).toBe("polite");
  });
});
