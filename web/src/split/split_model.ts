// The Split screen's reckoning: the minutes per chunk as typed, how many chunks of which lengths a
// video will make, the plan's rows, and when a followed split has a chunk list to read.

import { fileNameOf } from "../lib/commands";
import { formatDuration } from "../lib/format";
import type { Job } from "../lib/types";


/** The quick choices of minutes per chunk. */
export const quickMinutes = [5, 10, 15, 30];

/** The plan lists at most this many rows; its heading still gives the whole count. */
export const planRowLimit = 200;

/** The chooser's stand-in in the preview, where no dialog opens. */
export const previewVideoPath = "/Users/you/Movies/Lecture recording.mp4";

/**
 * Reads the minutes text as the platform reads a plain number (surrounding spaces ignored, a
 * decimal comma not read); gives the minutes when they make a chunk of one second at least, else
 * null.
 */
export function validMinutes(text: string): number | null {
  if (text.trim() === "") return null;
  const minutes = Number(text);
  return Number.isFinite(minutes) && minutes * 60 >= 1 ? minutes : null;
}

/**
 * How many chunks a video of `lengthS` seconds makes at `minutes` a chunk: 0 without valid minutes
 * or a known length. An exact multiple of the chunk length gives that multiple, not one more.
 */
export function chunkCount(lengthS: number, minutes: number | null): number {
  if (minutes === null || !(lengthS > 0)) return 0;
  return Math.max(1, Math.ceil(lengthS / (minutes * 60) - 0.000001));
}

export interface PlanRow {
  n: number;
  start_s: number;
  length_s: number;
}

/** The planned chunks, the first `planRowLimit` of them: where each starts and how long it runs. */
export function planRows(count: number, totalS: number, chunkS: number): PlanRow[] {
  const rows: PlanRow[] = [];
  for (let r = 0; r < Math.min(count, planRowLimit); r++) {
    rows.push({ n: r + 1, start_s: r * chunkS, length_s: Math.min(chunkS, totalS - r * chunkS) });
  }
  return rows;
}

/** The primary button's label before a split: the count when it is above one. */
export function splitLabel(count: number): string {
  return count > 1 ? `Split into ${count} chunks` : "Split";
}

/** "1 chunk written", "3 chunks written". */
export function chunksWritten(n: number): string {
  return `${n} ${n === 1 ? "chunk" : "chunks"} written`;
}

/** The back end's own sentence for a video whose length the probe cannot tell. */
export const unknownLengthText = "ffmpeg cannot tell how long this file is, so it cannot be split.";

/**
 * The line under the minutes: what the cut will make, or why it cannot be planned. Null minutes
 * give the field's error; a video of unknown length gives the back end's refusal in place of a
 * plan of 0 chunks.
 */
export function chunksLine(lengthS: number, minutes: number | null): { text: string; error: boolean } {
  if (minutes === null) return { text: "Enter a number above 0, such as 10 or 2.5.", error: true };
  const count = chunkCount(lengthS, minutes);
  if (count === 0) return { text: unknownLengthText, error: true };
  if (count === 1) {
    return {
      text: `The video is ${formatDuration(lengthS)} long, shorter than one chunk of that length, so you get one chunk: a copy of the whole video.`,
      error: false,
    };
  }
  const chunkS = minutes * 60;
  return {
    text: `${count} chunks of about ${formatDuration(chunkS)}; the last holds the remaining ${formatDuration(lengthS - (count - 1) * chunkS)}.`,
    error: false,
  };
}

/** A file name less its last extension. */
export function stemOf(path: string): string {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf(".");
  return dot < 0 ? name : name.slice(0, dot);
}

/** The "Picture" fact: "{height}p · {codec}", either part alone, or "none". */
export function pictureFact(height: number | null, codec: string | null): string {
  const parts = [height ? `${height}p` : null, codec].filter(Boolean);
  return parts.length > 0 ? parts.join(" · ") : "none";
}

/** The chunk list a followed job points at: its output once it is done with one, else none. */
export function chunkManifest(job: Job | null): string | null {
  return job && job.state === "done" && job.output ? job.output : null;
}

/** Tells whether a job is running or queued. */
export function isBusy(job: Job | null): boolean {
  return job !== null && (job.state === "running" || job.state === "queued");
}
