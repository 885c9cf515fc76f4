// The Translate screen and its line editor in a real browser, over the preview back end.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { builtPages } from "./pages";
import { calls, keepScreenshot } from "./support";

const openPage = builtPages();

async function open(search: string, clock = false): Promise<Page> {
  const page = await openPage(search, { clock });
  await page.locator(".film-select-btn").click();
  await page.getByRole("option", { name: /Sample Film A/ }).click();
  await page.locator(".tab", { hasText: "Translate" }).click();
  await page.locator(".strip").waitFor();
  return page;
}

const status = (page: Page) => page.locator(".strip-status");
const row = (page: Page, n: number) => page.locator(`#tr-${n}`);
const sent = async (page: Page, name: string) => (await calls(page)).filter((c) => c.name === name).map((c) => c.args);

describe("the states over the preview", () => {
  it("shows a film with its key as ready, with the price of the whole file", async () => {
    const page = await open("?transcribed&gkey");
    await expect.poll(() => status(page).textContent()).toMatch(/^1,842 cues · about \$\d+\.\d\d$/);
    await page.locator(".ready-card").getByText("Ready to translate").waitFor();
    expect(await page.locator(".cost-line").innerText()).toMatch(/^This run costs about\n\$\d+\.\d\d · (asks first|under your limit)$/);
    await keepScreenshot(page, "translate-ready");
  });

  it("asks for the Gemini key when it is missing", async () => {
    const page = await open("?transcribed");
    await expect.poll(() => status(page).textContent()).toBe("Needs a Gemini key");
    const start = page.locator(".strip").getByRole("button", { name: "Translate" });
    expect(await start.isDisabled()).toBe(true);
    expect(await start.getAttribute("title")).toBe("Add the key first");
    await page.getByText("Translation needs Gemini. There is no offline translator yet.").waitFor();
  });

  it("shows a failed job with its error, its key card and the log on demand", async () => {
    const page = await open("?trjob=failed&gkey");
    await expect.poll(() => status(page).textContent()).toMatch(/^Failed: Gemini did not accept the key/);
    await page.getByText("Translation stopped").first().waitFor();
    await page.locator(".key-card", { hasText: "Gemini" }).first().waitFor();
    await page.getByRole("button", { name: "See what happened" }).click();
    await page.getByRole("list", { name: "What happened" }).first().waitFor();
  });
});

describe("the live view", () => {
  it("fills batch by batch, follows the working batch, and pauses and resumes", async () => {
    const page = await open("?trjob=running&trtick=600&gkey");
    const head = page.locator(".tr-live-head");
    await expect.poll(() => head.getAttribute("data-state")).toBe("running");
    // Finished batches carry Khmer; the batch in flight waits, marked as being translated.
    await expect.poll(() => page.locator(".tr-row[data-pending]").count()).toBeGreaterThan(0);
    const firstPending = Number((await page.locator(".tr-row[data-pending]").first().getAttribute("id"))!.slice(3));
    expect(firstPending % 40).toBe(1);
    expect(await row(page, 1).locator(".tr-km").textContent()).not.toBe("");
    expect(await page.locator(".tr-row[data-pending] .tr-pending").first().textContent()).toBe("Translating…");
    const follow = page.getByRole("button", { name: "Follow" });
    expect(await follow.getAttribute("aria-pressed")).toBe("true");
    await expect.poll(() => page.locator(".tr-scroll").evaluate((el) => el.scrollTop)).toBeGreaterThan(0);
    await keepScreenshot(page, "translate-live");
    await page.locator(".tr-scroll").hover();
    await page.mouse.wheel(0, -400);
    await expect.poll(() => follow.getAttribute("aria-pressed")).toBe("false");
    await follow.click();
    await expect.poll(() => follow.getAttribute("aria-pressed")).toBe("true");
    await page.locator(".strip").getByRole("button", { name: "Pause" }).click();
    await expect.poll(() => status(page).textContent()).toMatch(/^Paused at \d+% · finished batches are kept$/);
    await expect.poll(() => page.locator(".tr-row[data-pending] .tr-pending").first().textContent()).toBe("Not translated yet");
    await page.locator(".strip").getByRole("button", { name: "Resume" }).click();
    await expect.poll(() => head.getAttribute("data-state")).toBe("running");
  });
});

