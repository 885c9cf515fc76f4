// The three editors in a real browser, over the preview back end: whatever takes the selection away
// from a field holding a change writes that change to the cue it was typed for, and to no other;
// a run starts only once the pending edits are on disk; a failed save stays pending; the window's
// close, a change of film and leaving the screen write what a field still holds.

import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { libraryDir } from "../../src/preview/sample";
import { builtPages } from "./pages";

const openPage = builtPages();

async function openTool(search: string, tab: string, clock = false): Promise<Page> {
  const page = await openPage(search, { clock });
  await page.locator(".film-select-btn").click();
  await page.getByRole("option", { name: /Sample Film A/ }).click();
  await page.locator(".tab", { hasText: tab }).click();
  await page.locator(".strip").waitFor();
  return page;
}

type Call = { name: string; args: Record<string, unknown> };
/** Every command the page asked of the preview back end, in order. */
const previewCalls = (page: Page): Promise<Call[]> => page.evaluate(() => (window as unknown as { __preview: { calls: Call[] } }).__preview.calls);
const sent = async (page: Page, name: string) => (await previewCalls(page)).filter((c) => c.name === name).map((c) => c.args);
/** Sets a failure in one of the preview's tables, with the error text given, or takes it out when given null. */
const setFailure = (page: Page, table: "failing" | "unwritable", key: string, text: string | null) =>
  page.evaluate(
    ([name, entry, message]) => {
      const failures = (window as unknown as { __preview: Record<string, Record<string, string>> }).__preview[name];
      if (message === null) delete failures[entry];
      else failures[entry] = message;
    },
    [table, key, text] as const,
  );
/** Makes the preview fail a command with the text given, or answer it again when given null. */
const failing = (page: Page, name: string, text: string | null) => setFailure(page, "failing", name, text);
/** Makes every save into a film's folder fail as the disk would, or succeed again when given null. */
const unwritable = (page: Page, folder: string, text: string | null) => setFailure(page, "unwritable", folder, text);
/** Asks the page as the shell does when the window is to close; gives the page's answer. */
const requestClose = (page: Page) =>
  page.evaluate(() => (window as unknown as { __preview: { requestClose: () => Promise<{ saved: boolean } | null> } }).__preview.requestClose());

const typed = "ខ្ញុំវាយថ្មី";

