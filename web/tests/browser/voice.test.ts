// The Voice screen with its timeline, player and cue list in a real browser, over the preview back end.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { homeDir } from "../../src/preview/sample";
import { builtPages } from "./pages";
import { keepScreenshot } from "./support";

const openPage = builtPages();

async function open(search: string): Promise<Page> {
  const page = await openPage(search);
  await page.locator(".film-select-btn").click();
  await page.getByRole("option", { name: /Sample Film A/ }).click();
  await page.locator(".tab", { hasText: "Voice" }).click();
  await page.locator(".strip").waitFor();
  return page;
}

/** Opens the screen and waits for its working view. */
async function openView(search: string): Promise<Page> {
  const page = await open(search);
  await page.locator(".vcue-list").waitFor();
  return page;
}

const status = (page: Page) => page.locator(".strip-status");
const stripButton = (page: Page, name: string | RegExp) => page.locator(".strip").getByRole("button", { name });
const castRow = (page: Page, tag: string) => page.locator(".cast-row", { has: page.getByLabel(`Voice for ${tag}`) });
const voiceOf = (page: Page, tag: string) => page.getByLabel(`Voice for ${tag}`).inputValue();
const clips = (page: Page) => page.locator(".tl .clip");

/** The drawn clips that lie wholly outside three viewports around the timeline's scroll offset. */
function outsideWindow(page: Page): Promise<string[]> {
  return page.locator(".tl").evaluate((el) => {
    const from = el.scrollLeft - el.clientWidth;
    const to = el.scrollLeft + 2 * el.clientWidth;
    return [...el.querySelectorAll<HTMLElement>(".clip")]
      .filter((clip) => {
        const left = parseFloat(clip.style.left);
        const over = clip.querySelector<HTMLElement>(".clip-over");
        const right = left + parseFloat(clip.style.width) + (over ? parseFloat(over.style.width) : 0);
        return right < from - 1 || left > to + 1;
      })
      .map((clip) => clip.getAttribute("aria-label") ?? "");
  });
}

describe("the strip and centre over the preview", () => {
  it.each([
    ["voice=ready&keys", /^1,842 cues · ≈ \$\d+\.\d\d$/, "Voice all 1,842 cues", "voice-ready"],
    ["voice=done&keys", /^Finished · 1,842 cues voiced · 48 too long$/, "Send to 5 Combine", "voice-done"],
    ["voice=paused&keys", /^Paused · 1,790 voiced, kept/, "Resume", null],
    ["voice=running&keys", /^1,79\d voiced/, "Send to 5 Combine", "voice-running"],
    ["voice=failed&keys", /^Failed: Azure did not accept the key/, "Try again", "voice-failed"],
  ])("with %s", async (search, text, primary, shot) => {
    const page = await openView(`?${search}`);
    await expect.poll(() => status(page).textContent()).toMatch(text);
    await stripButton(page, primary).waitFor();
    if (shot) await keepScreenshot(page, shot);
  });

  it("follows a running job with its bar and pauses it", async () => {
    const page = await openView("?voice=running&keys");
    await page.getByRole("progressbar", { name: "Voicing" }).waitFor();
    expect(await stripButton(page, "Send to 5 Combine").getAttribute("title")).toBe("Available when every cue has a voice");
    expect(await page.getByLabel("Voice for S1").isDisabled()).toBe(true);
    await stripButton(page, "Pause").click();
    await expect.poll(() => status(page).textContent()).toMatch(/^Paused · /);
    await stripButton(page, "Resume").waitFor();
  });

  it("shows a failed job's error, its key card and its log on demand", async () => {
    const page = await openView("?voice=failed&keys");
    const box = page.locator(".work .vfail");
    await box.getByText("Try again starts at the cue that stopped it.", { exact: false }).waitFor();
    await box.locator(".key-card").waitFor();
    expect(await page.getByRole("list", { name: "What happened" }).count()).toBe(0);
    await stripButton(page, "See what happened").click();
    await page.getByRole("list", { name: "What happened" }).waitFor();
  });

  it("asks for the key first when it is missing and the run costs money", async () => {
    const page = await open("?voice=ready");
    await page.locator(".center-cards").getByText("Where the voices come from").waitFor();
    await page.locator(".center-cards .key-card").waitFor();
    const start = stripButton(page, "Voice all 1,842 cues");
    expect(await start.isDisabled()).toBe(true);
    expect(await start.getAttribute("title")).toBe("Add the key first");
  });

  it("offers other films' Khmer files to a film without one", async () => {
    const page = await openPage("?transcribed&voice=none");
    await page.locator(".film-select-btn").click();
    await page.getByRole("option", { name: /Sample Film A/ }).click();
    await page.locator(".tab", { hasText: "Voice" }).click();
    await page.getByText("Drop a Khmer .srt").waitFor();
  });

  it("reads a film without speaker labels as one cast entry for all lines", async () => {
    const page = await openView("?voice=untagged&keys");
    await page.locator(".port", { hasText: "no speaker labels" }).waitFor();
    await page.getByLabel("Voice for all lines").waitFor();
    expect(await page.locator(".tl-label").allInnerTexts()).toEqual(["All\nAll lines"]);
    expect(await page.getByLabel("Also save one track per speaker").isDisabled()).toBe(true);
  });
});

