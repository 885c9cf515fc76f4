// The combine calls; the records they exchange are in combine_types.

import { inApp } from "../lib/bridge";
import { callCommand, openDialog } from "../lib/commands";
import type { Estimate, Job } from "../lib/types";
import { demoPath } from "./combine_model";
import type { ArtPlan, CombineSettings, InputFacts, InputPaths, Levels, Moment } from "./combine_types";

/** The combine screen's calls, each sending its arguments under the command's own keys. */
export const combineApi = {
  inputs: (paths: InputPaths) => callCommand<InputFacts>("combine_inputs", { paths }),
  start: (settings: CombineSettings) => callCommand<Job>("start_combine", { settings }),
  levels: (path: string) => callCommand<Levels>("combine_levels", { path }),
  episodes: (video: string, everyS: number, title: string) => callCommand<string[]>("combine_episodes", { video, everyS, title }),
  moments: (video: string) => callCommand<Moment[]>("combine_moments", { video }),
  /** One JPEG frame of the film, as its bytes. */
  frame: (video: string, atMs: number, width: number, height: number, enhance: boolean, place = 0.5) =>
    callCommand<ArrayBuffer>("combine_frame", { video, atMs, width, height, enhance, place }),
  artQuote: () => callCommand<Estimate | null>("combine_art_quote"),
  artPlan: (video: string, atMs: number[], title: string, subs: string | null, confirmedUsd: number | null) =>
    callCommand<ArtPlan>("combine_art_plan", { video, atMs, title, subs, confirmedUsd }),
  /** The picture Gemini drew, as its bytes. */
  art: (video: string, atMs: number[], kind: "thumbnail" | "banner", confirmedUsd: number | null) =>
    callCommand<ArrayBuffer>("combine_art", { video, atMs, kind, confirmedUsd }),
  saveCover: (dir: string, name: string, jpeg: number[]) => callCommand<string>("combine_save_cover", { dir, name, jpeg }),
};

/**
 * Lets the user choose one media file and gives its path, or none when the chooser is cancelled.
 * The preview answers at once with a path under /demo/ named after the chooser.
 */
export async function chooseMediaFile(name: string, extensions: string[]): Promise<string | null> {
  if (!inApp) return demoPath(name, extensions);
  const chosen = await openDialog({ multiple: false, filters: [{ name, extensions }] });
  return typeof chosen === "string" ? chosen : null;
}