describe("translate", () => {
  const row = (page: Page, n: number) => page.locator(`#tr-${n}`);
  const panel = (page: Page) => page.locator(".cue-panel");
  /** The Khmer of cue n as the last save wrote it. */
  const savedLine = async (page: Page, n: number) => {
    const saves = await sent(page, "translate_save");
    const edits = (saves.at(-1)?.edits ?? []) as { n: number; text: string; edited: boolean }[];
    return edits.find((edit) => edit.n === n);
  };

  async function typeIntoPanel(page: Page, n: number, text: string) {
    await row(page, n).locator(".tr-n").click();
    await panel(page).locator("h2", { hasText: `Cue ${n}` }).waitFor();
    await panel(page).getByLabel("Khmer").fill(text);
  }

  it("keeps a draft typed in the panel on its own cue when another row is clicked", async () => {
    const page = await openTool("?translated&gkey", "Translate");
    await row(page, 5).waitFor();
    const fifth = await row(page, 5).locator(".tr-km").innerText();
    await typeIntoPanel(page, 3, typed);
    await row(page, 5).locator(".tr-n").click();
    await panel(page).locator("h2", { hasText: "Cue 5" }).waitFor();
    await expect.poll(() => row(page, 3).locator(".tr-km").innerText()).toContain(typed);
    expect(await row(page, 5).locator(".tr-km").innerText()).toBe(fifth);
    expect(await panel(page).getByLabel("Khmer").inputValue()).not.toBe(typed);
    await expect.poll(() => savedLine(page, 3)).toEqual({ n: 3, text: typed, edited: true });
    expect((await savedLine(page, 5))?.text).not.toBe(typed);
    expect((await sent(page, "translate_save")).every((save) => (save.edits as { n: number; text: string }[]).find((edit) => edit.n === 5)?.text !== typed)).toBe(true);
  });

  it.each([
    ["a Ctrl-click", (page: Page) => row(page, 5).locator(".tr-n").click({ modifiers: ["Control"] }), "2 cues selected"],
    ["a Shift-click", (page: Page) => row(page, 5).locator(".tr-n").click({ modifiers: ["Shift"] }), "3 cues selected"],
    ["the tick box", (page: Page) => row(page, 5).locator(".tr-check").click(), "2 cues selected"],
  ])("writes the panel's draft before %s adds to the selection", async (_, pick, picked) => {
    const page = await openTool("?translated&gkey", "Translate");
    await row(page, 5).waitFor();
    await typeIntoPanel(page, 3, typed);
    await pick(page);
    await page.locator(".tr-picked").getByText(picked).waitFor();
    await expect.poll(() => row(page, 3).locator(".tr-km").innerText()).toContain(typed);
    await expect.poll(() => savedLine(page, 3)).toEqual({ n: 3, text: typed, edited: true });
  });

  it("keeps a failed save pending and writes it when the screen is left", async () => {
    const page = await openTool("?translated&gkey", "Translate");
    await row(page, 3).waitFor();
    await failing(page, "translate_save", "The disk is full.");
    await row(page, 3).locator(".tr-km").dblclick();
    await page.getByLabel("Khmer of cue 3").fill(typed);
    await page.getByLabel("Khmer of cue 3").press("Enter");
    await expect.poll(() => page.locator(".port").nth(1).innerText()).toContain("Not saved");
    await page.getByText("Could not save the translation. The disk is full.").waitFor();
    await failing(page, "translate_save", null);
    const tries = (await sent(page, "translate_save")).length;
    await page.getByRole("button", { name: "Home" }).click();
    await expect.poll(async () => (await sent(page, "translate_save")).length).toBe(tries + 1);
    expect(await savedLine(page, 3)).toEqual({ n: 3, text: typed, edited: true });
  });
});

