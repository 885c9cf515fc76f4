import { describe, expect, it } from "vitest";
import type { Estimate, TranslateQuote } from "../../src/lib/types";
import {
  asksFirst,
  defaultTranslateOptions,
  deriveScreen,
  doneMark,
  editWarning,
  liveHeadLine,
  optionsFor,
  readyStatus,
  retranslateRun,
  sheetCost,
  sheetCostNote,
  staleMessage,
  staleRedoLabel,
  wholeFileRun,
} from "../../src/translate/translate_model";
import { job } from "../support/records";
import { pinLocale } from "./locale";
import { doc, line, view } from "./records";

pinLocale();

const estimate = (usd: number, under: boolean, listed: string | null = "2026-11-20"): Estimate => ({
  usd,
  quantity: 0.08,
  rate: { engine: "gemini", unit: "million_chars", usd: 4.5, listed_on: listed },
  under_dont_ask: under,
});
const quote = (e: Estimate | null, cues = 1842): TranslateQuote => ({ cues, chars: 81_048, engine: "Gemini · gemini-3.8-flash", estimate: e });
const tjob = (fields: Parameters<typeof job>[0]) => job({ tool: "translate", parts_total: 48, ...fields });

describe("deriveScreen", () => {
  const translated = view({ doc: doc([line(1)]) });
  it.each([
    ["no film", false, view(), null, "gemini", true, "no-file"],
    ["a film without a source", true, view({ source: null }), null, "gemini", true, "no-file"],
    ["a translation beats a failed job", true, translated, tjob({ id: "t", state: "failed" }), "gemini", false, "done"],
    ["a job without a translation", true, view(), tjob({ id: "t", state: "paused" }), "gemini", false, "job"],
    ["no Gemini key", true, view(), null, "gemini", false, "key-needed"],
    ["no key is needed for Claude", true, view(), null, "claude", false, "ready"],
    ["no key is needed for the test translator", true, view({ engine: "Test replay · nothing sent" }), null, "gemini", false, "ready"],
    ["a key status not yet known", true, view(), null, "gemini", null, "ready"],
    ["a finished job is not open", true, view(), tjob({ id: "t", state: "done" }), "gemini", true, "ready"],
  ])("%s", (_name, hasFilm, v, newest, engine, key, want) => {
    expect(deriveScreen(hasFilm, v, newest, engine, key).state).toBe(want);
  });

  it("shows the live view only for a translate task that runs or has no translation yet", () => {
    const running = tjob({ id: "t", state: "running" });
    const shorter = tjob({ id: "s", state: "running", settings: { task: "shorter" } });
    const failed = tjob({ id: "t", state: "failed" });
    expect(deriveScreen(true, translated, running, "gemini", true).liveJob).toBe(running);
    expect(deriveScreen(true, translated, shorter, "gemini", true).liveJob).toBeNull();
    expect(deriveScreen(true, translated, shorter, "gemini", true).jobActive).toBe(true);
    expect(deriveScreen(true, translated, failed, "gemini", true).liveJob).toBeNull();
    expect(deriveScreen(true, view(), failed, "gemini", true).liveJob).toBe(failed);
  });

  it("takes the test translator from the engine text, and Claude from the settings", () => {
    const test = deriveScreen(true, view({ engine: "Test replay · nothing sent" }), null, "claude", false);
    expect([test.isTest, test.isClaude, test.needsGemini]).toEqual([true, false, false]);
    const claude = deriveScreen(true, view({ engine: "Gemini · x" }), null, "claude", false);
    expect([claude.isTest, claude.isClaude, claude.needsGemini]).toEqual([false, true, false]);
  });

  it("marks a finished job by its time, and no mark while it is open", () => {
    expect(doneMark(tjob({ id: "t", state: "done", updated_at: 77 }))).toBe(77);
    expect(doneMark(tjob({ id: "t", state: "running", updated_at: 77 }))).toBe(0);
    expect(doneMark(null)).toBe(0);
  });
});

it("takes a job's options, else the defaults with the view's language", () => {
  const options = { from: "zh", register: "literal", fit_length: false, whole_scene: true };
  expect(optionsFor(tjob({ id: "t", settings: { task: "translate", options } }), "en")).toEqual(options);
  expect(optionsFor(null, "zh")).toEqual({ ...defaultTranslateOptions, from: "zh" });
  expect(optionsFor(null, null)).toEqual(defaultTranslateOptions);
});

