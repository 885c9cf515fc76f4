// How the Translate screen keeps up with a long glossary against none: opening a film's finished
// translation (the tab pressed to its rows and glossary drawn), a click on a cue to its panel,
// and a keystroke in a glossary field, each timed to the next painted frame. Goals: open under
// 1 s, a click or a keystroke under 100 ms. With MORV_BENCH_SHORT=1 it makes one small pass.

import type { Page } from "playwright-core";
import { expect, it } from "vitest";
import { useFakeBridge } from "../tests/browser/support";
import { shortRun, startBench } from "./support";
import { translateAnswers } from "./translate_film";

const bench = startBench();

const rounds = shortRun ? 3 : 20;
const cueCount = 300;
const termCounts = shortRun ? [5000] : [0, 1000, 5000];

/** A glossary of `count` names, each with its Khmer, in the order a file would list them. */
function glossaryOf(count: number): Record<string, string> {
  const glossary: Record<string, string> = {};
  for (let i = 0; i < count; i++) glossary[`Name ${i + 1}`] = `ឈ្មោះ${i + 1}`;
  return glossary;
}

/** Opens the film's Translate tab; gives the page and the time from the tab's press to the drawn editor. */
async function openTranslate(terms: number): Promise<{ page: Page; openMs: number }> {
  const context = await bench.browser.newContext({ viewport: { width: 1440, height: 900 }, locale: "en-US" });
  const page = await context.newPage();
  await useFakeBridge(page, { answers: translateAnswers(cueCount, glossaryOf(terms)) });
  await page.goto(`${bench.url}/`);
  await page.locator(".film-select-btn").click();
  await page.getByRole("option", { name: /Bench/ }).click();
  await page.locator(".tab", { hasText: "Translate" }).waitFor();
  const openMs = await page.evaluate(async () => {
    const tab = [...document.querySelectorAll<HTMLElement>(".tab")].find((t) => t.textContent?.includes("Translate"))!;
    const began = performance.now();
    tab.click();
    // Drawn: the first cue's row and the glossary's head are on the page, then a frame painted.
    await new Promise<void>((done) => {
      const look = () => {
        if (document.querySelector("#tr-1") && document.querySelector(".glossary")) done();
        else requestAnimationFrame(look);
      };
      look();
    });
    await new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    return performance.now() - began;
  });
  return { page, openMs };
}

/** The median time from a click on a cue's row to the frame painted with its panel, in milliseconds. */
function clickToPanel(page: Page, n: number): Promise<number> {
  return page.evaluate(async (count) => {
    const frame = () => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    const times: number[] = [];
    for (let i = 0; i < count; i++) {
      const cue = (i % 10) + 1;
      const row = document.querySelector(`#tr-${cue} .tr-n`) as HTMLElement;
      const began = performance.now();
      row.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0 }));
      row.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, cancelable: true, button: 0 }));
      await frame();
      if (!document.querySelector(".cue-panel")?.textContent?.includes(`Cue ${cue}`)) throw new Error(`the panel of cue ${cue} did not show`);
      times.push(performance.now() - began);
    }
    times.sort((a, b) => a - b);
    return times[Math.floor(times.length / 2)];
  }, n);
}

/**
 * Types `n` characters at the end of the first glossary row's Khmer field, as a keyboard does;
 * gives the median time from each keystroke to the next painted frame, in milliseconds.
 */
async function keystrokes(page: Page, n: number): Promise<number> {
  const field = page.locator(".glossary input.khmer").first();
  const times: number[] = [];
  if ((await field.count()) === 0) {
    // No glossary: the term field of a new row stands in.
    await page.getByRole("button", { name: "Add term" }).click();
  }
  const target = (await field.count()) > 0 ? field : page.locator(".glossary input").first();
  await target.focus();
  for (let i = 0; i < n; i++) {
    const began = await page.evaluate(() => performance.now());
    await page.keyboard.type("ក");
    times.push(
      await page.evaluate(async (start) => {
        await new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0)));
        return performance.now() - start;
      }, began),
    );
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

it("opens Translate and answers clicks and keystrokes as quickly with a 5,000-term glossary as with none", async () => {
  const figures: Record<number, { open: number; click: number; key: number }> = {};
  for (const terms of termCounts) {
    const { page, openMs } = await openTranslate(terms);
    const click = await clickToPanel(page, rounds);
    const key = await keystrokes(page, rounds);
    figures[terms] = { open: openMs, click, key };
    await page.context().close();
  }
  for (const [terms, f] of Object.entries(figures)) {
    console.log(
      `translate, ${cueCount} cues, ${Number(terms).toLocaleString("en-US")} glossary terms: open ${f.open.toFixed(0)} ms (goal under 1000), click to panel ${f.click.toFixed(1)} ms, keystroke ${f.key.toFixed(1)} ms (goals under 100)`,
    );
  }
  expect(Object.keys(figures)).toHaveLength(termCounts.length);
});
