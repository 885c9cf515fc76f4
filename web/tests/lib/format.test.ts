import { describe, expect, it } from "vitest";
import { channelsLabel, extensionLabel, formatBytes, formatCount, formatDuration, formatUsd, shortenName } from "../../src/lib/format";

describe("formatDuration", () => {
  it.each([
    [5025, "1:23:45"],
    [59.6, "1:00"],
    [59.4, "0:59"],
    [0, "0:00"],
    [-12, "0:00"],
    [Number.NaN, "0:00"],
    [3599.5, "1:00:00"],
    [3600, "1:00:00"],
    [8048, "2:14:08"],
    [600, "10:00"],
  ])("writes %s s as %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [999, "999 B"],
    [1000, "1.0 KB"],
    [1536, "1.5 KB"],
    [99_940, "99.9 KB"],
    [123_456, "123 KB"],
    [4_812_000_000, "4.8 GB"],
    [772_608_044, "773 MB"],
    [3_000_000_000_000_000, "3000 TB"],
  ])("writes %s bytes as %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it.each([
    // One decimal would read "100.0 KB": written whole, like every value from 100 up.
    [99_950, "100 KB"],
    // A whole 1000 of a unit is the next unit up.
    [999_960, "1.0 MB"],
    [999_600, "1.0 MB"],
  ])("carries %s bytes over the rounding boundary as %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe("shortenName", () => {
  it("keeps a name that fits, up to the maximum", () => {
    expect(shortenName("sample-film-a.mkv")).toBe("sample-film-a.mkv");
    const exactly = `${"a".repeat(30)}.srt`;
    expect(shortenName(exactly)).toBe(exactly);
  });

  it("cuts a long head and keeps the whole double extension", () => {
    const head = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ";
    expect(head).toHaveLength(46);
    const short = shortenName(`${head}.km.srt`);
    expect(short).toBe(`${head.slice(0, 25)}…J.km.srt`);
    expect(Array.from(short)).toHaveLength(34);
  });

  it("takes the extension from the first dot after the first character", () => {
    const name = `.${"x".repeat(40)}.en.srt`;
    expect(shortenName(name)).toBe(`.${"x".repeat(24)}…x.en.srt`);
  });

  it("cuts a name without extension in the middle of its end", () => {
    expect(shortenName("a".repeat(20) + "Z", 10)).toBe("aaaaaaaa…Z");
  });

  it("keeps at least four characters of the head", () => {
    expect(shortenName(`abcdefgh.${"e".repeat(40)}`, 20)).toBe(`abcd…h.${"e".repeat(40)}`);
  });

  it("honours a smaller maximum", () => {
    expect(shortenName("the-long-film-name-of-the-year.mp4", 30)).toBe("the-long-film-name-of-th…r.mp4");
  });
});

describe("channelsLabel and extensionLabel", () => {
  it.each([
    [null, "no sound"],
    [undefined, "no sound"],
    [1, "mono"],
    [2, "stereo"],
    [6, "5.1 sound"],
    [8, "7.1 sound"],
    [4, "4 channels"],
  ])("names %s channels %s", (channels, text) => {
    expect(channelsLabel(channels)).toBe(text);
  });

  it.each([
    ["film.km.srt", "SRT"],
    ["film.MKV", "MKV"],
    ["README", "README"],
  ])("labels %s as %s", (name, text) => {
    expect(extensionLabel(name)).toBe(text);
  });

  it("groups digits by the given locale", () => {
    expect(formatCount(1842, "en-US")).toBe("1,842");
  });
});

describe("formatUsd", () => {
  it.each([
    [0.004, "under $0.01"],
    [0, "under $0.01"],
    [0.0099, "under $0.01"],
    [0.01, "$0.01"],
    [0.37, "$0.37"],
    [0.455, "$0.46"],
    [12, "$12.00"],
  ])("writes %s dollars as %s", (usd, text) => {
    expect(formatUsd(usd)).toBe(text);
  });
});
