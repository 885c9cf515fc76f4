import { describe, expect, it } from "vitest";
import {
  confirmLine,
  cuesToCheck,
  filterCounts,
  mapTotalMs,
  mergeSpeakers,
  nextAfterConfirm,
  renameSpeaker,
  rulesNote,
  sampleLine,
  setLineSpeaker,
  settleFilter,
  shownLines,
  speakerLanes,
  speakerNumbers,
  splitLine,
  splitPosition,
  srtPreview,
  stepSelection,
} from "../../src/transcribe/review_model";
import { formatSrtTime } from "../../src/lib/format";
import { cue, transcript } from "../support/records";

describe("splitPosition and splitLine", () => {
  // 19 characters with spaces at 2, 9 and 15: the middle is 9.5.
  const nineteen = "ab cdefgh ijklm opq";
  const chinese = "我们今天去看电影了吧";
  it.each([
    ["spaces at 2, 9 and 15", nineteen, undefined, 9, ["ab cdefgh", "ijklm opq"]],
    ["ten CJK characters", chinese, undefined, 5, ["我们今天去", "看电影了吧"]],
    ["a spaceless Latin word", "extraordinary", undefined, -1, null],
    ["one CJK character", "我", undefined, -1, null],
    ["one character", "a", undefined, -1, null],
    ["two spaces", "  ", undefined, 1, null],
    ["equally near spaces take the earlier", "ab cd ef", 3.5, 2, ["ab", "cd ef"]],
    ["a CJK caret at the very start is clamped", chinese, 0, 1, ["我", "们今天去看电影了吧"]],
    ["a CJK caret past the end is clamped", chinese, 40, 9, ["我们今天去看电影了", "吧"]],
    ["a leading space leaves an empty first part", " hello", undefined, 0, null],
  ] as const)("%s", (_name, text, position, k, parts) => {
    expect(splitPosition(text, position)).toBe(k);
    const t = transcript([cue(1), cue(2, { text, start_ms: 1000, end_ms: 2900, flags: ["overlap"], confidence: 0.4, checked: true, speaker: 3 }), cue(3)]);
    const out = splitLine(t, 2, position);
    if (parts === null) {
      expect(out).toBe(t);
      return;
    }
    const cut = Math.round(1000 + (1900 * k) / text.length);
    expect(out.lines.map((l) => l.n)).toEqual([1, 2, 3, 4]);
    expect(out.lines[0]).toBe(t.lines[0]);
    expect(out.lines[1]).toMatchObject({ text: parts[0], start_ms: 1000, end_ms: cut, speaker: 3, checked: true });
    expect(out.lines[2]).toMatchObject({ text: parts[1], start_ms: cut, end_ms: 2900, speaker: 3, flags: ["overlap"], confidence: 0.4, checked: true });
    expect(out.lines[3]).toMatchObject({ text: "Line 3" });
    expect(t.lines).toHaveLength(3);
  });

  it("cuts the 19-character cue 9/19 of the way through, to the millisecond", () => {
    const t = transcript([cue(1, { text: nineteen, start_ms: 0, end_ms: 1000 })]);
    expect(splitLine(t, 1).lines[0].end_ms).toBe(474);
  });

  it("leaves a missing cue and a one-character text alone", () => {
    const t = transcript([cue(1, { text: " x " })]);
    expect(splitLine(t, 1)).toBe(t);
    expect(splitLine(t, 7)).toBe(t);
  });
});

