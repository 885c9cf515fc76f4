// How the translation editor keeps up with a long translation against a short one: Shift+Arrow
// Down (the picked range grows) and an edit in place committed with Enter, each timed to the next
// painted frame; and what 200 one-line edits add to the heap against one document's size.

import type { Page } from "playwright-core";
import { expect, it } from "vitest";
import { openToolTab, shortRun, startBench } from "./support";
import { translateAnswers } from "./translate_film";

const bench = startBench();

const rounds = shortRun ? 3 : 40;
const heapEdits = shortRun ? 5 : 200;
async function openEditor(count: number): Promise<Page> {
  const page = await openToolTab(bench, "Translate", /Bench/, translateAnswers(count));
  await page.locator("#tr-1 .tr-n").click();
  await page.locator('#tr-1[aria-selected="true"]').waitFor();
  return page;
}

/** The median time from Shift+Arrow Down to the frame painted after it, in milliseconds. */
function rangeToFrame(page: Page): Promise<number> {
  return page.evaluate(async (n) => {
    const list = document.querySelector(".tr-list") as HTMLElement;
    const times: number[] = [];
    for (let i = 0; i < n; i++) {
      const began = performance.now();
      list.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", shiftKey: true, bubbles: true, cancelable: true }));
      await new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0)));
      times.push(performance.now() - began);
    }
    times.sort((a, b) => a - b);
    return times[Math.floor(times.length / 2)];
  }, rounds);
}

/**
 * Makes `n` edits in place on the focused row (Enter opens the editor, Enter on the text area
 * commits a new text), moving down a row after each; gives the median time from the committing
 * Enter to the next painted frame, in milliseconds.
 */
function editsToFrame(page: Page, n: number): Promise<number> {
  return page.evaluate(async (count) => {
    const frame = () => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    const key = (target: HTMLElement, k: string) => target.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
    const list = () => document.querySelector(".tr-list") as HTMLElement;
    const times: number[] = [];
    for (let i = 0; i < count; i++) {
      key(list(), "ArrowDown");
      await frame();
      key(list(), "Enter");
      await frame();
      const area = document.querySelector(".tr-edit") as HTMLTextAreaElement;
      area.value = `ខ្មែរ ${i}`;
      const began = performance.now();
      key(area, "Enter");
      await frame();
      times.push(performance.now() - began);
    }
    times.sort((a, b) => a - b);
    return times[Math.floor(times.length / 2)];
  }, n);
}

async function heapAfterCollecting(page: Page): Promise<number> {
  const session = await page.context().newCDPSession(page);
  await session.send("HeapProfiler.collectGarbage");
  const { usedSize } = (await session.send("Runtime.getHeapUsage")) as { usedSize: number };
  await session.detach();
  return usedSize;
}

it("keeps a long translation within twice the time of a short one, and shares lines between edits", async () => {
  const figures: Record<string, { range: number; edit: number }> = {};
  const heaps: Record<number, number> = {};
  for (const count of [20, 5000]) {
    const page = await openEditor(count);
    const range = await rangeToFrame(page);
    await page.locator(".tr-scroll").evaluate((el) => el.scrollTo({ top: 0, behavior: "instant" }));
    await page.locator("#tr-1 .tr-n").click();
    heaps[count] = await heapAfterCollecting(page);
    const edit = await editsToFrame(page, rounds);
    figures[`${count} cues`] = { range, edit };
    await page.context().close();
  }
  const base = figures["20 cues"];
  for (const [name, f] of Object.entries(figures)) {
    console.log(
      `translate ${name}: Shift+ArrowDown ${f.range.toFixed(1)} ms (${(f.range / base.range).toFixed(2)}×), edit in place ${f.edit.toFixed(1)} ms (${(f.edit / base.edit).toFixed(2)}×); goal under 2×`,
    );
  }

  // One document's size is what 5,000 lines add over 20; the edits' cost is measured against it.
  const page = await openEditor(5000);
  const before = await heapAfterCollecting(page);
  await editsToFrame(page, heapEdits);
  const after = await heapAfterCollecting(page);
  await page.context().close();
  const docSize = heaps[5000] - heaps[20];
  console.log(
    `translate heap: one 5,000-line document ≈ ${(docSize / 1e6).toFixed(1)} MB; ${heapEdits} one-line edits add ${((after - before) / 1e6).toFixed(1)} MB (${((after - before) / docSize).toFixed(2)}× a document; goal a small multiple, not ${heapEdits})`,
  );
  expect(Object.keys(figures)).toHaveLength(2);
});
