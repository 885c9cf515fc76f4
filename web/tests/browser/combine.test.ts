// The Combine screen in a real browser, over the preview back end and, where the test must see
// what is sent, over a fake of the shell's bridge.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { libraryDir } from "../../src/preview/sample";
import { builtPages } from "./pages";
import { answerInPage, calls, emit, keepScreenshot, type FakeBridgeConfig } from "./support";

const openPage = builtPages();

async function toCombine(page: Page, film = /Sample Film A/): Promise<void> {
  await page.locator(".film-select-btn").click();
  await page.getByRole("option", { name: film }).click();
  await page.locator(".tab", { hasText: "Combine" }).click();
  await page.locator(".strip").waitFor();
}

async function open(search: string, bridge?: FakeBridgeConfig): Promise<Page> {
  const page = await openPage(search, { bridge });
  await toCombine(page);
  return page;
}

const status = (page: Page) => page.locator(".strip-status");
const strip = (page: Page) => page.locator(".strip");
const offsetField = (page: Page) => page.getByRole("spinbutton", { name: "Audio offset in milliseconds" });
const slotNamed = (page: Page, title: string) => page.locator(".slot", { has: page.locator(".slot-head b", { hasText: new RegExp(`^${title}$`) }) });
const litSegments = (page: Page, channel: string) => page.locator(".channel", { hasText: channel }).locator(".meter > span[data-lit]").count();

