import { describe, expect, it } from "vitest";
import { priceError, ratesAfterEdit, shownPrice, siteLine, toolDetail, unitWords } from "../../src/settings/settings_model";
import type { PriceRow } from "../../src/lib/types";

const scribe: PriceRow = { engine: "scribe_v2", label: "Scribe v2", unit: "audio_hour", usd: 0.2, listed_on: "2026-11-20", source: "" };

describe("price rows", () => {
  it.each([
    ["audio_hour", "hour of audio", "hour"],
    ["picture", "picture", "picture"],
    ["million_chars", "million characters", "million characters"],
    ["anything", "million characters", "million characters"],
  ])("words the unit %s", (unit, long, short) => {
    expect(unitWords(unit)).toEqual({ long, short });
  });

  it("shows the user's own rate first, then the listed one", () => {
    expect(shownPrice(scribe, {})).toBe(0.2);
    expect(shownPrice(scribe, { scribe_v2: 0.35, kiritts: 80 })).toBe(0.35);
    expect(shownPrice(scribe, { scribe_v2: 0 })).toBe(0);
  });

  it.each([
    ["0.35", { scribe_v2: 0.35, kiritts: 80 }],
    ["0", { scribe_v2: 0, kiritts: 80 }],
    // The listed price typed back, in any spelling, and an empty field remove the own rate.
    ["0.2", { kiritts: 80 }],
    ["0.20", { kiritts: 80 }],
    ["", { kiritts: 80 }],
    ["  ", { kiritts: 80 }],
  ])("after typing %j keeps the rates %o", (typed, rates) => {
    const before = { scribe_v2: 0.5, kiritts: 80 };
    expect(ratesAfterEdit(before, scribe, typed)).toEqual(rates);
    expect(before).toEqual({ scribe_v2: 0.5, kiritts: 80 });
  });
});

describe("priceError", () => {
  const notANumber = "Type the price as a number of dollars, such as 0.25.";
  it.each([
    ["0.35", false, null],
    ["0", false, null],
    ["-0", false, null],
    ["", false, null],
    ["  ", false, null],
    ["-5", false, "A price cannot be negative."],
    ["-0.01", false, "A price cannot be negative."],
    ["1e999", false, notANumber],
    ["-1e999", false, notANumber],
    ["abc", false, notANumber],
    // The number field empties itself when what was typed is no number, and says so.
    ["", true, notANumber],
  ])("for %j (bad input: %s) says %j", (typed, badInput, error) => {
    expect(priceError(typed, badInput)).toBe(error);
  });
});

describe("siteLine", () => {
  it("takes out the first web scheme only, and keeps the whole text as the tooltip", () => {
    expect(siteLine("editor@orvantamax.com", "https://orvantamax.com")).toEqual({
      text: "editor@orvantamax.com · orvantamax.com",
      title: "editor@orvantamax.com · https://orvantamax.com",
    });
    expect(siteLine("a@b.c", "http://x.example/?next=https://y")).toEqual({
      text: "a@b.c · x.example/?next=https://y",
      title: "a@b.c · http://x.example/?next=https://y",
    });
  });
});

describe("toolDetail", () => {
  const found = { name: "ffmpeg", path: "/usr/bin/ffmpeg", version: "ffmpeg version 8.1.1" };
  const missing = { name: "yt-dlp", path: null, version: null };
  it("says what runs, else the version and the last update's note", () => {
    expect(toolDetail(found, true, undefined)).toBe("Updating. This can take a few minutes…");
    expect(toolDetail(missing, true, undefined)).toBe("Installing. This can take a few minutes…");
    expect(toolDetail(found, false, "Already the newest")).toBe("ffmpeg version 8.1.1 · Already the newest");
    expect(toolDetail(found, false, undefined)).toBe("ffmpeg version 8.1.1");
    expect(toolDetail(missing, false, undefined)).toBe("Not found on this computer");
  });
});