describe("voice", () => {
  const clip = (page: Page, n: number) => page.locator(`.tl .clip[aria-label^="Cue ${n},"]`);
  const field = (page: Page) => page.locator(".vsel .vtext");
  const heading = (page: Page, n: number) => page.locator(".vsel h2", { hasText: new RegExp(`^Cue ${n}$`) });

  it.each([
    ["another clip", (page: Page) => clip(page, 3).click()],
    ["a row of the cue list", (page: Page) => page.locator("#vcue-3").click()],
  ])("writes the text typed for a clip's cue when %s is clicked", async (_, pickThird) => {
    const page = await openTool("?voice=done&keys", "Voice");
    await clip(page, 2).click();
    await heading(page, 2).waitFor();
    const third = await page.locator("#vcue-3 .vcue-km").innerText();
    await field(page).fill(typed);
    await pickThird(page);
    await heading(page, 3).waitFor();
    expect(await field(page).inputValue()).toBe(third);
    await expect.poll(() => page.locator("#vcue-2 .vcue-km").innerText()).toBe(typed);
    expect(await page.locator("#vcue-3 .vcue-km").innerText()).toBe(third);
    await expect.poll(async () => (await sent(page, "voice_save")).some((save) => (save.texts as Record<string, string>)["2"] === typed)).toBe(true);
    expect((await sent(page, "voice_save")).every((save) => (save.texts as Record<string, string>)["3"] === undefined)).toBe(true);
  });

  async function typeThenVoiceAll(page: Page) {
    await page.locator("#vcue-2").click();
    await heading(page, 2).waitFor();
    // With the clock stopped the save's wait never ends: only the run's start can write the text.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 60_000);
    await field(page).fill(typed);
    await page.locator(".strip").getByRole("button", { name: /^Voice all / }).click();
  }

  it("writes a text typed just before a run, and only then starts the run", async () => {
    const page = await openTool("?voice=ready&keys", "Voice", true);
    await page.locator(".vcue-list").waitFor();
    await typeThenVoiceAll(page);
    await page.getByRole("dialog", { name: "Voice these lines?" }).getByRole("button", { name: "Start voicing" }).click();
    await expect.poll(async () => (await sent(page, "start_voice")).length).toBe(1);
    const names = (await previewCalls(page)).map((c) => c.name);
    const saved = (await previewCalls(page)).findIndex((c) => c.name === "voice_save" && (c.args.texts as Record<string, string>)["2"] === typed);
    expect(saved).toBeGreaterThan(-1);
    expect(saved).toBeLessThan(names.indexOf("start_voice"));
  });

  it("writes a text typed just before Resume, and only then takes the run up again", async () => {
    const page = await openTool("?voice=paused&keys", "Voice", true);
    await page.locator(".vcue-list").waitFor();
    await page.locator("#vcue-2").click();
    await heading(page, 2).waitFor();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 60_000);
    await field(page).fill(typed);
    await page.locator(".strip").getByRole("button", { name: "Resume" }).click();
    await expect.poll(async () => (await sent(page, "resume_job")).length).toBe(1);
    const calls = await previewCalls(page);
    const saved = calls.findIndex((c) => c.name === "voice_save" && (c.args.texts as Record<string, string>)["2"] === typed);
    expect(saved).toBeGreaterThan(-1);
    expect(saved).toBeLessThan(calls.findIndex((c) => c.name === "resume_job"));
  });

  it("starts nothing and says why when the text can not be written", async () => {
    const page = await openTool("?voice=ready&keys", "Voice", true);
    await page.locator(".vcue-list").waitFor();
    await failing(page, "voice_save", "The disk is full.");
    await typeThenVoiceAll(page);
    await page.getByText("Could not save. The disk is full.").waitFor();
    expect((await previewCalls(page)).map((c) => c.name)).not.toContain("start_voice");
    expect(await page.getByRole("dialog", { name: "Voice these lines?" }).isVisible()).toBe(false);
    // The text is still waiting: once the disk takes it, the next try writes it and goes on.
    await failing(page, "voice_save", null);
    await page.locator(".strip").getByRole("button", { name: /^Voice all / }).click();
    await page.getByRole("dialog", { name: "Voice these lines?" }).waitFor();
    expect((await sent(page, "voice_save")).at(-1)?.texts).toEqual({ "2": typed });
  });
});

describe("transcribe", () => {
  const cue = (page: Page, n: number) => page.locator(`#cue-${n}`);

  it("writes the text typed for a cue when another row is clicked", async () => {
    const page = await openTool("?transcribed", "Transcribe");
    await cue(page, 5).waitFor();
    const fifth = await cue(page, 5).locator(".cue-text").innerText();
    await cue(page, 3).locator(".cue-time").click();
    await page.keyboard.press("e");
    await page.getByLabel("Text of cue 3").fill(typed);
    await cue(page, 5).locator(".cue-time").click();
    await expect.poll(() => cue(page, 5).getAttribute("aria-selected")).toBe("true");
    await expect.poll(() => cue(page, 3).locator(".cue-text").innerText()).toBe(typed);
    expect(await cue(page, 5).locator(".cue-text").innerText()).toBe(fifth);
    await expect.poll(() => transcribeLine(page, 3)).toBe(typed);
    expect(await transcribeLine(page, 5)).toBe(fifth);
  });
});