describe("edits", () => {
  it("gives a new speaker a name, and keeps an existing name", () => {
    const t = transcript([cue(1), cue(2)]);
    const three = setLineSpeaker(t, 2, 3);
    expect(three.speakers.S3).toEqual({ name: "Speaker 3", gender: "" });
    expect(three.lines[1].speaker).toBe(3);
    expect(speakerNumbers(three)).toEqual([1, 3]);
    expect(t.speakers.S3).toBeUndefined();
    const same = setLineSpeaker(t, 1, 1);
    expect(same).not.toBe(t);
    expect(same.speakers).toBe(t.speakers);
  });

  it("merges a speaker away without naming the one it goes to, and a self-merge is no change", () => {
    const t = transcript([cue(1), cue(2, { speaker: 2 }), cue(3, { speaker: 4 })], {
      speakers: { S1: { name: "Dara", gender: "" }, S2: { name: "Sok", gender: "" } },
    });
    const merged = mergeSpeakers(t, 2, 4);
    expect(merged.speakers).toEqual({ S1: { name: "Dara", gender: "" } });
    expect(merged.lines.map((l) => l.speaker)).toEqual([1, 4, 4]);
    expect(mergeSpeakers(t, 2, 2)).toBe(t);
  });

  it("renames over the old fields, making an entry when there was none", () => {
    const t = transcript([cue(1)]);
    expect(renameSpeaker(t, "S1", "").speakers.S1).toEqual({ name: "", gender: "male" });
    expect(renameSpeaker(t, "S5", "Vy").speakers.S5).toEqual({ name: "Vy", gender: "" });
  });

  it("confirming keeps the flags and an already checked cue still makes a new value", () => {
    const t = transcript([cue(1, { flags: ["very_short"], checked: true })]);
    const again = confirmLine(t, 1);
    expect(again).not.toBe(t);
    expect(again.lines[0].flags).toEqual(["very_short"]);
    expect(cuesToCheck(confirmLine(transcript([cue(1, { flags: ["overlap"] })]), 1))).toBe(0);
  });
});

describe("speakerNumbers", () => {
  it("joins the names' keys with the lines' numbers, ascending", () => {
    const t = transcript([cue(1, { speaker: 10 }), cue(2, { speaker: null }), cue(3, { speaker: 2 })], {
      speakers: { S3: { name: "", gender: "" }, S2: { name: "", gender: "" } },
    });
    expect(speakerNumbers(t)).toEqual([2, 3, 10]);
  });
});

describe("filters", () => {
  const lines = [
    cue(1, { flags: ["overlap"], text: "Hello There" }),
    cue(2, { flags: ["low_confidence", "very_short"], checked: true }),
    cue(3, { flags: ["low_confidence"], text: "where is THERE" }),
    cue(4, { flags: ["uncertain_speaker"] }),
    cue(5),
  ];

  it("counts unchecked lines but shows checked ones", () => {
    expect(filterCounts(lines)).toEqual({ speaker: 2, low_confidence: 1, very_short: 0 });
    expect(shownLines(lines, "low_confidence", "").map((l) => l.n)).toEqual([2, 3]);
    expect(shownLines(lines, "very_short", "").map((l) => l.n)).toEqual([2]);
    expect(shownLines(lines, "all", "").length).toBe(5);
  });

  it.each(["there", "THERE", "  There "])("searches %j regardless of case", (search) => {
    expect(shownLines(lines, "all", search).map((l) => l.n)).toEqual([1, 3]);
  });

  it.each([
    ["all stays all", "all", 0, null, "all"],
    ["a filter with a count stays", "low_confidence", 1, null, "low_confidence"],
    ["an empty filter showing the selection stays", "low_confidence", 0, 3, "low_confidence"],
    ["an empty filter hiding the selection goes", "low_confidence", 0, 5, "all"],
    ["an empty filter with no selection goes", "low_confidence", 0, null, "all"],
  ] as const)("%s", (_name, filter, count, selected, want) => {
    const counts = { speaker: 0, low_confidence: count, very_short: 0 };
    expect(settleFilter(filter, counts, shownLines(lines, filter, ""), selected)).toBe(want);
  });
});