describe("the editor over the preview", () => {
  it("edits in place by pointer and keys, undoes and redoes, and saves", async () => {
    const page = await open("?translated&gkey");
    await row(page, 2).waitFor();
    await keepScreenshot(page, "translate-editor");
    await row(page, 2).locator(".tr-n").click();
    await expect.poll(() => row(page, 2).getAttribute("aria-selected")).toBe("true");
    await page.keyboard.press("ArrowDown");
    await expect.poll(() => row(page, 3).getAttribute("data-focus")).toBe("");
    await page.keyboard.press("Enter");
    const area = page.getByLabel("Khmer of cue 3");
    await area.waitFor();
    await area.fill("សួស្តី ពិភពលោក");
    await area.press("Enter");
    await expect.poll(() => row(page, 3).locator(".tr-km").innerText()).toContain("សួស្តី ពិភពលោក");
    await expect.poll(() => page.locator(".port").nth(1).innerText()).toContain("✓ Saved");
    await page.keyboard.press("Control+z");
    await expect.poll(() => row(page, 3).locator(".tr-km").innerText()).not.toContain("សួស្តី ពិភពលោក");
    await page.getByRole("button", { name: "Redo" }).click();
    await expect.poll(() => row(page, 3).locator(".tr-km").innerText()).toContain("សួស្តី ពិភពលោក");
    // Escape drops a change made in place.
    await row(page, 3).locator(".tr-km").dblclick();
    await page.getByLabel("Khmer of cue 3").fill("ផ្សេង");
    await page.getByLabel("Khmer of cue 3").press("Escape");
    await expect.poll(() => row(page, 3).locator(".tr-km").innerText()).toContain("សួស្តី ពិភពលោក");
  });

  it("picks ranges and all shown rows, and asks before retranslating edited cues", async () => {
    const page = await open("?translated&gkey");
    await row(page, 43).scrollIntoViewIfNeeded();
    await row(page, 43).locator(".tr-n").click();
    await row(page, 45).locator(".tr-n").click({ modifiers: ["Shift"] });
    await page.locator(".tr-picked").getByText("3 cues selected").waitFor();
    await page.locator(".tr-picked").getByText("1 edited by you").waitFor();
    await page.getByRole("button", { name: "Translate 3 cues again" }).click();
    const sheet = page.getByRole("dialog", { name: "Translate 3 cues again?" });
    await sheet.waitFor();
    expect(await sheet.innerText()).toContain("1 of them you edited by hand; your version is replaced.");
    await sheet.getByRole("button", { name: "Cancel" }).click();
    await page.locator(".tr-list").press("Escape");
    await expect.poll(() => page.locator('.tr-row[aria-selected="true"]').count()).toBe(1);
    await page.locator(".tr-list").press("Control+a");
    await page.locator(".tr-picked").getByText("1,842 cues selected").waitFor();
  });

  it("filters failed lines and returns to All once the last is retyped", async () => {
    const page = await open("?translated&gkey");
    await page.locator(".filter-chip", { hasText: "Failed" }).click();
    await expect.poll(() => page.locator(".tr-row").count()).toBe(2);
    await page.getByRole("button", { name: "Translate the 2 failed cues again" }).waitFor();
    for (const n of [31, 902]) {
      await row(page, n).locator(".tr-km").dblclick();
      await page.getByLabel(`Khmer of cue ${n}`).fill("ខ្ញុំ");
      await page.getByLabel(`Khmer of cue ${n}`).press("Enter");
    }
    await expect.poll(() => page.locator(".filter-chip[aria-pressed=true]").innerText()).toMatch(/^All/);
  });

  it("reviews shorter lines and takes the ticked ones as one change", async () => {
    const page = await open("?proposals&gkey");
    await page.getByText("Shorter lines to review").waitFor();
    await keepScreenshot(page, "translate-review");
    const use = page.getByRole("button", { name: /^Use \d+ ticked$/ });
    // A proposal starts ticked only when it is quicker to say than the present line.
    const boxes = page.locator(".review-row input[type=checkbox]");
    const ticked: number[] = [];
    for (const n of [5, 17, 88]) if (await page.getByLabel(`Use the shorter line for cue ${n}`).isChecked()) ticked.push(n);
    expect(await boxes.count()).toBe(3);
    expect(await use.textContent()).toBe(`Use ${ticked.length} ticked`);
    expect(ticked.length).toBeGreaterThan(0);
    const proposal: Record<number, string> = { 5: "ខ្ញុំនៅផ្សារ។", 17: "ឲ្យសំបុត្រមក។", 88: "ស្អែក នៅវត្ត។" };
    await use.click();
    await row(page, 5).waitFor();
    for (const n of ticked) expect(await row(page, n).locator(".tr-km").textContent()).toContain(proposal[n]);
    // One undo takes every taken proposal back.
    await page.keyboard.press("Control+z");
    for (const n of ticked) await expect.poll(() => row(page, n).locator(".tr-km").textContent()).not.toContain(proposal[n]);
  });

  it("offers the banner's actions for a changed source", async () => {
    const page = await open("?stale&gkey");
    const banner = page.locator(".stale-banner");
    await expect.poll(() => banner.innerText()).toContain("changed after this translation was made: 3 cues changed or new.");
    await banner.getByRole("button", { name: "Keep as it is" }).click();
    await banner.waitFor({ state: "hidden" });
  });

  it("asks for two other lines for a cue and uses one", async () => {
    const page = await open("?translated&gkey");
    await row(page, 7).locator(".tr-n").click();
    await page.getByRole("button", { name: "Ask for a shorter and a closer line" }).click();
    const sheet = page.getByRole("dialog", { name: "Suggest other lines for cue 7?" });
    const asked = await Promise.race([sheet.waitFor().then(() => true), page.locator(".alt-card").first().waitFor().then(() => false)]);
    if (asked) await sheet.getByRole("button", { name: "Suggest" }).click();
    await page.locator(".alt-card").first().waitFor();
    await page.locator(".alt-card").first().getByRole("button", { name: "Use" }).click();
    await expect.poll(() => row(page, 7).locator(".tr-km").innerText()).toContain("ខ្ញុំនៅផ្សារ។");
  });

  it("keeps the glossary, the later duplicate winning", async () => {
    const page = await open("?translated&gkey");
    const glossary = page.locator(".glossary");
    await glossary.getByRole("button", { name: "Add term" }).click();
    await glossary.getByLabel("Term").first().fill("Dara");
    await glossary.getByLabel("Khmer for Dara").fill("ដារា");
    await glossary.getByRole("button", { name: "Add term" }).click();
    await glossary.getByLabel("Term").nth(1).fill("Dara");
    await glossary.getByLabel("Khmer for Dara").nth(1).fill("តារា");
    await page.getByRole("button", { name: "Home" }).click();
    await page.locator(".tab", { hasText: "Translate" }).click();
    await expect.poll(() => glossary.getByLabel("Term").count()).toBe(1);
    expect(await glossary.getByLabel("Khmer for Dara").inputValue()).toBe("តារា");
  });
});
