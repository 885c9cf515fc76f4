// The combine calls and the records they exchange with the back end.

import { inApp } from "../lib/bridge";
import { callCommand, openDialog } from "../lib/commands";
import type { Estimate, Job, MediaFacts } from "../lib/types";
import { demoPath } from "./combine_model";

export type ChannelId = "voice" | "music" | "original";

export interface Channel {
  db: number;
  mute: boolean;
}

export interface Mix {
  voice: Channel;
  music: Channel;
  original: Channel;
  duck: boolean;
}

export type Picture = "copy" | "reencode";
export type Tracks = "khmer_and_original" | "khmer_only";
export type Subs = "none" | { track: string } | { burn: string };

/** What `start_combine` renders, and what a combine file's record keeps of its run. */
export interface CombineSettings {
  video: string;
  voice: string;
  music: string | null;
  split_music: boolean;
  mix: Mix;
  lufs: number;
  offset_ms: number;
  picture: Picture;
  tracks: Tracks;
  subs: Subs;
  sample_from: number | null;
  out: string;
}

export interface Loudness {
  input_i: number;
  input_tp: number;
  input_lra: number;
  input_thresh: number;
  output_i: number;
  output_tp: number;
  target_offset: number;
  normalization_type: string;
}

export interface Report {
  took_s: number;
  loudness: Loudness;
  length: { video_s: number; voice_s: number; diff_s: number; matches: boolean };
  cues: number | null;
  speakers: number | null;
  overruns: number;
  look: { at_ms: number; note: string }[];
}

/** The record settings of a file the combine step made. */
export interface CombineRecord {
  settings: CombineSettings;
  report: Report;
}

/** The sound level of a file: one whole dB value (−60 to 0) per `step_ms`. */
export interface Levels {
  step_ms: number;
  db: number[];
}

/** A moment of the film worth a cover: higher scores are clearer pictures. */
export interface Moment {
  at_ms: number;
  score: number;
}

/** The moments Gemini chose (indexes into the moments it was sent, best first) and its hook's lines. */
export interface ArtPlan {
  frames: number[];
  headline: string[];
}

export interface InputPaths {
  video: string | null;
  voice: string | null;
  music: string | null;
  subs: string | null;
}

export interface SubsFacts {
  cues: number;
  speakers: number;
}

export interface InputFacts {
  video: MediaFacts | null;
  voice: MediaFacts | null;
  music: MediaFacts | null;
  subs: SubsFacts | null;
  can_burn: boolean;
}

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
