import { describe, expect, it } from "vitest";
import { runGemini, type GeminiRun } from "../../src/combine/cover_gemini";

function fakeRun(over: Partial<GeminiRun>) {
  const seen = { plans: [] as number[][], arts: [] as number[][], finds: 0, finished: [] as { words: string; atMs: number }[], frames: null as number[] | null, picked: null as number | null, headline: null as string | null };
  const moments = [1000, 2000, 3000, 4000, 5000].map((at_ms) => ({ at_ms }));
  const run: GeminiRun = {
    title: "Lost Bride [Ep 1]",
    headline: "Lost Bride",
    picked: null,
    geminiFrames: null,
    moments: null,
    findMoments: async () => {
      seen.finds += 1;
      return moments;
    },
    plan: async (atMs) => {
      seen.plans.push(atMs);
      return { frames: [3, 1], headline: ["ផ្ទះមួយ", "អាថ៌កំបាំង"] };
    },
    art: async (frames) => {
      seen.arts.push(frames);
      return new ArrayBuffer(1);
    },
    setGeminiFrames: (frames) => (seen.frames = frames),
    pick: (ms) => (seen.picked = ms),
    setHeadline: (text) => (seen.headline = text),
    finish: async (_bytes, words, atMs) => void seen.finished.push({ words, atMs }),
    ...over,
  };
  return { run, seen };
}

describe("runGemini", () => {
  it("finds the moments first when there are none, plans once, and takes the hook while the headline is the title's", async () => {
    const { run, seen } = fakeRun({});
    await runGemini(run);
    expect(seen.finds).toBe(1);
    expect(seen.plans).toEqual([[1000, 2000, 3000, 4000, 5000]]);
    expect(seen.frames).toEqual([4000, 2000]);
    expect(seen.picked).toBe(4000);
    expect(seen.headline).toBe("ផ្ទះមួយ\nអាថ៌កំបាំង");
    expect(seen.arts).toEqual([[4000, 2000]]);
    expect(seen.finished).toEqual([{ words: "ផ្ទះមួយ\nអាថ៌កំបាំង", atMs: 4000 }]);
  });

  it("keeps a headline the user wrote", async () => {
    const { run, seen } = fakeRun({ headline: "My own words", moments: [{ at_ms: 1 }, { at_ms: 2 }, { at_ms: 3 }, { at_ms: 4 }] });
    await runGemini(run);
    expect(seen.finds).toBe(0);
    expect(seen.headline).toBeNull();
    expect(seen.finished[0].words).toBe("My own words");
  });

  it.each([
    { picked: 9000, frames: [4000, 2000, 3000], sent: [9000, 4000, 2000] },
    { picked: 2000, frames: [4000, 2000, 3000], sent: [4000, 2000, 3000] },
    { picked: null, frames: [4000], sent: [4000] },
  ])("with Gemini's frames $frames and $picked picked, sends $sent and asks no plan", async ({ picked, frames, sent }) => {
    const { run, seen } = fakeRun({ picked, geminiFrames: frames });
    await runGemini(run);
    expect(seen.plans).toEqual([]);
    expect(seen.finds).toBe(0);
    expect(seen.arts).toEqual([sent]);
    expect(seen.finished[0].atMs).toBe(sent[0]);
  });

  it("ends without a picture when the moments cannot be found", async () => {
    const { run, seen } = fakeRun({ findMoments: async () => null });
    await runGemini(run);
    expect(seen.plans).toEqual([]);
    expect(seen.arts).toEqual([]);
  });
});