describe("starting a run", () => {
  it("asks before a paid run, saves the limit when told not to ask again, and starts", async () => {
    const page = await openView("?voice=ready&keys");
    await expect.poll(() => status(page).textContent()).toMatch(/≈/);
    await stripButton(page, "Voice all 1,842 cues").click();
    const sheet = page.getByRole("dialog", { name: "Voice these lines?" });
    await sheet.waitFor();
    expect(await sheet.locator("dd").first().textContent()).toBe("sample-film-a.km.srt");
    await sheet.getByText("Lines to voice").waitFor();
    await sheet.getByText("1,842 of 1,842").waitFor();
    await sheet.getByText(/characters at the listed \$15\.00 per million \(2026-11-20\)/).waitFor();
    await sheet.getByText(/The text is sent to Microsoft Azure Speech/).waitFor();
    await sheet.getByLabel(/Don't ask again/).check();
    await sheet.getByRole("button", { name: "Start voicing" }).click();
    await stripButton(page, "Pause").waitFor();
    await page.getByRole("button", { name: "Settings and API keys" }).click();
    await expect.poll(() => page.getByLabel("Don't ask before runs under $1").isChecked()).toBe(true);
  });
});

describe("following what runs beside the screen", () => {
  it("takes up the Khmer file when the translation running beside it ends", async () => {
    // The translation runs for about 6 s from the first look at the Translate screen.
    const page = await openPage("?trjob=running&trtick=200&keys");
    await page.locator(".film-select-btn").click();
    await page.getByRole("option", { name: /Sample Film A/ }).click();
    await page.locator(".tab", { hasText: "Translate" }).click();
    await page.locator(".strip-status", { hasText: "Translating" }).waitFor();
    await page.locator(".tab", { hasText: "Voice" }).click();
    await page.getByText("Drop a Khmer .srt").waitFor();
    await page.locator(".vcue-list").waitFor({ timeout: 15_000 });
    await expect.poll(() => status(page).textContent()).toMatch(/^1,842 cues · ≈/);
  });

  it("moves the voiced count while a cue is voiced every 300 ms", async () => {
    const page = await openView("?voice=ready&keys&jobtick=300");
    await stripButton(page, "Voice all 1,842 cues").click();
    await page.getByRole("dialog", { name: "Voice these lines?" }).getByRole("button", { name: "Start voicing" }).click();
    await stripButton(page, "Pause").waitFor();
    const count = async () => Number((await status(page).textContent())?.match(/^([\d,]+) voiced/)?.[1].replace(/,/g, "") ?? -1);
    // A read comes within a wait of 900 ms after the first cue, and again for the cues after it.
    await expect.poll(count, { timeout: 2500 }).toBeGreaterThan(0);
    const first = await count();
    await expect.poll(count, { timeout: 2500 }).toBeGreaterThan(first);
  });
});

describe("the cast", () => {
  it("changes a voice as one undo step, and the gender choice picks the least used voice", async () => {
    const page = await openView("?voice=ready&keys");
    const warn = page.locator(".shared-warn");
    await warn.getByText("S1 and S3 use the same voice (Piseth). Pitch is the only difference.").waitFor();
    await castRow(page, "S2").getByRole("button", { name: "Male", exact: true }).click();
    await expect.poll(() => voiceOf(page, "S2")).toBe("km-KH-PisethNeural");
    await warn.getByText("S1, S2 and S3 use the same voice (Piseth).", { exact: false }).waitFor();
    await page.getByRole("button", { name: "Undo" }).click();
    await expect.poll(() => voiceOf(page, "S2")).toBe("km-KH-SreymomNeural");
    await page.getByRole("button", { name: "Redo" }).click();
    await expect.poll(() => voiceOf(page, "S2")).toBe("km-KH-PisethNeural");
  });

  it("applies the pitch guess as one step and shows each speaker's pitch", async () => {
    const page = await openView("?voice=ready&keys");
    await page.getByLabel("Voice for S2").selectOption("km-KH-PisethNeural");
    await page.getByLabel("Voice for S4").selectOption("km-KH-PisethNeural");
    await page.getByRole("button", { name: "Detect male / female" }).click();
    await expect.poll(() => voiceOf(page, "S4")).toBe("km-KH-SreymomNeural");
    expect(await voiceOf(page, "S2")).toBe("km-KH-SreymomNeural");
    await castRow(page, "S2").getByText("· about 212 Hz", { exact: false }).waitFor();
    await page.getByRole("button", { name: "Undo" }).click();
    await expect.poll(() => voiceOf(page, "S4")).toBe("km-KH-PisethNeural");
    expect(await voiceOf(page, "S2")).toBe("km-KH-PisethNeural");
  });

  it("asks before a Gemini guess with its sound length and small cost", async () => {
    const page = await openView("?voice=ready&keys&gkey");
    await page.getByRole("button", { name: "Ask Gemini" }).click();
    const sheet = page.getByRole("dialog", { name: "Ask Gemini who is male or female?" });
    await sheet.getByText("72 s of the film's sound: up to three lines per speaker").waitFor();
    await sheet.getByText("under $0.01").waitFor();
    await sheet.getByRole("button", { name: "Ask Gemini" }).click();
    await castRow(page, "S1").getByText("Lead (male)").waitFor();
    expect(await sheet.isVisible()).toBe(false);
  });

  it("shows a guess's error as an alert", async () => {
    const page = await openView("?voice=ready&keys");
    await page.getByRole("button", { name: "Ask Gemini" }).click();
    await page.getByRole("dialog", { name: "Ask Gemini who is male or female?" }).getByRole("button", { name: "Ask Gemini" }).click();
    await page.locator(".vsettings").getByRole("alert").getByText("Add your Gemini key first, in Settings.").waitFor();
  });

  it("saves the engine before switching, and hides pitch for Kiri", async () => {
    const page = await openView("?voice=ready&keys&kirikey");
    expect(await page.locator(".cast-row").first().getByText("Pitch").count()).toBe(1);
    await page.getByRole("group", { name: "Speech engine" }).getByRole("button", { name: "Kiri · 12 voices" }).click();
    await expect.poll(() => voiceOf(page, "S1")).toBe("arun");
    expect(await page.locator(".cast-row").first().getByText("Pitch").count()).toBe(0);
    await page.getByText("This engine has no pitch control, so only pace sets them apart.", { exact: false }).first().waitFor();
    // A fresh screen reads the saved choice.
    await page.locator(".tab", { hasText: "Combine" }).click();
    await page.locator(".tab", { hasText: "Voice" }).click();
    await expect.poll(() => voiceOf(page, "S1")).toBe("arun");
  });

  it("offers to install VoxCPM2 on this computer", async () => {
    const page = await openView("?voice=ready&keys");
    await page.getByRole("button", { name: "VoxCPM2 · free" }).click();
    await page.getByRole("group", { name: "VoxCPM2 runs on" }).getByRole("button", { name: "This computer" }).click();
    await page.getByText(new RegExp(`VoxCPM2 is not on this computer yet\\. .*${homeDir.replace(/\./g, "\\.")}/\\.morvell/voxcpm-local`)).waitFor();
    await page.getByRole("button", { name: "Install VoxCPM2" }).click();
    await page.getByRole("button", { name: "Update VoxCPM2" }).waitFor();
  });
});

describe("the timeline", () => {
  it("mounts only the clips of three viewports, and follows scrolling and zoom", async () => {
    const page = await openView("?voice=done&keys");
    await keepScreenshot(page, "voice-timeline-zoom-6");
    const first = await clips(page).count();
    expect(first).toBeGreaterThan(0);
    expect(await outsideWindow(page)).toEqual([]);
    const zoom = page.getByLabel("Timeline zoom");
    await zoom.fill("10");
    await expect.poll(() => clips(page).count()).toBeLessThan(first);
    await keepScreenshot(page, "voice-timeline-zoom-10");
    await page.locator(".tl").evaluate((el) => (el.scrollLeft = el.scrollWidth));
    await expect.poll(() => page.locator(".tl-tick").first().textContent()).toMatch(/^2:1\d:\d\d$/);
    expect(await outsideWindow(page)).toEqual([]);
    await zoom.fill("1");
    await expect.poll(() => page.locator(".tl-tick").nth(1).textContent()).toMatch(/:00$/);
    await keepScreenshot(page, "voice-timeline-zoom-1");
  });

  it("selects a clip, seeks with the ruler's keys and plays the track with Space", async () => {
    const page = await openView("?voice=done&keys");
    await clips(page).first().dispatchEvent("pointerdown");
    await page.locator(".vsel h2", { hasText: /^Cue \d+$/ }).waitFor();
    const clock = page.getByLabel("Playhead time");
    const ruler = page.getByRole("slider", { name: "Playhead" });
    await ruler.focus();
    const before = await clock.textContent();
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => clock.textContent()).not.toBe(before);
    await page.locator(".legend").click();
    await page.keyboard.press(" ");
    await page.getByRole("button", { name: "Pause" }).waitFor();
    const at = await clock.textContent();
    await expect.poll(() => clock.textContent()).not.toBe(at);
    await page.keyboard.press(" ");
    await page.getByRole("button", { name: "Play the track" }).waitFor();
  });

  it("moves the playhead and the clock without redrawing the page while the track plays", async () => {
    const page = await openView("?voice=done&keys");
    // The screen has settled: the quote that follows the opened draft is in, so drawing it is not
    // mistaken for a redraw caused by the track playing.
    await page.locator(".cost-line").waitFor();
    await page.getByRole("button", { name: "Play the track" }).click();
    await page.getByRole("button", { name: "Pause" }).waitFor();
    await page.evaluate(() => {
      const counts = { other: 0, playhead: 0 };
      (window as unknown as { __counts: typeof counts }).__counts = counts;
      const playhead = document.querySelector(".tl-playhead")!;
      const clockNode = document.querySelector(".transport-clock")!;
      new MutationObserver((changes) => {
        for (const change of changes) {
          const target = change.target instanceof Element ? change.target : change.target.parentElement;
          if (target === playhead) counts.playhead += 1;
          else if (target !== clockNode && !(target?.classList.contains("tl-ruler") && change.attributeName === "aria-valuenow")) counts.other += 1;
        }
      }).observe(document.querySelector(".tool")!, { subtree: true, attributes: true, childList: true, characterData: true });
    });
    const counts = () => page.evaluate(() => (window as unknown as { __counts: { other: number; playhead: number } }).__counts);
    await expect.poll(async () => (await counts()).playhead).toBeGreaterThan(30);
    expect((await counts()).other).toBe(0);
  });
});