/** Clicks the element as a pointer would, without waiting for a steady frame, which a stopped clock never paints. */
async function pointAndClick(target: Locator) {
  await target.waitFor();
  const box = await target.boundingBox();
  if (box === null) throw new Error("the element to click is not shown");
  await target.page().mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

const translateLine = async (page: Page, n: number) =>
  ((await sent(page, "translate_save")).at(-1)?.edits as { n: number; text: string }[] | undefined)?.find((edit) => edit.n === n)?.text;
const voiceLine = async (page: Page, n: number) => ((await sent(page, "voice_save")).at(-1)?.texts as Record<string, string> | undefined)?.[String(n)];
const transcribeLine = async (page: Page, n: number) =>
  ((await sent(page, "save_transcript")).at(-1)?.transcript as { lines: { n: number; text: string }[] } | undefined)?.lines.find((line) => line.n === n)?.text;

// Each editor with a change still in its field; the tests stop the autosave's wait after typing, so only
// what they do next can write it.
const editors: [string, string, (page: Page) => Promise<void>, (page: Page) => Promise<string | undefined>, string][] = [
  [
    "translate's cue panel",
    "?translated&gkey",
    async (page) => {
      await page.locator("#tr-3 .tr-n").click();
      await page.locator(".cue-panel").getByLabel("Khmer").fill(typed);
    },
    (page) => translateLine(page, 3),
    "translate_save",
  ],
  [
    "voice's text to speak",
    "?voice=done&keys",
    async (page) => {
      await page.locator(`.tl .clip[aria-label^="Cue 2,"]`).click();
      await page.locator(".vsel .vtext").fill(typed);
    },
    (page) => voiceLine(page, 2),
    "voice_save",
  ],
  [
    "transcribe's cue text",
    "?transcribed",
    async (page) => {
      await page.locator("#cue-3 .cue-time").click();
      await page.keyboard.press("e");
      await page.getByLabel("Text of cue 3").fill(typed);
    },
    (page) => transcribeLine(page, 3),
    "save_transcript",
  ],
];
const tabOf = (search: string) => (search.startsWith("?translated") ? "Translate" : search.startsWith("?voice") ? "Voice" : "Transcribe");

describe("closing the window", () => {
  it.each(editors)("writes the change held in %s before it answers the close", async (_, search, type, line) => {
    const page = await openTool(search, tabOf(search), true);
    await type(page);
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 60_000);
    expect(await line(page)).not.toBe(typed);
    expect(await requestClose(page)).toMatchObject({ saved: true });
    expect(await line(page)).toBe(typed);
  });

  it.each(editors)("answers that %s was not saved when the write fails, and writes it at the next close", async (_, search, type, line, save) => {
    const page = await openTool(search, tabOf(search), true);
    await failing(page, save, "The disk is full.");
    await type(page);
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 60_000);
    expect(await requestClose(page)).toMatchObject({ saved: false });
    await page.getByText("Not saved", { exact: true }).first().waitFor();
    // The user stayed; once the disk takes it, the next close writes the change that still waits.
    await failing(page, save, null);
    expect(await requestClose(page)).toMatchObject({ saved: true });
    expect(await line(page)).toBe(typed);
  });

  it("writes a glossary term typed just before the close", async () => {
    const page = await openTool("?translated&gkey", "Translate", true);
    const glossary = page.locator(".glossary");
    await glossary.getByRole("button", { name: "Add term" }).click();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 60_000);
    await glossary.getByLabel("Term").first().fill("Dara");
    await glossary.getByLabel("Khmer for Dara").fill("ដារា");
    expect(await requestClose(page)).toMatchObject({ saved: true });
    expect((await sent(page, "translate_save_glossary")).at(-1)?.glossary).toMatchObject({ Dara: "ដារា" });
  });

  it("answers at once when nothing waits", async () => {
    const page = await openTool("?translated&gkey", "Translate");
    await page.locator("#tr-3").waitFor();
    expect(await requestClose(page)).toMatchObject({ saved: true });
    expect(await sent(page, "translate_save")).toEqual([]);
  });
});

describe("choosing another film", () => {
  it.each(editors)("writes the change held in %s to the film it was typed for", async (_, search, type, line) => {
    const page = await openTool(search, tabOf(search), true);
    await type(page);
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 60_000);
    await pointAndClick(page.locator(".film-select-btn"));
    await pointAndClick(page.getByRole("option", { name: /Sample Film B/ }));
    await expect.poll(() => line(page)).toBe(typed);
  });
});

describe("leaving the screen", () => {
  it.each(editors)("writes the change held in %s", async (_, search, type, line) => {
    const page = await openTool(search, tabOf(search), true);
    await type(page);
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 60_000);
    await pointAndClick(page.getByRole("button", { name: "Home" }));
    await page.locator(".home").waitFor();
    await expect.poll(() => line(page)).toBe(typed);
  });
});