describe("the views over the preview", () => {
  it("shows the no-film view without a film", async () => {
    const page = await openPage("?films");
    await page.locator(".tab", { hasText: "Combine" }).click();
    await page.getByRole("heading", { name: "Drop the film's video" }).waitFor();
    const exportButton = strip(page).getByRole("button", { name: "Export" });
    expect(await exportButton.isDisabled()).toBe(true);
    expect(await exportButton.getAttribute("title")).toBe("Choose a film first");
    // The films to reuse come with the film list, which may still be on its way.
    await expect.poll(() => page.locator(".fitting > li .mono").allTextContents()).toEqual(["sample-film-a.mkv", "sample-film-b.mp4"]);
  });

  it("asks for a voice track when the film has none, and takes one from the chooser's /demo/ path", async () => {
    const page = await open("?transcribed");
    await page.getByRole("heading", { name: "No Khmer voice track yet" }).waitFor();
    expect(await status(page).textContent()).toBe("Needs a Khmer voice track");
    expect(await strip(page).getByRole("button", { name: "Export" }).isDisabled()).toBe(true);
    await page.getByRole("button", { name: "Choose a voice track" }).click();
    const slot = slotNamed(page, "Khmer voice track");
    await expect.poll(() => slot.locator(".slot-row .mono").textContent()).toBe("khmer-voice-track.wav");
    await expect.poll(() => slot.locator(".note").textContent()).toBe("2:14:08 · chosen by you");
    await expect.poll(() => status(page).textContent()).toBe("Ready to export");
  });

  it("shows the editor of a voiced film with its facts, lanes and subtitles", async () => {
    const page = await open("?combine");
    await expect.poll(() => status(page).textContent()).toBe("Ready to export");
    expect(await slotNamed(page, "Video").locator(".note").textContent()).toBe("2:14:08 · 1080p · h264");
    await expect.poll(() => slotNamed(page, "Subtitles").locator(".note").textContent()).toBe("1,842 cues · from 3 Translate");
    expect(await page.locator(".cb-frame-note").textContent()).toContain("The picture plays here in the app.");
    expect(await page.locator(".lane-labels > span").allTextContents()).toEqual(["Khmer voices", "Music + FX · none", "Original · muted"]);
    await expect.poll(() => page.locator('.lane[data-lane="voice"] > span').count()).toBe(160);
    expect(await page.locator(".cb-saved .cb-path").textContent()).toBe(`${libraryDir}/Sample Film A/sample-film-a.km.mp4`);
    expect(await page.getByRole("option", { name: /burned into the picture \(not available\)/ }).count()).toBe(1);
    await keepScreenshot(page, "combine-editor");
  });

  it("warns when the lengths differ, and offers burning in and the split where they can be had", async () => {
    const page = await open("?combine&length=off&burn&addon");
    await expect.poll(() => status(page).textContent()).toBe("Lengths differ");
    expect(await page.locator(".length").textContent()).toContain("The voice track ends 3.0 s before the video. The end has no Khmer voice.");
    // Three seconds later, the voices end with the picture.
    await offsetField(page).fill("3000");
    await expect.poll(() => status(page).textContent()).toBe("Ready to export");
    expect(await page.locator(".length").textContent()).toContain("Lengths match: video 2:14:08 · voices 2:14:05");
    const burn = page.getByRole("option", { name: "Khmer, burned into the picture" });
    expect(await burn.isDisabled()).toBe(false);
    // The split needs the add-on, whose state is an answer of its own.
    await expect.poll(() => page.getByRole("radio", { name: /Split from the video's own sound/ }).isDisabled()).toBe(false);
  });

  it("hands over to the export once it is current, and goes back to the mix", async () => {
    const page = await open("?combine=exported");
    await page.locator(".exported-main").getByRole("heading", { name: "Sample Film A is dubbed" }).waitFor();
    expect(await page.getByRole("button", { name: "Undo" }).isDisabled()).toBe(true);
    await page.getByRole("button", { name: "Back to the mix" }).click();
    await expect.poll(() => status(page).textContent()).toBe("");
    expect(await page.locator(".port").nth(1).textContent()).toContain("exported 3 h ago");
    expect(await page.locator(".cb-measured").textContent()).toBe("Mix going in−23.4 LUFSLast export−16.0 LUFSPeak−1.5 dBTP");
    expect(await strip(page).getByRole("button", { name: "Export again" }).isDisabled()).toBe(false);
  });

  it("shows a stale export's banner, and Keep as it is clears it", async () => {
    const page = await open("?combine=stale");
    const banner = page.locator(".stale-banner");
    await banner.waitFor();
    expect(await banner.locator(".stale-text").textContent()).toBe(
      "sample-film-a.km.mp4 was exported before the Khmer voice track changed in 4 Voice. Export again to include the change.",
    );
    expect(await status(page).textContent()).toBe("The export is out of date");
    expect(await page.locator(".port").nth(1).textContent()).toContain("out of date");
    await keepScreenshot(page, "combine-stale");
    await banner.getByRole("button", { name: "Keep as it is" }).click();
    await page.locator(".exported-main").waitFor();
    expect(await banner.count()).toBe(0);
  });

  it("plays a finished sample and measures from it", async () => {
    const page = await open("?combine=sample");
    expect(await page.locator(".cb-measured").textContent()).toContain("Last sample−16.0 LUFS");
    await page.getByRole("button", { name: "Watch the sample" }).click();
    expect(await page.locator(".cb-frame-label").textContent()).toBe("SAMPLE · from 00:10:00");
    expect(await page.locator(".cb-frame-note").textContent()).toBe("The sample plays here in the app.");
    await page.getByRole("button", { name: "Back to the live mix" }).click();
    expect(await page.locator(".cb-frame-label").textContent()).toBe("KHMER MIX");
  });
});

describe("a render", () => {
  it("follows a running export, pauses it with the controls locked, and resumes it", async () => {
    // The export moves on every 2 s, so a busy machine still finds it rendering.
    const page = await open("?combine=running&jobtick=2000");
    const card = page.locator(".cb-card");
    await expect.poll(() => card.getAttribute("data-state")).toBe("running");
    expect(await card.locator("h2").textContent()).toBe("Exporting");
    expect(await card.locator(".parts > li").count()).toBe(2);
    await expect.poll(() => status(page).textContent()).toMatch(/^Rendering the export · \d+%$/);
    await keepScreenshot(page, "combine-running");
    await strip(page).getByRole("button", { name: "Pause" }).click();
    await expect.poll(() => status(page).textContent()).toMatch(/^Paused at \d+% · Resume renders again from the start$/);
    expect(await offsetField(page).isDisabled()).toBe(true);
    expect(await page.getByRole("slider", { name: "Khmer voices" }).isDisabled()).toBe(true);
    await strip(page).getByRole("button", { name: "Resume" }).click();
    await expect.poll(() => card.getAttribute("data-state")).toBe("running");
  });

  it("locks the controls while paused", async () => {
    const paused = await open("?combine=paused");
    await expect.poll(() => status(paused).textContent()).toBe("Paused at 70% · Resume renders again from the start");
    expect(await paused.getByRole("radio", { name: /No music/ }).isDisabled()).toBe(true);
    expect(await offsetField(paused).isDisabled()).toBe(true);
  });

  it("shows a failed render, its log on asking, and tries again with the current settings", async () => {
    const page = await open("?combine=failed");
    await expect.poll(() => status(page).textContent()).toBe("Failed: ffmpeg stopped: No space left on device. Free some disk space, then resume.");
    const card = page.locator(".cb-card");
    expect(await card.locator("h2").textContent()).toBe("The render stopped");
    expect(await card.locator(".cb-fail").textContent()).toContain("Try again starts at the part that failed.");
    expect(await page.getByRole("list", { name: "What happened" }).count()).toBe(0);
    await page.getByRole("button", { name: "See what happened" }).click();
    expect(await page.getByRole("list", { name: "What happened" }).locator("li").count()).toBe(2);
    await keepScreenshot(page, "combine-failed");
    // A failed render frees the controls: a change made now goes into the next try.
    expect(await offsetField(page).isDisabled()).toBe(false);
    await page.getByRole("button", { name: "Later by 40 milliseconds" }).click();
    await strip(page).getByRole("button", { name: "Try again" }).click();
    await expect.poll(() => card.locator("h2").textContent()).toBe("Exporting");
  });

  it("renders a sample from the playhead and plays it once done", async () => {
    const page = await open("?combine");
    await expect.poll(() => status(page).textContent()).toBe("Ready to export");
    await strip(page).getByRole("button", { name: "Render a 2-minute sample" }).click();
    const card = page.locator(".cb-card");
    await expect.poll(() => card.locator("h2").textContent()).toBe("Rendering the 2-minute sample");
    await page.locator(".cb-frame-label", { hasText: "SAMPLE · from 00:00:00" }).waitFor();
    expect(await page.getByRole("button", { name: "Back to the live mix" }).count()).toBe(1);
  });

  it("plays a sample only when its render finishes here, not when its film is chosen again later", async () => {
    const page = await open("?combine");
    await expect.poll(() => status(page).textContent()).toBe("Ready to export");
    await strip(page).getByRole("button", { name: "Render a 2-minute sample" }).click();
    await page.getByRole("button", { name: "Back to the live mix" }).click();
    await page.locator(".film-select-btn").click();
    await page.getByRole("option", { name: /Sample Film B/ }).click();
    await page.locator(".tab", { hasText: "Voice" }).click();
    await page.locator(".tab", { hasText: "Combine" }).click();
    await toCombine(page);
    await page.getByRole("button", { name: "Watch the sample" }).waitFor();
    expect(await page.locator(".cb-frame-label").textContent()).toBe("KHMER MIX");
  });

  it("exports and hands over to the export once done", async () => {
    const page = await open("?combine");
    await expect.poll(() => status(page).textContent()).toBe("Ready to export");
    await strip(page).getByRole("button", { name: "Export" }).click();
    await expect.poll(() => page.locator(".cb-card h2").textContent()).toBe("Exporting");
    await page.locator(".exported-main").waitFor({ timeout: 30_000 });
  });

  it("calls an export out of date, in Combine and on Home, as soon as a changed translation is saved", async () => {
    const page = await open("?combine&translated");
    await expect.poll(() => status(page).textContent()).toBe("Ready to export");
    await strip(page).getByRole("button", { name: "Export" }).click();
    await page.locator(".exported-main").waitFor({ timeout: 30_000 });

    // Cue 3 changed on 3 Translate, and written to the .km.srt the export was made from.
    await page.locator(".tab", { hasText: "Translate" }).click();
    await page.locator("#tr-3 .tr-km").dblclick();
    await page.getByLabel("Khmer of cue 3").fill("សួស្តី ពិភពលោក");
    await page.getByLabel("Khmer of cue 3").press("Enter");
    await expect.poll(() => page.locator(".port").nth(1).innerText()).toContain("✓ Saved");

    await page.locator(".tab", { hasText: "Combine" }).click();
    await expect.poll(() => status(page).textContent()).toBe("The export is out of date");
    expect(await page.locator(".exported-main").count()).toBe(0);
    expect(await page.locator(".port").nth(1).innerText()).toContain("out of date");
    expect(await page.locator(".stale-banner").innerText()).toContain(
      "sample-film-a.km.mp4 was exported before the translation changed in 3 Translate. Export again to include the change.",
    );
    await page.getByRole("button", { name: "Home" }).click();
    const exported = page.locator(".file-row", { hasText: "sample-film-a.km.mp4" });
    await expect.poll(() => exported.locator(".file-state").textContent()).toBe("Out of date");
  });
});

describe("a stored draft that does not read", () => {
  it.each([
    ["a mix without its channels", JSON.stringify({ mix: { voice: { db: 0, mute: false } } })],
    ["text that is not JSON", "{\"mix\":"],
  ])("is dropped for %s: the screen opens with its defaults, says so, and the header stays", async (_name, stored) => {
    const page = await openPage("?combine");
    await page.evaluate(([key, text]) => localStorage.setItem(key, text), [`combine:${libraryDir}/Sample Film A`, stored] as const);
    await toCombine(page);
    await expect.poll(() => status(page).textContent()).toBe("Ready to export");
    expect(await offsetField(page).inputValue()).toBe("0");
    expect(await page.locator(".lane-labels > span").allTextContents()).toEqual(["Khmer voices", "Music + FX · none", "Original · muted"]);
    expect(await page.locator(".app-error").textContent()).toBe(
      "The Combine settings kept for Sample Film A could not be read, so they were reset. Check the mix before you render.",
    );
    await page.locator(".header .tab", { hasText: "Combine" }).waitFor();
    expect(await page.evaluate((key) => localStorage.getItem(key), `combine:${libraryDir}/Sample Film A`)).toBeNull();
    // Opened again after a restart, the film's Combine has nothing to say.
    await page.reload();
    await toCombine(page);
    await expect.poll(() => status(page).textContent()).toBe("Ready to export");
    expect(await page.locator(".app-error").count()).toBe(0);
  });
});

describe("editing the mix", () => {
  it("makes one undo step of each click and of a run of typing, from the header and the keys", async () => {
    const page = await open("?combine");
    const later = page.getByRole("button", { name: "Later by 40 milliseconds" });
    await later.click();
    await later.click();
    expect(await offsetField(page).inputValue()).toBe("80");
    await offsetField(page).fill("12.6");
    expect(await offsetField(page).inputValue()).toBe("13");
    // What the field holds while it is not a number (emptied, or half typed) counts as 0.
    await offsetField(page).fill("");
    expect(await offsetField(page).inputValue()).toBe("0");
    await offsetField(page).fill("250");
    // Ctrl+Z in the number field is the field's own.
    await offsetField(page).press("Control+z");
    expect(await offsetField(page).inputValue()).not.toBe("80");
    await page.getByRole("button", { name: "Undo" }).click();
    expect(await offsetField(page).inputValue()).toBe("80");
    await page.locator(".panel-title").click();
    await page.keyboard.press("Control+z");
    expect(await offsetField(page).inputValue()).toBe("40");
    await page.keyboard.press("Control+Shift+z");
    expect(await offsetField(page).inputValue()).toBe("80");
  });

  it("shows in the offset field the offset the draft holds, typed key by key or pasted whole", async () => {
    const page = await open("?combine");
    const field = offsetField(page);
    const stored = () => page.evaluate((dir) => JSON.parse(localStorage.getItem(`combine:${dir}`) ?? "{}").offsetMs as number | undefined, `${libraryDir}/Sample Film A`);
    await field.fill("120");
    await expect.poll(stored).toBe(120);
    for (const text of ["abc", "1e4", ""]) {
      await field.fill(text);
      expect([text, await field.inputValue()]).toEqual([text, "0"]);
      await expect.poll(stored).toBe(0);
    }
    // Typed key by key, the sign stays while the digits come.
    await field.fill("");
    await field.press("Control+a");
    await field.pressSequentially("-50");
    expect(await field.inputValue()).toBe("-50");
    await expect.poll(stored).toBe(-50);
    await field.press("ArrowUp");
    expect(await field.inputValue()).toBe("-40");
    await expect.poll(stored).toBe(-40);
    // Typed key by key, "1e" is not a number and shows as 0, and the 4 after it makes 4: the
    // field shows what the draft holds at every key.
    await field.press("Control+a");
    await field.pressSequentially("1e4");
    expect(await field.inputValue()).toBe("4");
    await expect.poll(stored).toBe(4);
  });

  it("mutes the original sound for every music source but the original, and keeps the draft across visits", async () => {
    const page = await open("?combine");
    const original = page.locator(".channel", { hasText: "Original" });
    await page.getByRole("radio", { name: /Keep the original sound quietly/ }).check();
    expect(await original.locator(".channel-gain").textContent()).toBe("−18.0 dB");
    expect(await page.locator(".lane-labels > span").nth(2).textContent()).toBe("Original · −18.0 dB");
    await page.getByRole("radio", { name: /^A file/ }).check();
    await expect.poll(() => page.locator(".cb-choice", { hasText: "A file" }).locator(".note").textContent()).toBe("music-and-effects.wav");
    expect(await original.locator(".channel-gain").textContent()).toBe("Muted");
    expect(await page.locator(".lane-labels > span").nth(1).textContent()).toBe("Music + FX");
    await page.locator(".tab", { hasText: "Voice" }).click();
    await page.locator(".tab", { hasText: "Combine" }).click();
    await expect.poll(() => page.locator(".cb-choice", { hasText: "A file" }).locator(".note").textContent()).toBe("music-and-effects.wav");
    // A reload is a new preview world with the same film folder: the stored draft is found again.
    await page.reload();
    await toCombine(page);
    await expect.poll(() => page.locator(".cb-choice", { hasText: "A file" }).locator(".note").textContent()).toBe("music-and-effects.wav");
  });

  it("plays and pauses with the space bar, its meters moving, unless a button has the focus", async () => {
    const page = await open("?combine");
    await page.locator(".panel-title").click();
    const clock = page.locator(".cb-clock");
    await page.keyboard.press(" ");
    await page.getByRole("button", { name: "Pause" }).waitFor();
    const first = await litSegments(page, "Khmer voices");
    await expect.poll(() => clock.getAttribute("aria-label")).not.toBe("00:00:00 / 02:14:08");
    await expect.poll(() => litSegments(page, "Khmer voices")).not.toBe(first);
    await page.keyboard.press(" ");
    await page.getByRole("button", { name: "Play" }).waitFor();
    // The space bar on a focused button presses that button, and leaves the preview alone.
    await page.getByRole("button", { name: "Later by 40 milliseconds" }).focus();
    await page.keyboard.press(" ");
    expect(await offsetField(page).inputValue()).toBe("40");
    expect(await page.getByRole("button", { name: "Play" }).count()).toBe(1);
  });

  it("draws the editor again only when its draft changes, while the clock, the meters and the lanes' playhead follow the film", async () => {
    const page = await open("?combine");
    // The screen has settled: the facts and the levels of the inputs are in, so drawing them is not
    // mistaken for a redraw caused by the film playing.
    await expect.poll(() => status(page).textContent()).toBe("Ready to export");
    for (const lane of ["voice", "original"]) await expect.poll(() => page.locator(`.lane[data-lane="${lane}"] > span`).count()).toBe(160);
    await page.locator(".panel-title").click();
    await page.keyboard.press(" ");
    await page.getByRole("button", { name: "Pause" }).waitFor();
    // React keeps an element's props on the element and puts new ones there each time the
    // component that makes it draws again: the editor makes the preview's box and both panels.
    await page.evaluate(() => {
      const propsOf = (selector: string) => {
        const element = document.querySelector(selector)!;
        const key = Object.keys(element).find((name) => name.startsWith("__reactProps$"))!;
        return (element as unknown as Record<string, unknown>)[key];
      };
      const editor = [".cb-preview", ".cb-inputs", ".cb-mix"];
      const first = editor.map(propsOf);
      const counts = { playhead: 0, clock: 0, clockText: 0 };
      new MutationObserver((changes) => (counts.playhead += changes.length)).observe(document.querySelector(".playhead")!, { attributeFilter: ["style"] });
      new MutationObserver(() => (counts.clock += 1)).observe(document.querySelector(".cb-clock")!, { attributeFilter: ["aria-label"] });
      new MutationObserver(() => (counts.clockText += 1)).observe(document.querySelector(".cb-clock")!, { characterData: true, childList: true, subtree: true });
      (window as unknown as { __seen: unknown }).__seen = { counts, same: () => editor.map((selector, i) => propsOf(selector) === first[i]) };
    });
    type Seen = { counts: { playhead: number; clock: number; clockText: number }; same: () => boolean[] };
    const seen = () => page.evaluate(() => {
      const s = (window as unknown as { __seen: Seen }).__seen;
      return { ...s.counts, same: s.same() };
    });
    const meter = await litSegments(page, "Khmer voices");
    await expect.poll(async () => (await seen()).clock, { timeout: 10_000 }).toBeGreaterThan(1);
    await expect.poll(() => litSegments(page, "Khmer voices")).not.toBe(meter);
    const playing = await seen();
    expect(playing.same).toEqual([true, true, true]);
    // The playhead glides along by itself: its style is set as the film starts, not on every frame.
    const lineAt = () => page.evaluate(() => new DOMMatrix(getComputedStyle(document.querySelector(".playhead")!).transform).m41);
    const at = await lineAt();
    await expect.poll(lineAt).toBeGreaterThan(at);
    expect(playing.playhead).toBeLessThan(10);
    // So do the clock's digits: its label follows the seconds, its text stays as it was drawn.
    expect(playing.clockText).toBe(0);
    // A change of the draft draws the editor again, which the check above would have seen.
    await page.getByRole("button", { name: "Later by 40 milliseconds" }).click();
    expect((await seen()).same).toEqual([false, false, false]);
  });

  it("turns Undo and Redo off while an export runs, and the keys take nothing back behind it", async () => {
    // Each part of the render takes a minute, so it still runs whatever the machine's speed.
    const page = await open("?combine&jobtick=60000");
    await page.getByRole("button", { name: "Later by 40 milliseconds" }).click();
    expect(await offsetField(page).inputValue()).toBe("40");
    const undo = page.getByRole("button", { name: "Undo" });
    expect(await undo.isDisabled()).toBe(false);
    await expect.poll(() => status(page).textContent()).toBe("Ready to export");
    await strip(page).getByRole("button", { name: "Export" }).click();
    await expect.poll(() => page.locator(".cb-card h2").textContent()).toBe("Exporting");
    expect(await undo.isDisabled()).toBe(true);
    await page.locator(".panel-title").click();
    await page.keyboard.press("Control+z");
    expect(await offsetField(page).inputValue()).toBe("40");
    expect(await undo.isDisabled()).toBe(true);
  });

  it("makes one undo step of a slider drag, and one of each arrow key on it", async () => {
    const page = await open("?combine");
    const slider = page.getByRole("slider", { name: "Khmer voices" });
    const gain = page.locator(".channel", { hasText: "Khmer voices" }).locator(".channel-gain");
    await slider.focus();
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    expect(await gain.textContent()).toBe("+1.0 dB");
    const box = (await slider.boundingBox())!;
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + 4, y);
    await page.mouse.down();
    for (const part of [0.2, 0.4, 0.6]) await page.mouse.move(box.x + box.width * part, y);
    await page.mouse.up();
    expect(await gain.textContent()).not.toBe("+1.0 dB");
    const undo = page.getByRole("button", { name: "Undo" });
    await undo.click();
    expect(await gain.textContent()).toBe("+1.0 dB");
    await undo.click();
    expect(await gain.textContent()).toBe("+0.5 dB");
    await undo.click();
    expect(await gain.textContent()).toBe("0.0 dB");
    expect(await undo.isDisabled()).toBe(true);
  });

  it("seeks with the playhead's keys", async () => {
    const page = await open("?combine");
    const playhead = page.getByRole("slider", { name: "Playhead" });
    await playhead.focus();
    await page.keyboard.press("Shift+ArrowRight");
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => playhead.getAttribute("aria-valuenow")).toBe("11");
    expect(await page.getByRole("timer").getAttribute("aria-label")).toBe("00:00:11 / 02:14:08");
    // The digits shown: each column stands moved up by as many digits as it shows.
    const shown = await page.locator(".cb-digit").evaluateAll((windows) =>
      windows.map((box) => Math.abs(Math.round(-new DOMMatrix(getComputedStyle(box.firstElementChild!).transform).m42 / box.getBoundingClientRect().height))),
    );
    expect(shown).toEqual([0, 0, 0, 0, 1, 1]);
    await page.keyboard.press("ArrowLeft");
    await expect.poll(() => playhead.getAttribute("aria-valuenow")).toBe("10");
  });

  it("shows the playhead's time as text in a web view without Web Animations", async () => {
    const page = await open("?combine");
    // The screen is drawn afresh after the animations are taken away.
    await page.evaluate(() => Reflect.deleteProperty(Element.prototype, "animate"));
    await page.getByRole("button", { name: "Home" }).click();
    await page.locator(".tab", { hasText: "Combine" }).click();
    const playhead = page.getByRole("slider", { name: "Playhead" });
    const clock = page.getByRole("timer");
    expect(await clock.innerText()).toBe("00:00:00 / 02:14:08");
    await playhead.focus();
    await page.keyboard.press("Shift+ArrowRight");
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => clock.innerText()).toBe("00:00:11 / 02:14:08");
    expect(await clock.getAttribute("aria-label")).toBe("00:00:11 / 02:14:08");
  });
});

