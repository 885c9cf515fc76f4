// The steps of a cover that Gemini designs: the moments it chooses from (found first when there
// are none), its plan of frames and hook, then the picture drawn around those frames.

import type { ArtPlan } from "./combine_types";
import { framesWithPick, headlineFromTitle } from "./cover_model";

export interface GeminiRun {
  title: string;
  headline: string;
  picked: number | null;
  geminiFrames: number[] | null;
  /** The moments already found, or none. */
  moments: { at_ms: number }[] | null;
  /** Finds the moments; none when the search failed (it has shown its own error). */
  findMoments: () => Promise<{ at_ms: number }[] | null>;
  plan: (atMs: number[]) => Promise<ArtPlan>;
  art: (frames: number[]) => Promise<ArrayBuffer>;
  setGeminiFrames: (frames: number[]) => void;
  pick: (ms: number) => void;
  setHeadline: (text: string) => void;
  finish: (bytes: ArrayBuffer, words: string, atMs: number) => Promise<void>;
}

/**
 * Has Gemini design one cover. The plan is asked for only while Gemini has chosen no frames; after
 * that each try sends the chosen frames again, a moment the user picked since put first.
 */
export async function runGemini(run: GeminiRun): Promise<void> {
  let frames = run.geminiFrames;
  let words = run.headline;
  if (frames && frames.length > 0) {
    frames = framesWithPick(frames, run.picked);
  } else {
    const moments = run.moments ?? (await run.findMoments());
    if (!moments) return;
    const plan = await run.plan(moments.map((moment) => moment.at_ms));
    frames = plan.frames.map((index) => moments[index]?.at_ms).filter((ms): ms is number => ms !== undefined);
    run.setGeminiFrames(frames);
    if (frames.length > 0) run.pick(frames[0]);
    if (plan.headline.length > 0 && run.headline === headlineFromTitle(run.title)) {
      words = plan.headline.join("\n");
      run.setHeadline(words);
    }
  }
  const bytes = await run.art(frames);
  await run.finish(bytes, words, frames[0] ?? 0);
}
