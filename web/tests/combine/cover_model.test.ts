import { describe, expect, it } from "vitest";
import type { Report } from "../../src/combine/combine_types";
import { episodeCount, episodesText, fitHeadline, formatTook, headlineFromTitle, splitLabel, summaryRows, validMinutes } from "../../src/combine/cover_model";

describe("headlineFromTitle", () => {
  it.each([
    ["Lost Bride [Ep 1] (Full): Part One", "Lost Bride"],
    ["【Full】 The Sea King （Khmer）", "The Sea King"],
    ["Night Harbour, the whole film | Channel", "Night Harbour"],
    ["[Ep 1] (Full)", "[Ep 1] (Full)"],
    ["A [open bracket never closed", "A [open bracket never closed"],
  ])("%s gives %s", (title, headline) => {
    expect(headlineFromTitle(title)).toBe(headline);
  });
});

// Every character measures half the size in width: a stand-in for the canvas.
const measure = (line: string, size: number) => Array.from(line).length * size * 0.5;

describe("fitHeadline", () => {
  it.each([
    {
      case: "two given lines on a thumbnail stay as given, shrinking until both fit",
      text: "ផ្ទះមួយ\nអាថ៌កំបាំងមួយ",
      width: 768, height: 633.6, start: 172.8, maxLines: 3,
      lines: ["ផ្ទះមួយ", "អាថ៌កំបាំងមួយ"],
    },
    {
      case: "four given lines on a banner shrink to 12 px or less and two are drawn",
      text: "one\ntwo\nthree\nfour",
      width: 1426, height: 375, start: 177.66, maxLines: 2,
      lines: ["one", "two"],
      sizeAtMost: 12,
    },
    {
      case: "words are joined greedily while the line fits",
      text: "aa bb cc dd",
      width: 50, height: 1000, start: 20, maxLines: 3,
      lines: ["aa bb", "cc dd"],
    },
  ])("$case", ({ text, width, height, start, maxLines, lines, sizeAtMost }) => {
    const fit = fitHeadline(text, width, height, start, measure, maxLines);
    expect(fit.lines).toEqual(lines);
    if (sizeAtMost !== undefined) expect(fit.size).toBeLessThanOrEqual(sizeAtMost);
    else {
      expect(fit.lines.every((line) => measure(line, fit.size) <= width)).toBe(true);
      expect(fit.lines.length * fit.size * 1.4).toBeLessThanOrEqual(height);
    }
  });

  it("shrinks a long spaceless Khmer word in steps of 6 % until it fits, and it reads as small on a thumbnail", () => {
    const word = "ព្រះរាជាណាចក្រកម្ពុជាដ៏អស្ចារ្យនិងស្រស់ស្អាតបំផុត";
    const sizes: number[] = [];
    const fit = fitHeadline(word, 768, 633.6, 172.8, (line, size) => {
      sizes.push(size);
      return measure(line, size);
    }, 3);
    const distinct = [...new Set(sizes)];
    for (let i = 1; i < distinct.length; i += 1) expect(distinct[i]).toBe(Math.floor(distinct[i - 1] * 0.94));
    expect(fit.lines).toEqual([word]);
    expect(measure(word, fit.size)).toBeLessThanOrEqual(768);
    expect(measure(word, distinct[distinct.length - 2])).toBeGreaterThan(768);
    expect(fit.size).toBeLessThan(61.2);
  });

  it("stops at the first size of 12 or less even when the word never fits", () => {
    const fit = fitHeadline("x".repeat(400), 100, 100, 50, measure, 3);
    expect(fit.size).toBeLessThanOrEqual(12);
    expect(fit.size).toBeGreaterThan(12 * 0.94 - 1);
    expect(fit.lines).toHaveLength(1);
  });
});

describe("formatTook", () => {
  it.each([
    [0, "0 s"],
    [59, "59 s"],
    [60, "1 min 0 s"],
    [412, "6 min 52 s"],
  ])("%i s reads %s", (s, text) => expect(formatTook(s)).toBe(text));
});

describe("the episodes box", () => {
  it.each([
    { minutes: 0, valid: false, count: 0, label: "Split" },
    { minutes: 361, valid: false, count: 0, label: "Split" },
    { minutes: Number.NaN, valid: false, count: 0, label: "Split" },
    { minutes: 10, valid: true, count: 3, label: "Split into 3 episodes" },
    { minutes: 30, valid: true, count: 1, label: "Split" },
    { minutes: 360, valid: true, count: 1, label: "Split" },
  ])("$minutes minutes of a 25-minute film: $label", ({ minutes, valid, count, label }) => {
    expect(validMinutes(minutes)).toBe(valid);
    expect(episodeCount(minutes, 25 * 60)).toBe(count);
    expect(splitLabel(false, episodeCount(minutes, 25 * 60))).toBe(label);
  });

  it("names the cut's first and last files", () => {
    expect(episodesText(["/f/episodes/A ep-01.mp4"])).toBe("1 episode · A ep-01.mp4");
    expect(episodesText(["/f/episodes/A ep-01.mp4", "/f/episodes/A ep-02.mp4", "/f/episodes/A ep-03.mp4"])).toBe("3 episodes · A ep-01.mp4 … A ep-03.mp4");
  });
});

describe("the run's summary", () => {
  const report: Report = {
    took_s: 75,
    loudness: { input_i: -23, input_tp: -4, input_lra: 7, input_thresh: -33, output_i: -16, output_tp: -1.5, target_offset: 0, normalization_type: "dynamic" },
    length: { video_s: 100, voice_s: 102, diff_s: 2, matches: false },
    cues: null,
    speakers: null,
    overruns: 0,
    look: [],
  };

  it("hides counts it does not have, leaves no overruns unmarked and shortens a length mismatch", () => {
    expect(summaryRows(report, "en-US")).toEqual([
      { label: "Export took", value: "1 min 15 s", warn: false },
      { label: "Lines that overrun", value: "0", warn: false },
      { label: "Loudness", value: "−16.0 LUFS", warn: false },
      { label: "True peak", value: "−1.5 dBTP", warn: false },
      { label: "Video and audio length", value: "voice runs 2.0 s past the end of the video", warn: true },
    ]);
  });

  it("groups the cues' digits, marks overruns and reads an early end", () => {
    const rows = summaryRows({ ...report, cues: 1842, speakers: 4, overruns: 2, length: { video_s: 100, voice_s: 98.5, diff_s: -1.5, matches: false } }, "en-US");
    expect(rows.find((row) => row.label === "Cues")?.value).toBe("1,842");
    expect(rows.find((row) => row.label === "Lines that overrun")).toEqual({ label: "Lines that overrun", value: "2", warn: true });
    expect(rows.at(-1)?.value).toBe("voice ends 1.5 s before the video");
  });
});