describe("the cue list", () => {
  it("draws the rows in view, and the selected one wherever it lies", async () => {
    const page = await openView("?voice=done&keys");
    await page.locator("#vcue-1").waitFor();
    expect(await page.locator(".vcue").first().getAttribute("aria-setsize")).toBe("1842");
    expect(await page.locator(".vcue").count()).toBeLessThan(100);
    // Scrolled to the end, the last rows are drawn in place of the first.
    await page.locator(".vcue-scroll").evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
    await page.locator("#vcue-1842").waitFor();
    expect(await page.locator("#vcue-1").count()).toBe(0);
    // The selected row stays drawn when the list is scrolled away from it.
    await page.locator("#vcue-1842").click();
    await page.locator(".vcue-scroll").evaluate((el) => el.scrollTo({ top: 0 }));
    await page.locator("#vcue-1").waitFor();
    expect(await page.locator("#vcue-1842[aria-selected=true]").count()).toBe(1);
  });

  it("keeps a typed line while the list is scrolled away from its row", async () => {
    const page = await openView("?voice=done&keys");
    await page.locator("#vcue-3").click();
    const field = page.locator(".vtext");
    await field.fill("ខ្ញុំនៅទីនេះ");
    await page.locator(".vcue-scroll").evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
    await page.locator("#vcue-1842").waitFor();
    expect(await page.locator("#vcue-2").count()).toBe(0);
    expect(await page.locator("#vcue-3[aria-selected=true]").count()).toBe(1);
    expect(await field.inputValue()).toBe("ខ្ញុំនៅទីនេះ");
    // Written, the line lands on its own cue.
    await field.press("Enter");
    await page.locator("#vcue-3 .vcue-km", { hasText: "ខ្ញុំនៅទីនេះ" }).waitFor();
    await page.locator(".vcue-scroll").evaluate((el) => el.scrollTo({ top: 0 }));
    await page.locator("#vcue-2").waitFor();
    expect(await page.locator(".vcue-km", { hasText: "ខ្ញុំនៅទីនេះ" }).count()).toBe(1);
  });

  it("selects with the arrow keys without passing the first cue", async () => {
    const page = await openView("?voice=done&keys");
    await page.locator(".vcue-list").focus();
    await page.keyboard.press("ArrowDown");
    await page.locator("#vcue-1[aria-selected=true]").waitFor();
    await page.keyboard.press("ArrowDown");
    await page.locator("#vcue-2[aria-selected=true]").waitFor();
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowUp");
    await page.locator("#vcue-1[aria-selected=true]").waitFor();
    await page.locator(".vsel-time", { hasText: /^\d\d:\d\d:\d\d,\d\d\d → \d\d,\d\d\d$/ }).waitFor();
    expect(await page.getByRole("button", { name: "Play this cue" }).count()).toBe(1);
  });

  it("filters the long lines and returns to All once none is left", async () => {
    const page = await openView("?voice=done&keys");
    await page.locator(".filter-bar").getByRole("button", { name: /Long/ }).click();
    // Only the rows in view are drawn; each tells the size of the whole list shown.
    const listed = () => page.locator(".vcue").first().getAttribute("aria-setsize");
    expect(await listed()).toBe("48");
    expect(await page.locator(".vcue:not([data-state=too_long])").count()).toBe(0);
    await page.locator("#vcue-61").click();
    await page.getByRole("button", { name: /Speed this line up to 1\.20×/ }).click();
    await expect.poll(listed).toBe("47");
  });

  it("commits an edited text as one step, and an empty or unchanged one not at all", async () => {
    const page = await openView("?voice=done&keys");
    await page.locator("#vcue-3").click();
    const field = page.locator(".vtext");
    const before = await field.inputValue();
    await field.fill("   ");
    await field.press("Enter");
    expect(await field.inputValue()).toBe(before);
    expect(await page.getByRole("button", { name: "Undo" }).isDisabled()).toBe(true);
    await field.fill("ខ្ញុំនៅទីនេះ");
    await field.press("Enter");
    await page.locator("#vcue-3 .vcue-km", { hasText: "ខ្ញុំនៅទីនេះ" }).waitFor();
    // Saved, the cue waits to be voiced again and the strip asks for it.
    await expect.poll(() => page.locator("#vcue-3 .vcue-state").textContent()).toBe("Waiting: the text changed");
    await expect.poll(() => status(page).textContent()).toMatch(/^1 to voice/);
    await page.getByRole("button", { name: "Undo" }).click();
    expect(await field.inputValue()).toBe(before);
  });
});

