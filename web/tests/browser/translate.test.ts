// The Translate screen and its line editor in a real browser, over the preview back end.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { builtPages } from "./pages";
import { answerInPage, calls, emit, keepScreenshot } from "./support";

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
/** Scrolls the list to cue n (only the rows in view are drawn) and waits for its row. */
async function showRow(page: Page, n: number) {
  await page.locator(".tr-scroll").evaluate((el, at) => el.scrollTo({ top: (at - 3) * 49, behavior: "instant" }), n);
  await row(page, n).waitFor();
}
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

describe("a screen opened before its file exists", () => {
  it("takes up the transcript when the transcription running beside it ends", async () => {
    // The transcription of Sample Film A runs for about 6 s; the screen is opened while it does.
    const page = await open("?job=running&jobtick=200&gkey");
    await page.getByText("Drop a speaker-labelled .srt").waitFor();
    await page.locator(".ready-card").getByText("Ready to translate").waitFor({ timeout: 15_000 });
    await page.locator(".strip .port", { hasText: "sample-film-a.en.srt" }).waitFor();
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
    // The row before the batch in flight belongs to a finished batch.
    expect(await row(page, firstPending - 1).locator(".tr-km").textContent()).not.toBe("");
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
    await showRow(page, 43);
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
    for (const n of ticked) {
      await showRow(page, n);
      expect(await row(page, n).locator(".tr-km").textContent()).toContain(proposal[n]);
    }
    // One undo takes every taken proposal back.
    await page.keyboard.press("Control+z");
    for (const n of ticked) {
      await showRow(page, n);
      await expect.poll(() => row(page, n).locator(".tr-km").textContent()).not.toContain(proposal[n]);
    }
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

describe("what the screen sends", () => {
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
      { name: "f.km.srt", size_bytes: 1, record: null, stale_inputs: [] as string[] },
    ],
    chain: null,
  };
  const line = (n: number, text: string) => ({
    n,
    start_ms: n * 3000,
    end_ms: n * 3000 + 2500,
    speaker: 1,
    text,
    source: `Line ${n}`,
    failed: null,
    edited: false,
    stale: false,
  });
  const doc = {
    lines: [line(1, "ក"), line(2, "ខ"), line(3, "គ")],
    source: "/lib/F/f.en.srt",
    stale: [],
    removed: [],
    proposals: {},
    rates: { default: null, speakers: {} },
    base_rate: 8,
    too_long: 1.1,
  };
  const view = { source: "/lib/F/f.en.srt", from: "en", source_cues: 3, has_tags: true, out: "/lib/F/f.km.srt", doc, glossary: {}, engine: "Gemini · gemini-3.8-flash" };
  const settings = { library_dir: "/lib", dont_ask_under_usd: 0.25, translate_engine: "gemini", gemini_model: "gemini-3.8-flash", claude_model: "sonnet", azure_region: "", voice_engine: "azure", rates: {} };
  const quote = { cues: 3, chars: 30, engine: view.engine, estimate: { usd: 0.01, quantity: 0.00003, rate: { engine: "gemini", unit: "million_chars", usd: 4.5, listed_on: "2026-11-20" }, under_dont_ask: true } };
  const answers = (fields: Record<string, unknown> = {}) => ({
    list_films: [film],
    list_jobs: [],
    key_statuses: { gemini: true },
    get_settings: settings,
    set_settings: null,
    translate_open: view,
    translate_quote: quote,
    translate_save: null,
    start_translate: null,
    translate_keep: null,
    translate_save_glossary: null,
    ...fields,
  });

  async function openFake(bridge: { answers: Record<string, unknown>; failures?: Record<string, string> }, clock = false): Promise<Page> {
    const page = await openPage("", { bridge, clock });
    await page.locator(".film-select-btn").click();
    await page.getByRole("option", { name: /Film F/ }).click();
    await page.locator(".tab", { hasText: "Translate" }).click();
    await row(page, 2).waitFor();
    return page;
  }
  const order = async (page: Page) => (await calls(page)).map((c) => c.name);

  async function editInPlace(page: Page, n: number, text: string) {
    await row(page, n).locator(".tr-km").dblclick();
    await page.getByLabel(`Khmer of cue ${n}`).fill(text);
    await page.getByLabel(`Khmer of cue ${n}`).press("Enter");
  }

  it("writes a line typed just before a run, the changed line alone, before the run starts", async () => {
    const page = await openFake({ answers: answers() });
    await editInPlace(page, 2, "ឃ");
    await page.locator(".strip").getByRole("button", { name: "Run again" }).click();
    await expect.poll(async () => (await order(page)).includes("start_translate")).toBe(true);
    const names = await order(page);
    expect(names.indexOf("translate_save")).toBeGreaterThan(-1);
    expect(names.indexOf("translate_save")).toBeLessThan(names.indexOf("start_translate"));
    expect((await sent(page, "translate_save"))[0].edits).toEqual([{ n: 2, text: "ឃ", edited: true }]);
    expect((await sent(page, "start_translate"))[0].plan).toEqual({
      dir: "/lib/F",
      kind: "translate",
      only: null,
      from: "en",
      register: "spoken",
      fit_length: true,
      whole_scene: true,
      confirmed_usd: null,
    });
  });

  // Every run that reads the Khmer file, each started just after an edit (the fake's answers wait on
  // timers, so its clock is not stopped here, as with "Run again" above).
  it.each([
    ["retranslating the cue in the panel", "start_translate", async (page: Page) => {
      await row(page, 1).locator(".tr-n").click();
      await page.getByRole("button", { name: "Retranslate this cue" }).click();
    }],
    ["retranslating a selection", "start_translate", async (page: Page) => {
      await row(page, 1).locator(".tr-n").click();
      await row(page, 3).locator(".tr-n").click({ modifiers: ["Control"] });
      await page.getByRole("button", { name: "Translate 2 cues again" }).click();
    }],
    ["asking for shorter lines", "start_translate", async (page: Page) => {
      await page.getByRole("button", { name: "Preview shorter lines (1)" }).click();
    }],
    ["asking for a shorter and a closer line", "translate_alternatives", async (page: Page) => {
      await row(page, 3).locator(".tr-n").click();
      await page.getByRole("button", { name: "Ask for a shorter and a closer line" }).click();
    }],
  ])("writes the pending line before %s", async (_, command, start) => {
    const long = "គ".repeat(60);
    const withLong = { ...view, doc: { ...doc, lines: [line(1, "ក"), line(2, "ខ"), line(3, long)] } };
    const page = await openFake({ answers: answers({ translate_open: withLong, translate_alternatives: { shorter: "គ", closer: "គគ" } }) });
    await editInPlace(page, 2, "ឃ");
    await start(page);
    await expect.poll(async () => (await order(page)).includes(command)).toBe(true);
    const names = await order(page);
    expect(names.indexOf("translate_save")).toBeGreaterThan(-1);
    expect(names.indexOf("translate_save")).toBeLessThan(names.indexOf(command));
    expect(((await sent(page, "translate_save"))[0].edits as { n: number; text: string }[]).find((edit) => edit.n === 2)).toMatchObject({ text: "ឃ" });
  });

  it("shows a translation it cannot open in its place, alone, and reads the film list again", async () => {
    const page = await openPage("", { bridge: { answers: answers(), failures: { translate_open: "No such file or directory (os error 2)" } } });
    await page.locator(".film-select-btn").click();
    await page.getByRole("option", { name: /Film F/ }).click();
    const listed = (await order(page)).filter((n) => n === "list_films").length;
    await page.locator(".tab", { hasText: "Translate" }).click();
    const failed = page.locator(".work .load-failed");
    await expect.poll(() => failed.locator(".field-error").textContent()).toBe("Could not open the translation. No such file or directory (os error 2)");
    await expect.poll(async () => (await order(page)).filter((n) => n === "list_films").length).toBeGreaterThan(listed);
    expect(await page.locator(".work").textContent()).not.toContain("Opening");
    expect(await page.locator(".app-error").count()).toBe(0);
    const opened = (await order(page)).filter((n) => n === "translate_open").length;
    await failed.getByRole("button", { name: "Try again" }).click();
    await expect.poll(async () => (await order(page)).filter((n) => n === "translate_open").length).toBe(opened + 1);
  });

  it("starts nothing when the pending line cannot be written", async () => {
    const page = await openFake({ answers: answers(), failures: { translate_save: "The disk is full." } });
    await editInPlace(page, 2, "ឃ");
    await page.locator(".strip").getByRole("button", { name: "Run again" }).click();
    await page.getByText("Could not save the translation. The disk is full.").waitFor();
    expect(await order(page)).not.toContain("start_translate");
  });

  it("writes a line typed just before leaving the screen", async () => {
    const page = await openFake({ answers: answers() }, true);
    // With the clock stopped the save's wait never ends: only leaving can write the change.
    await page.clock.pauseAt(Date.now() + 60_000);
    await editInPlace(page, 3, "ង");
    await page.getByRole("button", { name: "Home" }).dispatchEvent("click");
    await expect.poll(async () => (await sent(page, "translate_save")).length).toBe(1);
    expect(((await sent(page, "translate_save"))[0].edits as { n: number; text: string }[]).find((edit) => edit.n === 3)?.text).toBe("ង");
  });

  it("switches the engine only once the settings are written, after the pending line", async () => {
    const page = await openFake({ answers: answers() });
    await editInPlace(page, 1, "ច");
    await page.getByRole("button", { name: "Claude · subscription" }).click();
    await expect.poll(async () => (await order(page)).filter((n) => n === "translate_open").length).toBe(2);
    const names = await order(page);
    expect(names.indexOf("translate_save")).toBeLessThan(names.indexOf("set_settings"));
    expect(names.indexOf("set_settings")).toBeLessThan(names.lastIndexOf("translate_open"));
    expect((await sent(page, "set_settings"))[0].settings).toMatchObject({ translate_engine: "claude" });
    await expect.poll(() => page.getByRole("button", { name: "Claude · subscription" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("keeps the engine and says why when the settings cannot be written", async () => {
    const page = await openFake({ answers: answers(), failures: { set_settings: "The settings file could not be written." } });
    await page.getByRole("button", { name: "Claude · subscription" }).click();
    await page.getByText("The settings file could not be written.").waitFor();
    expect(await page.getByRole("button", { name: "Gemini · key" }).getAttribute("aria-pressed")).toBe("true");
    expect((await order(page)).filter((n) => n === "translate_open")).toHaveLength(1);
  });

  it("updates a file whose source changed in no cue at once, with no quote", async () => {
    const staleFilm = { ...film, files: [film.files[0], { ...film.files[1], stale_inputs: ["f.en.srt"] }] };
    const page = await openFake({ answers: answers({ list_films: [staleFilm] }) });
    const banner = page.locator(".stale-banner");
    await expect.poll(() => banner.innerText()).toContain("f.en.srt changed after this translation was made: no cue's text, time or speaker changed.");
    const quotes = (await sent(page, "translate_quote")).length;
    await banner.getByRole("button", { name: "Update the file" }).click();
    await expect.poll(async () => (await sent(page, "start_translate")).length).toBe(1);
    expect((await sent(page, "start_translate"))[0].plan).toMatchObject({ only: [], confirmed_usd: null });
    expect((await sent(page, "translate_quote")).length).toBe(quotes);
  });

  it("saves the glossary once after a burst of typing", async () => {
    const page = await openFake({ answers: answers() });
    const glossary = page.locator(".glossary");
    await glossary.getByRole("button", { name: "Add term" }).click();
    await glossary.getByLabel("Term").first().pressSequentially("Dara");
    await glossary.getByLabel("Khmer for Dara").pressSequentially("ដារា");
    await glossary.getByRole("button", { name: "Add term" }).click();
    await glossary.getByLabel("Term").nth(1).fill("Sok");
    await glossary.getByLabel("Khmer for Sok").fill("  ");
    await expect.poll(async () => (await sent(page, "translate_save_glossary")).length).toBe(1);
    expect((await sent(page, "translate_save_glossary"))[0]).toEqual({ dir: "/lib/F", glossary: { Dara: "ដារា" } });
  });

  // A shorter-lines run of the film, which locks the list while leaving it shown.
  const lockingJob = {
    id: "translate-abc",
    tool: "translate",
    dir: "/lib/F",
    inputs: [],
    output: null,
    settings: { task: "shorter" },
    state: "running",
    parts_done: 0,
    parts_total: 2,
    note: "",
    part_fraction: 0,
    problems: 0,
    error: null,
    log: [],
    created_at: 1,
    updated_at: 2,
  };

  it("ends an edit in place without keeping it when a job locks the list", async () => {
    const page = await openFake({ answers: answers() });
    await row(page, 2).locator(".tr-km").dblclick();
    await page.getByLabel("Khmer of cue 2").fill("ឆ");
    await emit(page, "job://progress", lockingJob);
    await page.getByLabel("Khmer of cue 2").waitFor({ state: "detached" });
    await expect.poll(() => status(page).textContent()).toBe("Finding shorter lines · 0%");
    expect(await row(page, 2).locator(".tr-km").textContent()).toBe("ខ");
    expect(await row(page, 2).locator(".tr-km").getAttribute("title")).toBe("Editing waits for the running translation");
    expect(await sent(page, "translate_save")).toEqual([]);
  });

  it("turns Undo and Redo off while a job locks the list, and writes nothing behind it", async () => {
    const page = await openFake({ answers: answers() });
    await editInPlace(page, 2, "ឃ");
    await expect.poll(() => page.locator(".port").nth(1).innerText()).toContain("✓ Saved");
    const undo = page.getByRole("button", { name: "Undo" });
    expect(await undo.isDisabled()).toBe(false);
    const saves = (await sent(page, "translate_save")).length;
    // A shorter-lines run locks the list while leaving it shown.
    const job = { ...lockingJob, state: "running" };
    await emit(page, "job://progress", job);
    await page.locator(".tr-hint", { hasText: "Editing waits for the running job" }).waitFor();
    expect(await undo.isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Redo" }).isDisabled()).toBe(true);
    // The keys do nothing either: the line stays as the list shows it, and nothing is written.
    await page.locator(".tr-list").focus();
    await page.keyboard.press("Control+z");
    expect(await row(page, 2).locator(".tr-km").textContent()).toBe("ឃ (edited by you)");
    expect(await page.locator(".port").nth(1).innerText()).toContain("✓ Saved");
    // Once the run ends, the edit can be taken back again.
    await emit(page, "job://progress", { ...job, state: "failed", updated_at: 3, error: "Stopped." });
    await expect.poll(() => undo.isDisabled()).toBe(false);
    await page.keyboard.press("Control+z");
    await expect.poll(() => row(page, 2).locator(".tr-km").textContent()).toBe("ខ");
    await expect.poll(async () => (await sent(page, "translate_save")).length).toBe(saves + 1);
  });

  it("keeps a term spelled like an object's property when another term is edited", async () => {
    // The glossary is read from the answer's text, as the bridge hands it over.
    const page = await openPage("", { bridge: { answers: answers() } });
    await answerInPage(page, "translate_open", () => JSON.parse(String((window as unknown as { openText: string }).openText)));
    await page.evaluate((text) => ((window as unknown as { openText: string }).openText = text), JSON.stringify({ ...view, glossary: {} }).replace('"glossary":{}', '"glossary":{"__proto__":"x","Mara":"ម៉ារ៉ា"}'));
    await page.locator(".film-select-btn").click();
    await page.getByRole("option", { name: /Film F/ }).click();
    await page.locator(".tab", { hasText: "Translate" }).click();
    const glossary = page.locator(".glossary");
    await glossary.getByLabel("Khmer for __proto__").waitFor();
    expect(await glossary.getByLabel("Khmer for __proto__").inputValue()).toBe("x");
    await glossary.getByLabel("Khmer for Mara").fill("ម៉ារ៉ា២");
    await expect.poll(async () => (await sent(page, "translate_save_glossary")).length).toBe(1);
    const saved = await page.evaluate(() => {
      const fake = (window as unknown as { __fake: { calls: { name: string; args: { glossary: unknown } }[] } }).__fake;
      return JSON.stringify(fake.calls.find((c) => c.name === "translate_save_glossary")!.args.glossary);
    });
    expect(saved).toBe('{"__proto__":"x","Mara":"ម៉ារ៉ា២"}');
  });

  it("keeps a glossary field's typing, its focus and its caret as a run ends and the translation is read again", async () => {
    // A back end with a glossary file of 5,000 terms: a save writes it, and a read answers it as
    // it was when the read was asked for, once the test lets the answer go.
    const terms: Record<string, string> = { Mara: "ម៉ារ៉ា" };
    for (let i = 1; i < 5000; i++) terms[`Name ${i}`] = `ឈ្មោះ${i}`;
    const page = await openPage("", { bridge: { answers: answers() } });
    await page.evaluate(
      ([base, glossary]) => {
        const w = window as unknown as { file: Record<string, string>; base: unknown; holdReads: boolean; letReadsGo: () => void; readsHeld: number };
        w.file = glossary;
        w.base = base;
        w.holdReads = false;
        w.readsHeld = 0;
        w.letReadsGo = () => undefined;
      },
      [view, terms] as const,
    );
    await answerInPage(page, "translate_save_glossary", (args) => {
      (window as unknown as { file: unknown }).file = JSON.parse(JSON.stringify(args.glossary));
      return null;
    });
    await answerInPage(page, "translate_open", () => {
      const w = window as unknown as { file: Record<string, string>; base: object; holdReads: boolean; letReadsGo: () => void; readsHeld: number };
      const answer = { ...w.base, glossary: JSON.parse(JSON.stringify(w.file)) };
      if (!w.holdReads) return answer;
      w.readsHeld += 1;
      return new Promise((done) => {
        const before = w.letReadsGo;
        w.letReadsGo = () => (before(), done(answer));
      });
    });
    await page.locator(".film-select-btn").click();
    await page.getByRole("option", { name: /Film F/ }).click();
    await page.locator(".tab", { hasText: "Translate" }).click();
    await row(page, 2).waitFor();
    const field = page.locator(".glossary").getByLabel("Khmer for Mara");
    await field.focus();
    await page.keyboard.press("End");
    await page.keyboard.type("ក");

    const running = { ...lockingJob, settings: { task: "translate" }, state: "running" };
    await emit(page, "job://progress", running);
    await page.locator(".tr-hint", { hasText: "Editing waits for the running job" }).waitFor();
    // The run ends: the page writes what is typed, then reads the translation again; the read is
    // held, a key is typed meanwhile and written before the read answers.
    await page.evaluate(() => ((window as unknown as { holdReads: boolean }).holdReads = true));
    await emit(page, "job://progress", { ...running, state: "done", parts_done: 2, updated_at: 5 });
    await expect.poll(() => page.evaluate(() => (window as unknown as { readsHeld: number }).readsHeld)).toBe(1);
    await page.keyboard.type("ខ");
    await expect.poll(() => page.evaluate(() => (window as unknown as { file: Record<string, string> }).file.Mara)).toBe("ម៉ារ៉ាកខ");
    // The answer is taken up before the next key is handled.
    await page.evaluate(() => (window as unknown as { letReadsGo: () => void }).letReadsGo());
    await page.keyboard.type("គ");
    await page.locator(".tr-hint", { hasText: "Double-click a Khmer line to edit it" }).waitFor();

    expect(await field.inputValue()).toBe("ម៉ារ៉ាកខគ");
    expect(await field.evaluate((el) => el === document.activeElement && (el as HTMLInputElement).selectionStart === (el as HTMLInputElement).value.length)).toBe(true);
    await expect.poll(() => page.evaluate(() => (window as unknown as { file: Record<string, string> }).file.Mara)).toBe("ម៉ារ៉ាកខគ");
    expect(await page.evaluate(() => Object.keys((window as unknown as { file: object }).file).length)).toBe(5000);
  });

  it("sets the don't-ask limit to 1 before a confirmed run starts", async () => {
    const dear = { ...quote, estimate: { ...quote.estimate, usd: 0.004, under_dont_ask: false } };
    const page = await openFake({ answers: answers({ translate_quote: dear }) });
    await page.locator(".strip").getByRole("button", { name: "Run again" }).click();
    const sheet = page.getByRole("dialog", { name: "Translate the whole file again?" });
    await sheet.waitFor();
    expect(await sheet.innerText()).toContain("≈ $0.01 or less");
    await sheet.getByLabel("Don't ask again for runs under $1").check();
    await sheet.getByRole("button", { name: "Translate again" }).click();
    await expect.poll(async () => (await sent(page, "start_translate")).length).toBe(1);
    const names = await order(page);
    expect(names.indexOf("set_settings")).toBeLessThan(names.indexOf("start_translate"));
    expect((await sent(page, "set_settings"))[0].settings).toMatchObject({ dont_ask_under_usd: 1 });
    expect((await sent(page, "start_translate"))[0].plan).toMatchObject({ confirmed_usd: 0.004 });
  });

  it("drops a progress answer that arrives after a newer one", async () => {
    const page = await openPage("", { bridge: { answers: answers({ translate_open: { ...view, doc: null } }) } });
    await page.locator(".film-select-btn").click();
    await page.getByRole("option", { name: /Film F/ }).click();
    await page.locator(".tab", { hasText: "Translate" }).click();
    await page.locator(".ready-card").waitFor();
    // The first call is answered only when the test lets it go, with an older text.
    await answerInPage(page, "translate_progress", () => {
      const w = window as unknown as { asked?: number; letGo?: () => void };
      w.asked = (w.asked ?? 0) + 1;
      const answer = (text: string) => ({
        lines: [{ n: 1, start_ms: 0, end_ms: 2500, speaker: 1, text, source: "Hello", failed: null, edited: false, stale: false }],
        source: null,
        stale: [],
        removed: [],
        proposals: {},
        rates: { default: null, speakers: {} },
        base_rate: 8,
        too_long: 1.1,
        working: [],
      });
      if (w.asked === 1) return new Promise((done) => (w.letGo = () => done(answer("ចាស់"))));
      return answer("ថ្មី");
    });
    const job = (parts_done: number) => ({ ...lockingJob, settings: { task: "translate" }, parts_done, updated_at: 2 + parts_done });
    await emit(page, "job://progress", job(0));
    await expect.poll(() => page.evaluate(() => (window as unknown as { asked?: number }).asked ?? 0)).toBe(1);
    await emit(page, "job://progress", job(1));
    await expect.poll(() => row(page, 1).locator(".tr-km").textContent()).toBe("ថ្មី");
    await page.evaluate(async () => {
      (window as unknown as { letGo: () => void }).letGo();
      await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    });
    expect(await row(page, 1).locator(".tr-km").textContent()).toBe("ថ្មី");
  });
});
