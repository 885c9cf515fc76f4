// The records the combine screen exchanges with the back end: its settings, reports, levels
// and the facts of its inputs. The calls, the models and the screen all take them from here.

import type { MediaFacts } from "../lib/types";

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
