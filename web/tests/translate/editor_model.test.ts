import { describe, expect, it } from "vitest";
import {
  applyTexts,
  clockText,
  editsOf,
  emptySelection,
  filterCounts,
  fitFill,
  glossaryOf,
  glossaryRows,
  reloadedGlossaryRows,
  sameGlossary,
  handedCue,
  readHandedCue,
  keepFocused,
  moveFocus,
  newGlossaryRow,
  pickRow,
  sayEstimate,
  selectAll,
  selectOne,
  selectRange,
  settleFilter,
  shownLines,
  speechRate,
  speechUnits,
  timeToSay,
  toggleOne,
  type Pace,
  type RowSelection,
} from "../../src/translate/editor_model";
import { pinLocale } from "./locale";
import { doc, line } from "./records";

pinLocale();

const ka = "\u1780";
const coeng = "\u17d2";
const vowelAa = "\u17b6";
const khmerOne = "\u17e1";
const khmerNine = "\u17e9";
const pace: Pace = { rates: { default: null, speakers: {} }, base_rate: 8.0, too_long: 1.1 };

describe("speechUnits", () => {
  // The same cases as the back end's own count, so both sides agree on every line.
  it.each([
    [ka + coeng + ka, 1],
    [ka + ka, 2],
    ["12", 3],
    ["ab", 1],
    ["OK", 1],
    [" \t.,!", 0],
    [vowelAa + vowelAa, 0],
    [ka + vowelAa, 1],
    ["\u17b3", 1],
    [khmerOne + khmerNine, 3],
    [coeng + ka, 0],
    [coeng + coeng + ka, 0],
    [ka + coeng + vowelAa + ka, 2],
    ["\u17f4", 0],
    ["é中", 0],
    ["", 0],
  ])("%j counts %d", (text, units) => {
    expect(speechUnits(text)).toBe(units);
  });
});

describe("timeToSay", () => {
  const rated = (def: number | null, speakers: Record<string, number>): Pace => ({ ...pace, rates: { default: def, speakers } });
  it.each([
    ["no measured rate", rated(null, {}), 2, 8],
    ["a speaker's rate of 0 falls to the default", rated(12.5, { S2: 0 }), 2, 12.5],
    ["a default of -1 falls to the speaker's own", rated(-1, { S2: 9.25 }), 2, 9.25],
    ["a default of -1 without a speaker rate", rated(-1, { S2: 9.25 }), 3, 8],
    ["a NaN default", rated(Number.NaN, {}), null, 8],
    ["an infinite speaker rate", rated(null, { S1: Number.POSITIVE_INFINITY }), 1, 8],
    ["keys are S and the number exactly", rated(null, { s4: 7 }), 4, 8],
    ["a speaker of 12", rated(null, { S12: 11 }), 12, 11],
  ])("%s", (_name, p, speaker, rate) => {
    expect(speechRate(p, speaker)).toBe(rate);
  });

  it.each([
    // A 2.0 s cue: 20 units say in 2.5 s and are too long; 17 units say in 2.125 s and are not.
    ["20 units in 2 s", ka.repeat(20), 0, 2000, "≈ 2.5 s · 0.5 s over", true, (1.25 / 1.3) * 100],
    ["17 units in 2 s", ka.repeat(17), 0, 2000, "≈ 2.1 s · 0.1 s over", false, (2.125 / 2 / 1.3) * 100],
    ["8 units in 1 s", ka.repeat(8), 0, 1000, "≈ 1.0 of 1.0 s", false, 100 / 1.3],
    ["a cue ending before it starts", "a", 2000, 1000, "≈ 0.1 s · 0.1 s over", true, 100],
    ["an empty line in an empty cue", "", 1000, 1000, "≈ 0.0 of 0.0 s", false, 0],
    ["vowel signs only in an empty cue", vowelAa, 0, 0, "≈ 0.0 of 0.0 s", false, 0],
  ])("%s", (_name, text, start, end, estimate, tooLong, fill) => {
    const t = timeToSay(pace, { start_ms: start, end_ms: end, speaker: null }, text);
    expect(sayEstimate(t)).toBe(estimate);
    expect(t.tooLong).toBe(tooLong);
    expect(fitFill(t)).toBeCloseTo(fill, 6);
  });

  it("exactly 1.1 times the cue is not too long", () => {
    const at10: Pace = { ...pace, rates: { default: 10, speakers: {} } };
    expect(timeToSay(at10, { start_ms: 0, end_ms: 1000, speaker: null }, ka.repeat(11)).tooLong).toBe(false);
    expect(timeToSay(at10, { start_ms: 0, end_ms: 1000, speaker: null }, ka.repeat(11) + "a").tooLong).toBe(true);
  });
});