describe("a film folder that cannot be written for a while", () => {
  const filmA = `${libraryDir}/Sample Film A`;
  const filmB = `${libraryDir}/Sample Film B`;
  const refused = "Operation not permitted (os error 1)";
  const pickFilm = async (page: Page, name: RegExp) => {
    await page.locator(".film-select-btn").click();
    await page.getByRole("option", { name }).click();
  };
  const outPort = (page: Page) => page.locator(".port").nth(1);
  const other = "ខ្សែទីពីរ";

  /** What a failed-save scenario needs of an editor: how to change a cue, and where the change shows and goes. */
  interface Editor {
    search: string;
    tab: string;
    /** The cue the scenarios change first, and another one. */
    cues: [number, number];
    /** Changes cue n's text (the first cue when none is given) and ends the edit, as Enter does. */
    edit: (page: Page, text: string, n?: number) => Promise<void>;
    /** Cue n's text as the screen shows it. */
    shown: (page: Page, n?: number) => Locator;
    /** Cue n's text as the saves into the film's folder left it. */
    savedIn: (page: Page, film: string, n?: number) => Promise<string | undefined>;
    error: string;
  }
  const savesIn = async (page: Page, name: string, film: string) =>
    (await sent(page, name)).filter((save) => String(save.path ?? save.dir) === film || String(save.path).startsWith(`${film}/`));
  const lastSaveIn = async (page: Page, name: string, film: string) => (await savesIn(page, name, film)).at(-1);
  const scenarios: [string, Editor][] = [
    [
      "translate's line",
      {
        search: "?translated&gkey&twin",
        tab: "Translate",
        cues: [3, 5],
        edit: async (page, text, n = 3) => {
          await page.locator(`#tr-${n} .tr-km`).dblclick();
          await page.getByLabel(`Khmer of cue ${n}`).fill(text);
          await page.getByLabel(`Khmer of cue ${n}`).press("Enter");
        },
        shown: (page, n = 3) => page.locator(`#tr-${n} .tr-km`),
        // A save sends only the lines changed since the disk: the last that sent the cue is what the file holds.
        savedIn: async (page, film, n = 3) =>
          (await savesIn(page, "translate_save", film))
            .map((save) => (save.edits as { n: number; text: string }[]).find((edit) => edit.n === n)?.text)
            .filter((text) => text !== undefined)
            .at(-1),
        error: "Could not save the translation.",
      },
    ],
    [
      // The sample film has no voice track yet: the failed save still shows in the output port.
      "voice's text to speak",
      {
        search: "?voice=ready&keys&twin",
        tab: "Voice",
        cues: [2, 3],
        edit: async (page, text, n = 2) => {
          await page.locator(`#vcue-${n}`).click();
          await page.locator(".vsel h2", { hasText: new RegExp(`^Cue ${n}$`) }).waitFor();
          await page.locator(".vsel .vtext").fill(text);
          await page.locator(".vsel .vtext").press("Enter");
        },
        shown: (page, n = 2) => page.locator(`#vcue-${n} .vcue-km`),
        // A save sends only the texts changed since the one before: the last that sent the cue is what the file holds.
        savedIn: async (page, film, n = 2) =>
          (await savesIn(page, "voice_save", film)).map((save) => (save.texts as Record<string, string>)[String(n)]).filter((text) => text !== undefined).at(-1),
        error: "Could not save.",
      },
    ],
    [
      "transcribe's cue text",
      {
        search: "?transcribed&twin",
        tab: "Transcribe",
        cues: [3, 5],
        edit: async (page, text, n = 3) => {
          await page.locator(`#cue-${n} .cue-time`).click();
          await page.keyboard.press("e");
          await page.getByLabel(`Text of cue ${n}`).fill(text);
          await page.getByLabel(`Text of cue ${n}`).press("Enter");
        },
        shown: (page, n = 3) => page.locator(`#cue-${n} .cue-text`),
        savedIn: async (page, film, n = 3) =>
          ((await lastSaveIn(page, "save_transcript", film))?.transcript as { lines: { n: number; text: string }[] } | undefined)?.lines.find((line) => line.n === n)
            ?.text,
        error: "Could not save the transcript.",
      },
    ],
  ];

  it.each(scenarios)(
    "keeps %s whose save failed through an edit in another film, asks at the close, and writes it once the disk is back",
    async (_, editor) => {
      const page = await openTool(editor.search, editor.tab);
      const showing = (film: RegExp) => expect.poll(() => page.locator(".strip").innerText()).toMatch(film);
      await editor.shown(page).waitFor();
      await unwritable(page, filmA, refused);
      await editor.edit(page, typed);
      await page.getByText(`${editor.error} ${refused}`).waitFor();
      await expect.poll(() => outPort(page).innerText()).toContain("Not saved");
      await pickFilm(page, /Sample Film B/);
      await showing(/sample-film-b/);
      await editor.shown(page).waitFor();
      await editor.edit(page, other);
      await expect.poll(() => editor.savedIn(page, filmB)).toBe(other);
      expect(await outPort(page).innerText()).not.toContain("Not saved");
      // The first film's failure is not shown under the second film as if it were its own.
      expect(await page.locator(".app-error").count()).toBe(0);
      expect(await requestClose(page)).toMatchObject({ saved: false });
      // Back on the first film, its cue shows as typed, not as the file still holds it, with its failure.
      await pickFilm(page, /Sample Film A/);
      await showing(/sample-film-a/);
      await expect.poll(() => editor.shown(page).innerText()).toContain(typed);
      await page.getByText(`${editor.error} ${refused}`).waitFor();
      await unwritable(page, filmA, null);
      expect(await requestClose(page)).toMatchObject({ saved: true });
      expect(await editor.savedIn(page, filmA)).toBe(typed);
      // The write landed: the failure leaves the banner.
      await page.locator(".app-error").waitFor({ state: "detached" });
    },
  );

  /** Adds a glossary term while the first film's folder refuses writes, and waits for the failure. */
  async function failGlossaryTerm(page: Page) {
    const glossary = page.locator(".glossary");
    await unwritable(page, filmA, refused);
    await glossary.getByRole("button", { name: "Add term" }).click();
    await glossary.getByLabel("Term").first().fill("Sokha");
    await glossary.getByLabel("Khmer for Sokha").fill("សុខា");
    await page.getByText(`Could not save the glossary. ${refused}`).waitFor();
    return glossary;
  }

  it.each(scenarios)("keeps %s whose save failed through Home and back, shows it as not saved, and writes it with a later edit", async (_, editor) => {
    const page = await openTool(editor.search, editor.tab);
    const [first, second] = editor.cues;
    await editor.shown(page, second).waitFor();
    await unwritable(page, filmA, refused);
    await editor.edit(page, typed, first);
    await page.getByText(`${editor.error} ${refused}`).waitFor();
    await expect.poll(() => outPort(page).innerText()).toContain("Not saved");
    await page.getByRole("button", { name: "Home" }).click();
    await page.locator(".home").waitFor();
    await page.locator(".tab", { hasText: editor.tab }).click();
    // The screen shows the change that waits, not the file as it still is.
    await expect.poll(() => editor.shown(page, first).innerText()).toContain(typed);
    await expect.poll(() => outPort(page).innerText()).toContain("Not saved");
    await unwritable(page, filmA, null);
    await editor.edit(page, other, second);
    await expect.poll(() => editor.savedIn(page, filmA, second)).toBe(other);
    expect(await requestClose(page)).toMatchObject({ saved: true });
    expect(await editor.savedIn(page, filmA, first)).toBe(typed);
    expect(await editor.savedIn(page, filmA, second)).toBe(other);
  });

  it("keeps a glossary term whose write failed through Home and back, and writes it with a later term", async () => {
    const page = await openTool("?translated&gkey", "Translate");
    const glossary = await failGlossaryTerm(page);
    await page.getByRole("button", { name: "Home" }).click();
    await page.locator(".home").waitFor();
    await page.locator(".tab", { hasText: "Translate" }).click();
    await expect.poll(() => glossary.getByLabel("Khmer for Sokha").inputValue()).toBe("សុខា");
    await unwritable(page, filmA, null);
    await glossary.getByRole("button", { name: "Add term" }).click();
    await glossary.getByLabel("Term", { exact: true }).last().fill("Dara");
    await glossary.getByLabel("Khmer for Dara").fill("ដារា");
    await expect.poll(async () => (await sent(page, "translate_save_glossary")).at(-1)?.glossary).toEqual({ Sokha: "សុខា", Dara: "ដារា" });
    expect(await requestClose(page)).toMatchObject({ saved: true });
    expect((await sent(page, "translate_save_glossary")).at(-1)).toEqual({ dir: filmA, glossary: { Sokha: "សុខា", Dara: "ដារា" } });
  });

  it("keeps a glossary term whose write failed waiting, says so, and asks at the close", async () => {
    const page = await openTool("?translated&gkey", "Translate");
    await failGlossaryTerm(page);
    expect(await requestClose(page)).toMatchObject({ saved: false });
    await unwritable(page, filmA, null);
    expect(await requestClose(page)).toMatchObject({ saved: true });
    expect((await sent(page, "translate_save_glossary")).at(-1)).toEqual({ dir: filmA, glossary: { Sokha: "សុខា" } });
  });

  it("keeps a glossary term whose write failed through another film, and shows it on coming back", async () => {
    const page = await openTool("?translated&gkey&twin", "Translate");
    const glossary = await failGlossaryTerm(page);
    await pickFilm(page, /Sample Film B/);
    await expect.poll(() => outPort(page).innerText()).toContain("sample-film-b");
    expect(await glossary.getByLabel("Term").count()).toBe(0);
    await pickFilm(page, /Sample Film A/);
    await expect.poll(() => outPort(page).innerText()).toContain("sample-film-a");
    expect(await glossary.getByLabel("Khmer for Sokha").inputValue()).toBe("សុខា");
    await unwritable(page, filmA, null);
    expect(await requestClose(page)).toMatchObject({ saved: true });
    expect((await sent(page, "translate_save_glossary")).at(-1)).toEqual({ dir: filmA, glossary: { Sokha: "សុខា" } });
  });
});