describe("while a run voices the cues", () => {
  it("turns Undo and Redo off, and the keys take nothing back behind it", async () => {
    // Each part of the run takes a minute, so it is still running whatever the machine's speed.
    const page = await openView("?voice=done&keys&jobtick=60000");
    await page.locator("#vcue-3").click();
    const field = page.locator(".vtext");
    await field.fill("ខ្ញុំនៅទីនេះ");
    await field.press("Enter");
    await page.locator("#vcue-3 .vcue-km", { hasText: "ខ្ញុំនៅទីនេះ" }).waitFor();
    const undo = page.getByRole("button", { name: "Undo" });
    expect(await undo.isDisabled()).toBe(false);
    await stripButton(page, "Voice 1 cue").click();
    await page.getByRole("dialog", { name: "Voice these lines?" }).getByRole("button", { name: "Start voicing" }).click();
    await stripButton(page, "Pause").waitFor();
    expect(await undo.isDisabled()).toBe(true);
    expect(await field.isDisabled()).toBe(true);
    await page.locator(".vcue-list").click({ position: { x: 2, y: 2 } });
    await page.keyboard.press("Control+z");
    expect(await page.locator("#vcue-3 .vcue-km").textContent()).toContain("ខ្ញុំនៅទីនេះ");
    expect(await undo.isDisabled()).toBe(true);
  });
});