describe("selection", () => {
  const shown = [cue(2), cue(4, { flags: ["overlap"] }), cue(6), cue(8, { flags: ["overlap"] })];
  it.each([
    ["the next to check after n", 2, 4],
    ["the next to check, skipping lines that need none", 4, 8],
    ["the last line keeps the selection", 8, 8],
  ])("confirm: %s", (_name, n, want) => {
    expect(nextAfterConfirm(shown, n)).toBe(want);
  });

  it("selects the line right after when none later needs a check", () => {
    expect(nextAfterConfirm([cue(1), cue(2), cue(3)], 1)).toBe(2);
  });

  it.each([
    [null, 1, 2],
    [99, -1, 2],
    [2, -1, 2],
    [2, 1, 4],
    [8, 1, 8],
  ] as const)("from %s stepping %s selects %s", (from, step, want) => {
    expect(stepSelection(shown, from, step)).toBe(want);
  });
});

describe("speaker map", () => {
  it("joins a lane's lines under 2000 ms apart and leaves unlabelled lines of a labelled transcript out", () => {
    const t = transcript([
      cue(1, { start_ms: 0, end_ms: 1000 }),
      cue(2, { start_ms: 2999, end_ms: 4000 }),
      cue(3, { start_ms: 6000, end_ms: 7000 }),
      cue(4, { start_ms: 500, end_ms: 800, speaker: 2 }),
      cue(5, { start_ms: 7100, end_ms: 9000, speaker: null }),
    ]);
    expect(speakerLanes(t)).toEqual([
      { n: 1, bars: [{ start: 0, end: 4000 }, { start: 6000, end: 7000 }] },
      { n: 2, bars: [{ start: 500, end: 800 }] },
    ]);
  });

  it("draws every line on one lane when nothing is labelled", () => {
    const t = transcript([cue(1, { speaker: null }), cue(2, { speaker: null, start_ms: 10_000, end_ms: 11_000 })], { speakers: {} });
    expect(speakerLanes(t)).toEqual([{ n: 0, bars: [{ start: 0, end: 2500 }, { start: 10_000, end: 11_000 }] }]);
  });

  it.each([
    [[], null, 1],
    [[], 4, 4000],
    [[cue(1, { end_ms: 9000 })], 4, 9000],
  ] as const)("total length of %j lines over a %s s film is %s ms", (lines, duration, want) => {
    expect(mapTotalMs(transcript([...lines]), duration)).toBe(want);
  });
});

describe("text", () => {
  it.each([
    [0, "00:00:00,000"],
    [2_470_800, "00:41:10,800"],
    [90_000_000, "25:00:00,000"],
    [360_000_000_5, "1000:00:00,005"],
  ])("formatSrtTime(%s) is %s", (ms, text) => {
    expect(formatSrtTime(ms)).toBe(text);
  });

  it("previews the selected cue and the next, tagged as saved", () => {
    const t = transcript([cue(1), cue(2, { speaker: null, text: "Hi" }), cue(3, { speaker: 12 })]);
    expect(srtPreview(t, 2)).toBe("2\n00:00:03,000 --> 00:00:05,500\nHi\n\n3\n00:00:06,000 --> 00:00:08,500\n[S12] Line 3");
    expect(srtPreview(t, null).startsWith("1\n00:00:00,000 --> 00:00:02,500\n[S1] Line 1\n\n2\n")).toBe(true);
  });

  it("picks the first of a speaker's longest lines as its sample", () => {
    const t = transcript([cue(1, { end_ms: 100 }), cue(2), cue(3), cue(4, { speaker: 2 })]);
    expect(sampleLine(t, 1)?.n).toBe(2);
    expect(sampleLine(t, 7)).toBeNull();
  });

  it.each([
    [[], ""],
    [["overlap", "low_confidence"], "Checks run: overlapping voices (from word timings), low confidence."],
    [["very_short"], "Checks run: very short. The engine gave no confidence, so unsure words are not flagged."],
  ])("rules %j read %j", (rules, text) => {
    expect(rulesNote(rules)).toBe(text);
  });
});