describe("reopening the voice view while a save is under way", () => {
  it("keeps the text being written, and writes nothing older over it", async () => {
    const page = await openTool("?voice=done&keys&hold=voice_save", "Voice");
    await page.locator("#vcue-2").click();
    await page.locator(".vsel h2", { hasText: /^Cue 2$/ }).waitFor();
    await page.locator(".vsel .vtext").fill(typed);
    await page.locator(".vsel .vtext").press("Enter");
    await expect.poll(async () => (await previewCalls(page)).filter((c) => c.name === "voice_save").length).toBe(1);
    // Another engine reopens the view while the save still waits on the disk.
    await page.getByRole("group", { name: "Speech engine" }).getByRole("button", { name: /^Kiri/ }).click();
    await expect.poll(async () => (await sent(page, "set_settings")).length).toBeGreaterThan(0);
    await page.evaluate(() => (window as unknown as { __previewRelease: (name: string) => void }).__previewRelease("voice_save"));
    await expect.poll(() => page.locator("#vcue-2 .vcue-km").innerText()).toBe(typed);
    await expect.poll(async () => (await sent(page, "voice_open")).length).toBeGreaterThan(1);
    expect(await requestClose(page)).toMatchObject({ saved: true });
    for (const save of await sent(page, "voice_save")) expect((save.texts as Record<string, string>)["2"] ?? typed).toBe(typed);
    expect(await page.locator("#vcue-2 .vcue-km").innerText()).toBe(typed);
  });
});