describe("over the shell's bridge", () => {
  const dir = "/lib/Film A";
  const file = (name: string, tool: string) => ({ name, size_bytes: 1, record: { tool, made_at: 1, settings: null, inputs: {} }, stale_inputs: [] });
  const facts = { duration_s: 30, size_bytes: 1000, container: "mov", width: 1920, height: 1080, video_codec: "prores", fps: 25, audio_codec: "aac", audio_channels: 2, audio_sample_rate: 48000 };
  const film = {
    dir,
    version: 1,
    title: "Film A",
    stem: "film-a",
    source: "film-a.mov",
    facts,
    created_at: 1,
    files: [file("film-a.mov", "imported"), file("film-a.km.srt", "translate"), file("film-a.km.wav", "voice")],
    chain: null,
  };
  const bridge: FakeBridgeConfig = {
    answers: {
      list_films: [film],
      list_jobs: [],
      addon_status: { dir: "/addon", installed: false },
      combine_inputs: { video: facts, voice: { ...facts, video_codec: null }, music: null, subs: { cues: 3, speakers: 1 }, can_burn: true },
      combine_levels: { step_ms: 100, db: [-20, -10, -30] },
      open_transcript: { lines: [{ n: 1, start_ms: 0, end_ms: 5000, speaker: 1, text: "សួស្តី", flags: [], confidence: null, checked: false }], speakers: {}, rules: [], audio: null },
      start_combine: null,
    },
  };

  it("sends the draft with the picture re-encoded for a codec an .mp4 cannot copy, and falls back to sound only", async () => {
    const page = await openPage("", { bridge });
    await page.locator(".film-select-btn").click();
    await page.getByRole("option", { name: /Film A/ }).click();
    await page.locator(".tab", { hasText: "Combine" }).click();
    // The fake asset address serves nothing, so the video element fails and the preview goes on with sound.
    await page.getByText("This video's format cannot play here, so the preview is sound only.", { exact: false }).waitFor();
    expect(await page.locator(".frame-subs").textContent()).toBe("សួស្តី");
    expect(await page.getByText("The picture is prores, which an .mp4 cannot hold as it is, so it is re-encoded.").count()).toBe(1);
    await page.locator(".strip").getByRole("button", { name: "Export" }).click();
    await expect.poll(async () => (await calls(page)).filter((call) => call.name === "start_combine").length).toBe(1);
    const sent = (await calls(page)).find((call) => call.name === "start_combine")!.args.settings as Record<string, unknown>;
    expect(Object.keys(sent)).toEqual(["video", "voice", "music", "split_music", "mix", "lufs", "offset_ms", "picture", "tracks", "subs", "sample_from", "out"]);
    expect(sent).toMatchObject({
      video: `${dir}/film-a.mov`,
      voice: `${dir}/film-a.km.wav`,
      picture: "reencode",
      subs: { track: `${dir}/film-a.km.srt` },
      sample_from: null,
      out: `${dir}/film-a.km.mp4`,
    });
    const asked = (await calls(page)).filter((call) => call.name === "combine_levels").map((call) => call.args.path);
    expect(asked.sort()).toEqual([`${dir}/film-a.km.wav`, `${dir}/film-a.mov`]);
  });

  it("refuses a chosen voice track or music the back end finds no sound in, and keeps Sample and Export off meanwhile", async () => {
    const page = await openPage("", { bridge });
    // The back end reads no sound in notes.jpg or still.jpg; every other file is read as sound.
    await answerInPage(page, "combine_inputs", (args) => {
      const paths = args.paths as Record<string, string | null>;
      const video = { duration_s: 30, size_bytes: 1000, container: "mov", width: 1920, height: 1080, video_codec: "prores", fps: 25, audio_codec: "aac", audio_channels: 2, audio_sample_rate: 48000 };
      const sound = (path: string | null) => (path === null || /(notes|still)\.jpg$/.test(path) ? null : { ...video, video_codec: null, width: null, height: null });
      return { video, voice: sound(paths.voice), music: sound(paths.music), subs: { cues: 3, speakers: 1 }, can_burn: true };
    });
    const choose = (path: string) => answerInPage(page, "plugin:dialog|open", new Function(`return () => ${JSON.stringify(path)};`)() as () => unknown);
    await page.locator(".film-select-btn").click();
    await page.getByRole("option", { name: /Film A/ }).click();
    await page.locator(".tab", { hasText: "Combine" }).click();
    await expect.poll(() => status(page).textContent()).toBe("Ready to export");
    const sample = strip(page).getByRole("button", { name: "Render a 2-minute sample" });
    const exportButton = strip(page).getByRole("button", { name: "Export" });
    const voiceSlot = slotNamed(page, "Khmer voice track");

    await choose("/in/notes.jpg");
    await voiceSlot.getByRole("button", { name: "Change" }).click();
    await expect.poll(() => voiceSlot.locator(".note").textContent()).toBe("Could not read this file.");
    expect(await status(page).textContent()).toBe("Needs a Khmer voice track");
    expect([await sample.isDisabled(), await exportButton.isDisabled()]).toEqual([true, true]);
    await page.getByRole("button", { name: "Undo" }).click();
    await expect.poll(() => status(page).textContent()).toBe("Ready to export");

    await choose("/in/still.jpg");
    await page.getByRole("radio", { name: /^A file/ }).check();
    const fileChoice = page.locator(".cb-choice", { hasText: "A file" });
    await expect.poll(() => fileChoice.locator(".note").textContent()).toBe("still.jpg · Could not read this file.");
    expect(await status(page).textContent()).toBe("Could not read the music file");
    expect([await sample.isDisabled(), await exportButton.isDisabled()]).toEqual([true, true]);
    expect(await exportButton.getAttribute("title")).toBe("Choose another music file, or another source under Music + FX");

    // A music file with sound in its place is used.
    await choose("/in/music.wav");
    await fileChoice.getByRole("button", { name: "Change" }).click();
    await expect.poll(() => status(page).textContent()).toBe("Ready to export");
    expect(await fileChoice.locator(".note").textContent()).toBe("music.wav");
    expect(await exportButton.isDisabled()).toBe(false);
  });

  it("wraps a long failure inside its red box", async () => {
    // A failure as ffmpeg words it: a filter graph of some 500 characters without a space.
    const graph =
      "[2:a:0]aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo,volume=-6dB[music];[1:a:0]aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo,volume=0dB,apad[voice];[voice]asplit=2[v][key];[music][key]sidechaincompress=threshold=0.03:ratio=8:attack=20:release=400[ducked];[v][ducked]amix=inputs=2:normalize=0:duration=first[mix];[mix]loudnorm=I=-16:TP=-1.5:LRA=20:print_format=json,aresample=48000,aformat=channel_layouts=stereo[out]";
    const failed = {
      id: "combine-0000000000ab",
      tool: "combine",
      dir,
      inputs: [],
      output: null,
      settings: { sample_from: null },
      state: "failed",
      parts_done: 0,
      parts_total: 2,
      note: "",
      part_fraction: 0,
      problems: 0,
      error: `ffmpeg failed: Stream specifier ':a:0' in filtergraph description ${graph} matches no streams.`,
      log: [],
      created_at: 1,
      updated_at: 2,
    };
    const page = await openPage("", { bridge });
    await toCombine(page, /Film A/);
    await emit(page, "job://progress", failed);
    await expect.poll(() => page.locator("main").innerText()).toContain("The render stopped");
    const box = page.locator(".cb-fail");
    const overflow = await box.evaluate((el) => {
      const edge = el.getBoundingClientRect().right;
      const card = el.closest(".cb-card")!.getBoundingClientRect().right;
      // Text that runs out of a line sticks out of its paragraph's box, which stays the box's width.
      const texts = [...el.querySelectorAll("p")].map((p) => p.scrollWidth - p.clientWidth);
      return { text: Math.max(...texts), box: el.scrollWidth - el.clientWidth, card: edge - card };
    });
    expect(overflow.text).toBeLessThanOrEqual(0);
    expect(overflow.box).toBeLessThanOrEqual(0);
    expect(overflow.card).toBeLessThanOrEqual(0);
  });

  it("drops a late subtitle answer of a film that is no longer current", async () => {
    const second = { ...film, dir: "/lib/Film B", title: "Film B", stem: "film-b", source: "film-b.mov", files: film.files.map((f) => ({ ...f, name: f.name.replace("film-a", "film-b") })) };
    const page = await openPage("", { bridge: { ...bridge, answers: { ...bridge.answers, list_films: [film, second] } } });
    await answerInPage(page, "open_transcript", (args) => {
      const late = String(args.path).includes("Film A");
      const line = (text: string) => ({ lines: [{ n: 1, start_ms: 0, end_ms: 5000, speaker: 1, text, flags: [], confidence: null, checked: false }], speakers: {}, rules: [], audio: null });
      const w = window as unknown as { __releaseA?: () => void; __answeredA?: boolean };
      if (!late) return line("B-line");
      return new Promise((done) => {
        w.__releaseA = () => {
          done(line("A-line"));
          setTimeout(() => (w.__answeredA = true), 0);
        };
      });
    });
    await toCombine(page, /Film A/);
    await expect.poll(() => page.evaluate(() => typeof (window as unknown as { __releaseA?: unknown }).__releaseA)).toBe("function");
    await page.locator(".film-select-btn").click();
    await page.getByRole("option", { name: /Film B/ }).click();
    await expect.poll(() => page.locator(".frame-subs").textContent()).toBe("B-line");
    await page.evaluate(() => (window as unknown as { __releaseA: () => void }).__releaseA());
    await expect.poll(() => page.evaluate(() => (window as unknown as { __answeredA?: boolean }).__answeredA === true)).toBe(true);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect(await page.locator(".frame-subs").textContent()).toBe("B-line");
  });
});