describe("the fixes of a long line", () => {
  it.each([
    [97, "2 · Speed this line up (it would need 1.35×, over the 1.30× limit)", true],
    [61, "2 · Speed this line up to 1.20×", false],
  ])("for cue %i offer %s", async (n, label, disabled) => {
    const page = await openView("?voice=done&keys");
    await page.locator(".filter-bar").getByRole("button", { name: /Long/ }).click();
    await page.locator(`#vcue-${n}`).click();
    const fixes = page.locator(".vfixes .fix");
    expect(await fixes.first().textContent()).toBe("1 · Use a shorter translationRecommended");
    const speed = fixes.nth(1);
    expect(await speed.textContent()).toBe(label);
    expect(await speed.isDisabled()).toBe(disabled);
    expect(await fixes.last().textContent()).toBe("Regenerate the same text");
  });

  it("runs a line into the gap, and undoes it", async () => {
    const page = await openView("?voice=done&keys");
    await page.locator(".filter-bar").getByRole("button", { name: /Long/ }).click();
    await page.locator("#vcue-61").click();
    // Not the first long cue: the speed limit of 1.15 leaves it about 0.1 s long, inside the gap.
    await page.getByRole("button", { name: /Let it run 0\.\d s into the next gap/ }).click();
    // The cue is no longer long, and the Long filter goes with the last of them only.
    await page.locator(".filter-bar").getByRole("button", { name: /^All/ }).click();
    await expect.poll(() => page.locator("#vcue-61 .vcue-state").textContent()).toMatch(/^Runs 0\.\d s into the gap$/);
    await page.getByRole("button", { name: "Undo" }).click();
    await expect.poll(() => page.locator("#vcue-61 .vcue-state").textContent()).toMatch(/^Too long by/);
  });

  it("opens Translate on the cue for a shorter line", async () => {
    const page = await openView("?voice=done&keys");
    await page.locator(".filter-bar").getByRole("button", { name: /Long/ }).click();
    await page.locator("#vcue-97").click();
    await page.getByRole("button", { name: /Use a shorter translation/ }).click();
    await expect.poll(() => page.locator(".tab", { hasText: "Translate" }).getAttribute("aria-current")).toBe("page");
  });
});