describe("the runs", () => {
  const d = doc([line(1, { edited: true }), line(2), line(3, { edited: true })]);

  it("asks first above the limit or when forced, even for a free engine", () => {
    expect(asksFirst(quote(estimate(0.37, false)), false)).toBe(true);
    expect(asksFirst(quote(estimate(0.37, true)), false)).toBe(false);
    expect(asksFirst(quote(null), false)).toBe(false);
    expect(asksFirst(quote(null), true)).toBe(true);
  });

  it("a retranslation that replaces an edited cue is forced, one that does not is not", () => {
    expect(retranslateRun("/d", defaultTranslateOptions, [1], d, false).force).toBe(true);
    expect(retranslateRun("/d", defaultTranslateOptions, [2], d, false).force).toBe(false);
    expect(retranslateRun("/d", defaultTranslateOptions, [2], d, false).plan).toEqual({
      dir: "/d",
      kind: "translate",
      only: [2],
      from: "en",
      register: "spoken",
      fit_length: true,
      whole_scene: true,
    });
  });

  it.each([
    [1, 0, ""],
    [1, 1, " You edited this line by hand; your version is replaced."],
    [3, 1, " 1 of them you edited by hand; your version is replaced."],
    [3, 2, " 2 of them you edited by hand; your versions are replaced."],
  ])("the edit warning of %d cues with %d edited", (cues, edited, text) => {
    expect(editWarning(cues, edited)).toBe(text);
  });

  it("titles and notices", () => {
    const many = retranslateRun("/d", defaultTranslateOptions, Array.from({ length: 1200 }, (_, i) => i + 1), d, true);
    expect(many.title).toBe("Translate 1,200 cues again?");
    expect(many.notice).toContain("through the claude command on this computer");
    expect(many.notice).toMatch(/ Only these cues change; every other line stays as it is\. 2 of them you edited by hand; your versions are replaced\.$/);
    expect(wholeFileRun("/d", defaultTranslateOptions, null, false).title).toBe("Start the translation?");
    expect(wholeFileRun("/d", defaultTranslateOptions, d, false).notice).toBe(
      "Only the subtitle text, speaker tags and matching glossary terms are sent to Google's Gemini API. It replaces every line, including the 2 you edited.",
    );
  });
});

describe("texts", () => {
  it.each([
    [quote(estimate(0.004, false)), false, "≈ $0.01 or less"],
    [quote(estimate(0.37, false)), false, "≈ $0.37"],
    [quote(null), true, "Your Claude subscription"],
    [quote(null), false, "Nothing (test run)"],
  ])("the sheet's cost %#", (q, claude, text) => {
    expect(sheetCost(q, claude)).toBe(text);
  });

  it("the sheet's cost note names the listed date or the user's own rate", () => {
    expect(sheetCostNote(quote(estimate(0.37, false)))).toBe(
      "81,048 characters at the listed $4.50 per million (2026-11-20). Gemini bills by tokens, so this is a rough guide.",
    );
    expect(sheetCostNote(quote(estimate(0.37, false, null)))).toBe(
      "81,048 characters at your rate of $4.50 per million. Gemini bills by tokens, so this is a rough guide.",
    );
    expect(sheetCostNote(quote(null))).toBe("");
  });

  it.each([
    ["key-needed", quote(estimate(0.37, true)), false, "Needs a Gemini key"],
    ["ready", null, false, "Ready"],
    ["ready", quote(estimate(0.366, true)), false, "1,842 cues · about $0.37"],
    ["ready", quote(null), true, "1,842 cues · on your Claude subscription"],
    ["ready", quote(null), false, "1,842 cues · free test run"],
  ] as const)("the ready status %#", (state, q, claude, text) => {
    expect(readyStatus(state, q, claude)).toBe(text);
  });

  it.each([
    [1, 0, "f.en.srt changed after this translation was made: 1 cue changed or new.", "Translate only those 1 cue"],
    [3, 2, "f.en.srt changed after this translation was made: 3 cues changed or new, 2 gone.", "Translate only those 3 cues"],
    [0, 1, "f.en.srt changed after this translation was made: no cue's text, time or speaker changed, 1 gone.", "Update the file"],
  ])("the banner with %d stale and %d gone", (stale, gone, message, redo) => {
    expect(staleMessage("f.en.srt", stale, gone)).toBe(message);
    expect(staleRedoLabel(stale)).toBe(redo);
  });

  it("the live head counts batches without the writing part", () => {
    expect(liveHeadLine(tjob({ id: "t", parts_done: 19, parts_total: 48 }), 760, 1842)).toBe("760 of 1,842 cues in Khmer · batch 20 of 47");
    expect(liveHeadLine(tjob({ id: "t", parts_done: 47, parts_total: 48 }), 1842, 1842)).toBe("1,842 of 1,842 cues in Khmer · batch 47 of 47");
  });
});