describe("one Khmer cue file on Translate and Voice", () => {
  const voiceText = "ខ្ញុំនិយាយថ្មី";
  const translateText = "ខ្ញុំបកប្រែថ្មី";
  const tab = (page: Page, name: string) => page.locator(".tab", { hasText: name }).click();
  /** Cue n's text as the last save of either screen that sent it left the file. */
  const written = async (page: Page, n: number) =>
    (await previewCalls(page))
      .map((call) =>
        call.name === "voice_save"
          ? (call.args.texts as Record<string, string>)[String(n)]
          : call.name === "translate_save"
            ? (call.args.edits as { n: number; text: string }[]).find((edit) => edit.n === n)?.text
            : undefined,
      )
      .filter((text) => text !== undefined)
      .at(-1);
  const voiceShows = (page: Page, n: number) => page.locator(`#vcue-${n} .vcue-km`);
  const translateShows = (page: Page, n: number) => page.locator(`#tr-${n} .tr-km`);
  /** Types into Voice's field for cue n and leaves it as it is, with no Enter. */
  async function typeOnVoice(page: Page, n: number, text: string) {
    await page.locator(`#vcue-${n}`).click();
    await page.locator(".vsel h2", { hasText: new RegExp(`^Cue ${n}$`) }).waitFor();
    await page.locator(".vsel .vtext").fill(text);
  }
  /** Types into Translate's row for cue n and leaves it as it is, with no Enter. */
  async function typeOnTranslate(page: Page, n: number, text: string) {
    await translateShows(page, n).dblclick();
    await page.getByLabel(`Khmer of cue ${n}`).fill(text);
  }

  const release = (page: Page, name: string) =>
    page.evaluate((held) => (window as unknown as { __previewRelease: (name: string) => void }).__previewRelease(held), name);

  it("Voice's text typed, the Translate tab at once while its write is held, an edit there: both shown on each screen and on disk", async () => {
    const page = await openTool("?translated&gkey&voice=ready&keys&hold=voice_save", "Voice");
    await voiceShows(page, 4).waitFor();
    await typeOnVoice(page, 2, voiceText);
    await tab(page, "Translate");
    // Leaving the screen wrote the text; the write is under way when Translate reads the file.
    await expect.poll(async () => (await previewCalls(page)).some((call) => call.name === "voice_save")).toBe(true);
    await release(page, "voice_save");
    await expect.poll(() => translateShows(page, 2).innerText()).toContain(voiceText);
    await typeOnTranslate(page, 4, translateText);
    await page.getByLabel("Khmer of cue 4").press("Tab");
    await expect.poll(() => written(page, 4)).toBe(translateText);
    expect(await requestClose(page)).toMatchObject({ saved: true });
    expect(await written(page, 2)).toBe(voiceText);
    expect(await written(page, 4)).toBe(translateText);
    await tab(page, "Voice");
    await expect.poll(() => voiceShows(page, 2).innerText()).toBe(voiceText);
    expect(await voiceShows(page, 4).innerText()).toBe(translateText);
  });

  it("Translate's line typed, the Voice tab at once while its write is held, an edit there: both shown on each screen and on disk", async () => {
    const page = await openTool("?translated&gkey&voice=ready&keys&hold=translate_save", "Translate");
    await translateShows(page, 4).waitFor();
    await typeOnTranslate(page, 4, translateText);
    await tab(page, "Voice");
    await expect.poll(async () => (await previewCalls(page)).some((call) => call.name === "translate_save")).toBe(true);
    await release(page, "translate_save");
    await expect.poll(() => voiceShows(page, 4).innerText()).toBe(translateText);
    await typeOnVoice(page, 2, voiceText);
    await page.locator(".vsel .vtext").press("Enter");
    await expect.poll(() => written(page, 2)).toBe(voiceText);
    expect(await requestClose(page)).toMatchObject({ saved: true });
    expect(await written(page, 4)).toBe(translateText);
    expect(await written(page, 2)).toBe(voiceText);
    await tab(page, "Translate");
    await expect.poll(() => translateShows(page, 2).innerText()).toContain(voiceText);
    expect(await translateShows(page, 4).innerText()).toContain(translateText);
  });
});