describe("applyTexts", () => {
  const base = doc([line(1, { text: "ក" }), line(2, { text: "ខ", failed: "The line came back in English." }), line(3, { text: "គ" })]);

  it("keeps unchanged lines and the very document when nothing changed", () => {
    expect(applyTexts(base, new Map([[1, "ក"]]))).toBe(base);
    expect(applyTexts(base, new Map([[1, "  ក \n"]]))).toBe(base);
    expect(applyTexts(base, new Map([[9, "x"]]))).toBe(base);
  });

  it("marks a changed line edited, clears its failure and shares the other lines", () => {
    const next = applyTexts(base, new Map([[2, " ឃ "]]));
    expect(next).not.toBe(base);
    expect(next.lines[1]).toEqual({ ...base.lines[1], text: "ឃ", edited: true, failed: null });
    expect(next.lines[0]).toBe(base.lines[0]);
    expect(next.lines[2]).toBe(base.lines[2]);
    expect(base.lines[1].text).toBe("ខ");
  });

  it("sends every line with its edited mark", () => {
    const next = applyTexts(base, new Map([[3, "ង"]]));
    expect(editsOf(next)).toEqual([
      { n: 1, text: "ក", edited: false },
      { n: 2, text: "ខ", edited: false },
      { n: 3, text: "ង", edited: true },
    ]);
  });
});

describe("filters", () => {
  const d = doc([
    line(1, { text: ka.repeat(20), end_ms: 2000 }),
    line(2, { text: "", failed: "The answer left this cue out.", end_ms: 0 }),
    line(3, { text: "ក", stale: true }),
    line(4, { text: "ក", edited: true }),
  ]);

  it("counts over every line, an empty line never long", () => {
    expect(filterCounts(d)).toEqual({ long: 1, failed: 1, changed: 1, edited: 1 });
    expect(shownLines(d, "failed").map((l) => l.n)).toEqual([2]);
    expect(shownLines(d, "all")).toBe(d.lines);
  });

  it("returns to All once the filter's last line is gone", () => {
    const retyped = applyTexts(d, new Map([[2, "ខ"]]));
    expect(settleFilter("failed", filterCounts(retyped))).toBe("all");
    expect(settleFilter("long", filterCounts(retyped))).toBe("long");
  });
});

describe("RowSelection", () => {
  const order = [1, 2, 3, 4, 5];
  const sel = (focus: number | null, anchor: number | null, picked: number[]): RowSelection => ({ focus, anchor, picked: new Set(picked) });
  const shape = (s: RowSelection) => ({ focus: s.focus, anchor: s.anchor, picked: [...s.picked].sort() });

  it.each([
    ["a plain pick", () => pickRow(sel(2, 2, [2]), order, 4, false, false), sel(4, 4, [4])],
    ["shift from an anchor picks the range both ways", () => pickRow(sel(4, 4, [4]), order, 2, true, false), sel(2, 4, [2, 3, 4])],
    ["shift with no anchor picks the row alone", () => selectRange(emptySelection, order, 3), sel(3, 3, [3])],
    ["shift from a hidden anchor picks the row alone", () => selectRange(sel(9, 9, [9]), order, 3), sel(3, 3, [3])],
    ["ctrl adds a row", () => pickRow(sel(1, 1, [1]), order, 3, false, true), sel(3, 3, [1, 3])],
    ["ctrl removes a picked row", () => toggleOne(sel(3, 1, [1, 3]), 3), sel(3, 3, [1])],
    ["shift+down with no focus lands on the first row alone", () => moveFocus(emptySelection, order, 1, true), sel(1, 1, [1])],
    ["down from a hidden focus lands on the first row", () => moveFocus(sel(9, 9, [9]), order, 1, false), sel(1, 1, [1])],
    ["shift+down extends from the anchor", () => moveFocus(sel(2, 2, [2]), order, 1, true), sel(3, 2, [2, 3])],
    ["up stops at the first row", () => moveFocus(sel(1, 1, [1]), order, -1, false), sel(1, 1, [1])],
    ["down stops at the last row", () => moveFocus(sel(5, 5, [5]), order, 1, false), sel(5, 5, [5])],
    ["select all keeps the focus", () => selectAll(sel(3, 2, [2]), order), sel(3, 2, order)],
    ["select all without a focus takes the first row", () => selectAll(emptySelection, order), sel(1, 1, order)],
    ["escape with several keeps the focused row", () => keepFocused(sel(3, 1, [1, 2, 3])), sel(3, 3, [3])],
  ])("%s", (_name, run, want) => {
    expect(shape(run())).toEqual(shape(want));
  });

  it("escape with one row picked, and moves in an empty list, change nothing", () => {
    const one = selectOne(2);
    expect(keepFocused(one)).toBe(one);
    expect(moveFocus(one, [], 1, false)).toBe(one);
  });
});

describe("glossaryOf", () => {
  it("drops blank sides, trims, and lets the later duplicate win", () => {
    const rows = [
      newGlossaryRow(" Dara ", " ដារា "),
      newGlossaryRow("Phnom Penh", "   "),
      newGlossaryRow("", "ខ្មែរ"),
      newGlossaryRow("Sok", "សុខ"),
      newGlossaryRow("Dara", "តារា"),
    ];
    const glossary = glossaryOf(rows);
    expect(glossary).toEqual({ Sok: "សុខ", Dara: "តារា" });
    expect(Object.keys(glossary)).toEqual(["Sok", "Dara"]);
    expect(new Set(rows.map((r) => r.id)).size).toBe(rows.length);
  });
});

