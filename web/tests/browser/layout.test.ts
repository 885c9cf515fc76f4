// How the editing screens draw at the window sizes a user has, in a real browser over the preview:
// nothing sticks out of its panel, every text field, text area and select has the page's own look
// (never the web view's grey one), and Translate needs no sideways scrolling.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { builtPages, type PageOptions } from "./pages";
import { keepScreenshot } from "./support";

const openPage = builtPages();

async function chooseFilm(page: Page) {
  await page.locator(".film-select-btn").click();
  await page.getByRole("option", { name: /Sample Film A/ }).click();
}

/** Each screen as the check sees it: how to reach it, and what must show before it is read. */
const screens: { name: string; search: string; reach: (page: Page) => Promise<void> }[] = [
  {
    name: "voice",
    search: "?voice=done&keys",
    reach: async (page) => {
      await chooseFilm(page);
      await page.locator(".tab", { hasText: "Voice" }).click();
      await page.locator("#vcue-2").click();
      await page.locator(".vsel .vtext").waitFor();
    },
  },
  {
    name: "exported",
    search: "?combine=exported",
    reach: async (page) => {
      await chooseFilm(page);
      await page.locator(".tab", { hasText: "Combine" }).click();
      await page.getByRole("textbox", { name: /^Headline/ }).waitFor();
    },
  },
  {
    name: "poster",
    search: "?openai",
    reach: async (page) => {
      await page.locator(".tab", { hasText: "Poster" }).click();
      await page.getByRole("textbox", { name: "Title, exactly as it should read" }).waitFor();
    },
  },
];

const sizes: NonNullable<PageOptions["viewport"]>[] = [
  { width: 1280, height: 720 },
  { width: 1600, height: 1000 },
];

/** The elements that reach past the side of their panel, by tag, class and text. */
function overflowing(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const found: string[] = [];
    for (const panel of document.querySelectorAll<HTMLElement>(".tool-body > .panel, .tool-body > .work, .exported-main, .exported-side")) {
      const box = panel.getBoundingClientRect();
      for (const el of panel.querySelectorAll<HTMLElement>("*")) {
        if (el.closest(".sr-only, dialog:not([open])")) continue;
        const r = el.getBoundingClientRect();
        if (r.width === 0 || r.height === 0) continue;
        // Inside a list or timeline that scrolls sideways on purpose, the scroller is what counts.
        const scroller = el.parentElement?.closest<HTMLElement>(".tl, .vcue-scroll, .tr-scroll");
        if (scroller && panel.contains(scroller) && scroller !== el) continue;
        if (r.right > box.right + 1 || r.left < box.left - 1) found.push(`${el.tagName.toLowerCase()}.${el.className} “${(el.textContent ?? "").slice(0, 30)}”`);
      }
    }
    return found;
  });
}

/** The text fields, text areas and selects whose background or drawing is not the page's own. */
function nativeLooking(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const token = (name: string) => {
      const probe = document.createElement("div");
      probe.style.background = `var(${name})`;
      document.body.append(probe);
      const colour = getComputedStyle(probe).backgroundColor;
      probe.remove();
      return colour;
    };
    const field = token("--bg-panel");
    const menu = token("--bg-card");
    const found: string[] = [];
    const controls = document.querySelectorAll<HTMLElement>(
      '.tool input:not([type="checkbox"], [type="radio"], [type="range"], [type="color"], [type="file"]), .tool textarea, .tool select',
    );
    for (const el of controls) {
      if (el.getClientRects().length === 0) continue;
      const style = getComputedStyle(el);
      const isMenu = el.tagName === "SELECT";
      const name = `${el.tagName.toLowerCase()} “${el.getAttribute("aria-label") ?? el.closest("label")?.textContent?.slice(0, 30) ?? ""}”`;
      if (style.backgroundColor !== (isMenu ? menu : field)) found.push(`${name}: background ${style.backgroundColor}`);
      if (isMenu && style.appearance !== "none") found.push(`${name}: drawn as the system's menu`);
    }
    return found;
  });
}

describe.each(sizes)("at $width × $height", (viewport) => {
  it.each(screens)("the $name screen keeps to its panels and draws its fields as the page's own", async ({ name, search, reach }) => {
    const page = await openPage(search, { viewport });
    await reach(page);
    await keepScreenshot(page, `layout-${name}-${viewport.width}x${viewport.height}`);
    expect(await overflowing(page)).toEqual([]);
    expect(await nativeLooking(page)).toEqual([]);
  });

  it("the Translate table fits without sideways scrolling", async () => {
    const page = await openPage("?translated&gkey", { viewport });
    await chooseFilm(page);
    await page.locator(".tab", { hasText: "Translate" }).click();
    await page.locator("#tr-2").waitFor();
    await keepScreenshot(page, `layout-translate-${viewport.width}x${viewport.height}`);
    const sideways = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>(".tool-body, .tool-body > *, .tr-scroll")].filter((el) => el.scrollWidth > el.clientWidth + 1).map((el) => el.className),
    );
    expect(sideways).toEqual([]);
    expect(await overflowing(page)).toEqual([]);
    // A line wraps between words: no word of a source line is split over two lines.
    const broken = await page.evaluate(() => {
      const split: string[] = [];
      for (const cell of document.querySelectorAll(".tr-src")) {
        const text = [...cell.childNodes].find((node) => node.nodeType === Node.TEXT_NODE);
        if (!text?.textContent) continue;
        for (const match of text.textContent.matchAll(/\S+/g)) {
          const range = document.createRange();
          range.setStart(text, match.index);
          range.setEnd(text, match.index + match[0].length);
          const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
          if (tops.size > 1) split.push(match[0]);
        }
      }
      return split;
    });
    expect(broken).toEqual([]);
  });
});
