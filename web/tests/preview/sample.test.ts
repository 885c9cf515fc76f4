import { describe, expect, it } from "vitest";
import { flaggedCues, generateTranscript, seededRandom, stemOf } from "../../src/preview/sample";

describe("the sample data", () => {
  it("draws from the seeded generator x ← x × 16807 mod 2147483647 from 7", () => {
    const random = seededRandom(7);
    expect(random() * 2147483647).toBeCloseTo(117_649, 3);
    expect(random() * 2147483647).toBeCloseTo(1_977_326_743, 1);
    const again = seededRandom(7);
    const a = Array.from({ length: 50 }, () => again());
    const b = Array.from({ length: 50 }, seededRandom(7));
    expect(a).toEqual(b);
  });

  it("generates the same 1842 cues every time, in order and inside the film", () => {
    const first = generateTranscript();
    expect(first).toEqual(generateTranscript());
    expect(first.lines).toHaveLength(1842);
    for (let i = 1; i < first.lines.length; i += 1) expect(first.lines[i].start_ms).toBeGreaterThanOrEqual(first.lines[i - 1].end_ms);
    expect(first.lines.at(-1)!.end_ms).toBeLessThanOrEqual(8_048_000);
    expect(Object.keys(first.speakers)).toEqual(["S1", "S2", "S3", "S4"]);
  });

  it("flags very short cues exactly, and the others at about their rates", () => {
    const { lines } = generateTranscript();
    for (const line of lines) expect(line.flags.includes("very_short")).toBe(line.end_ms - line.start_ms < 500);
    const count = (flag: string) => lines.filter((line) => line.flags.includes(flag as never)).length;
    expect(count("overlap")).toBeLessThan(25);
    expect(count("uncertain_speaker")).toBeLessThan(15);
    expect(count("low_confidence")).toBeLessThan(20);
    expect(flaggedCues(generateTranscript())).toBeGreaterThan(count("very_short") - 1);
    const speakers = new Set(lines.map((line) => line.speaker));
    expect([...speakers].sort()).toEqual([1, 2, 3, 4]);
    expect(lines.filter((line) => line.speaker === 1).length).toBeGreaterThan(lines.filter((line) => line.speaker === 4).length);
  });

  it("names stems in lower case with runs of other characters as one hyphen", () => {
    expect(stemOf("Sample Film A")).toBe("sample-film-a");
    expect(stemOf("The  River -- House (2024)")).toBe("the-river-house-2024");
  });
});