describe("terms spelled like an object's properties", () => {
  // The file's text as the back end writes it, the term whose Khmer is edited, and the text the
  // page then sends; every other term is kept as it came.
  it.each(["__proto__", "constructor", "toString", "hasOwnProperty", "valueOf", "prototype"])("keeps %s through load, edit and save", (name) => {
    const file = `{"${name}":"x","Mara":"ម៉ារ៉ា"}`;
    const rows = glossaryRows(JSON.parse(file) as Record<string, string>);
    expect(rows.map((r) => [r.term, r.km])).toEqual([
      [name, "x"],
      ["Mara", "ម៉ារ៉ា"],
    ]);
    const edited = rows.map((r) => (r.term === "Mara" ? { ...r, km: "ម៉ារ៉ា២" } : r));
    const saved = glossaryOf(edited);
    expect(JSON.stringify(saved)).toBe(`{"${name}":"x","Mara":"ម៉ារ៉ា២"}`);
    // Edited itself, and as the later of two equal terms.
    const own = glossaryOf([...edited.map((r) => (r.term === name ? { ...r, km: "y" } : r)), newGlossaryRow(name, "z")]);
    expect(JSON.stringify(own)).toBe(`{"Mara":"ម៉ារ៉ា២","${name}":"z"}`);
    // Read back, the same glossary, and told apart from one without the term.
    expect(sameGlossary(JSON.parse(JSON.stringify(saved)) as Record<string, string>, saved)).toBe(true);
    expect(sameGlossary({ Mara: "ម៉ារ៉ា២" }, saved)).toBe(false);
    expect(sameGlossary(saved, { Mara: "ម៉ារ៉ា២", other: "x" })).toBe(false);
    // A reload that brings the term back keeps the rows, and one that adds it makes its row.
    expect(reloadedGlossaryRows(edited, saved)).toBe(edited);
    const withoutIt = edited.filter((r) => r.term !== name);
    expect(reloadedGlossaryRows(withoutIt, saved).map((r) => r.term)).toEqual(["Mara", name]);
  });
});

describe("the glossary read again", () => {
  const rows = [newGlossaryRow("Dara", "ដារា"), newGlossaryRow("Sok", "សុខ"), newGlossaryRow("Vanna ", ""), newGlossaryRow("", "")];

  it("keeps the very rows when they make it, in any order, unfinished ones included", () => {
    expect(reloadedGlossaryRows(rows, { Sok: "សុខ", Dara: "ដារា" })).toBe(rows);
  });

  it("takes a changed file, keeping the rows of the terms it still holds and those not filled in", () => {
    const next = reloadedGlossaryRows(rows, { Dara: "តារា", Mara: "ម៉ារ៉ា" });
    expect(next.map((r) => [r.term, r.km])).toEqual([
      ["Dara", "តារា"],
      ["Vanna ", ""],
      ["", ""],
      ["Mara", "ម៉ារ៉ា"],
    ]);
    expect(next.slice(0, 3).map((r) => r.id)).toEqual([rows[0].id, rows[2].id, rows[3].id]);
    expect(next[3].id).not.toBe(rows[0].id);
  });

  it("keeps the rows of a 5,000-term glossary that reads back as it was sent", () => {
    const many = Array.from({ length: 5000 }, (_, i) => newGlossaryRow(`Name ${i}`, `ឈ្មោះ${i}`));
    const sent = glossaryOf(many);
    // The back end writes the terms in its own order.
    const read = Object.fromEntries(Object.entries(sent).sort(([a], [b]) => (a < b ? -1 : 1)));
    expect(reloadedGlossaryRows(many, read)).toBe(many);
  });
});

describe("handedCue", () => {
  const d = doc([line(7), line(8)]);
  it.each([
    ["the same file and a cue it has", JSON.stringify({ srt: "/lib/F/f.km.srt", n: 8 }), "/lib/F/f.km.srt", 8],
    ["backslashes where the view has slashes", JSON.stringify({ srt: "C:\\lib\\F\\f.km.srt", n: 7 }), "C:/lib/F/f.km.srt", 7],
    ["another file", JSON.stringify({ srt: "/lib/G/g.km.srt", n: 8 }), "/lib/F/f.km.srt", null],
    ["a cue the document lacks", JSON.stringify({ srt: "/lib/F/f.km.srt", n: 99 }), "/lib/F/f.km.srt", null],
    ["unreadable JSON", "{srt", "/lib/F/f.km.srt", null],
    ["a number as text", JSON.stringify({ srt: "/lib/F/f.km.srt", n: "8" }), "/lib/F/f.km.srt", null],
    ["nothing stored", null, "/lib/F/f.km.srt", null],
  ])("%s", (_name, stored, out, want) => {
    expect(handedCue(stored === null ? null : readHandedCue(stored), out, d)).toBe(want);
  });
});

it("clockText writes two digits each for hours, minutes and seconds", () => {
  expect(clockText(3_723_999)).toBe("01:02:03");
  expect(clockText(-5)).toBe("00:00:00");
  expect(clockText(360_000_000)).toBe("100:00:00");
});
