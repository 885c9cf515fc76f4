// What the Download screen shows and sends, worked out from the probe's answer, the boxes and
// the download jobs of the library.

import { fileNameOf } from "../lib/commands";
import { formatBytes } from "../lib/format";
import type { MarkKind } from "../lib/film_status";
import { elsewhereLabel, offers, runsElsewhere } from "../lib/job_store";
import type { FileView, FilmView, Job, ToolStatus } from "../lib/types";
import type { Choices, Info, Quality } from "./download_api";

/** The rights sentence: the rights box's label, and inside the blocking reason. */
export const rightsText = "I own this video or have permission to reuse it";

/** The back end's note on a download that waits for the one before it. */
export const waitingNote = "Waiting for the download before it";

/** Reads "1:02:03", "62:03" or "3723" (each piece may carry a decimal part) as seconds; null when it does not read. */
export function parseTimeText(text: string): number | null {
  const pieces = text.trim().split(":");
  if (pieces.length > 3) return null;
  let total = 0;
  for (let i = 0; i < pieces.length; i += 1) {
    if (!/^\d+(\.\d+)?$/.test(pieces[i])) return null;
    const value = Number(pieces[i]);
    if (i > 0 && value >= 60) return null;
    total = total * 60 + value;
  }
  return total;
}

/** Writes seconds as "h:mm:ss", always with the hours: 75 gives "0:01:15". */
export function formatSectionTime(seconds: number): string {
  const total = Math.max(0, Math.round(seconds));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return `${h}:${String(m).padStart(2, "0")}:${String(s).padStart(2, "0")}`;
}

/** The host of a link less a first "www" label, or "Web" when the text is not an address. */
export function linkHostLabel(link: string): string {
  let host: string;
  try {
    host = new URL(link.trim()).hostname;
  } catch {
    return "Web";
  }
  if (host === "") return "Web";
  return host.startsWith("www.") ? host.slice(4) : host;
}

/** Whether a link holds the query key `list=`, as a playlist's link does. */
export function isPlaylistLink(link: string): boolean {
  return /[?&]list=/.test(link);
}

let languageNames: Intl.DisplayNames | null | undefined;

/** The English name of a language code, or the code itself when none is known. */
export function languageName(code: string): string {
  try {
    if (languageNames === undefined) languageNames = new Intl.DisplayNames(["en"], { type: "language", fallback: "none" });
    const name = languageNames?.of(code);
    return name ? name : code;
  } catch {
    return code;
  }
}

export const qualityLabels: Record<Quality, string> = { "1080": "1080p", "720": "720p", audio: "audio" };

export type RowTone = "done" | "failed" | "paused" | "waiting" | "running";
export type RowAction = "pause" | "resume" | "retry" | "transcribe";

export const rowActionLabels: Record<RowAction, string> = {
  pause: "Pause",
  resume: "Resume",
  retry: "Retry",
  transcribe: "Send to 2",
};

export const rowToneMarks: Record<RowTone, MarkKind | null> = {
  done: "done",
  running: "running",
  paused: "attention",
  failed: "failed",
  waiting: null,
};

export interface RowState {
  text: string;
  tone: RowTone;
  /** None for a download that another window runs: only that one can pause it. */
  action: RowAction | null;
  note: string;
}

/** How far a download has come, in whole percent. */
export function downloadPercent(job: Job): number {
  return Math.round(100 * Math.min(1, job.state === "done" ? 1 : job.part_fraction));
}

export function downloadRowState(job: Job): RowState {
  const state = ownRowState(job);
  if (!runsElsewhere(job)) return state;
  return { ...state, action: null, note: job.note ? `${elsewhereLabel(job)} · ${job.note}` : elsewhereLabel(job) };
}

function ownRowState(job: Job): RowState {
  switch (job.state) {
    case "done":
      return { text: "Done", tone: "done", action: "transcribe", note: job.output ? `Saved as ${fileNameOf(job.output)}` : "Saved" };
    case "failed":
      return { text: "Failed", tone: "failed", action: "retry", note: job.error || "Stopped. Retry to continue." };
    case "paused":
      return {
        text: "Paused",
        tone: "paused",
        action: "resume",
        note: job.part_fraction > 0 ? `Paused at ${downloadPercent(job)}%. Resume continues the partial file.` : "Paused.",
      };
    default:
      if (job.state === "queued" || job.note === waitingNote) {
        return { text: "Waiting", tone: "waiting", action: "pause", note: "Starts when the download before it finishes." };
      }
      return { text: `${downloadPercent(job)}%`, tone: "running", action: "pause", note: job.note || "Starting" };
  }
}

export function isActiveJob(job: Job): boolean {
  return job.state === "running" || job.state === "queued";
}

/** Every download job of the library, oldest first, equal times in order of their ids. */
export function downloadJobs(jobs: Iterable<Job>): Job[] {
  return [...jobs]
    .filter((job) => job.tool === "download")
    .sort((a, b) => a.created_at - b.created_at || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

/** The active download that is moving now: the first whose row shows it running. */
export function runningDownload(jobs: Job[]): Job | null {
  return jobs.find((job) => isActiveJob(job) && downloadRowState(job).tone === "running") ?? null;
}

/** The order "Pause" pauses the active downloads in: the waiting ones in queue order, the running one last. */
export function pauseAllOrder(jobs: Job[]): Job[] {
  // A download that another window runs is not this window's to pause.
  const active = jobs.filter((job) => offers(job, "pause"));
  const running = runningDownload(active);
  return running ? [...active.filter((job) => job !== running), running] : active;
}

/** Pauses the active downloads one after the other, each pause awaited. */
export async function pauseAll(jobs: Job[], pause: (job: Job) => Promise<void>): Promise<void> {
  for (const job of pauseAllOrder(jobs)) await pause(job);
}

export function partError(fromText: string, toText: string, duration: number | null): string | null {
  const from = parseTimeText(fromText);
  const to = parseTimeText(toText);
  if (from === null || to === null) return "Write the times as 1:02:03, 62:03 or 3723.";
  if (to <= from) return "The end must come after the start.";
  if (duration !== null && to > duration + 1) return `The video is ${formatSectionTime(duration)} long.`;
  return null;
}

export interface ChoiceBoxes {
  quality: Quality;
  audioToo: boolean;
  captions: boolean;
  part: boolean;
  from: string;
  to: string;
  rights: boolean;
}

export function isPlaylist(answer: Info | null): boolean {
  return answer !== null && answer.entries.length > 0;
}

export function partApplies(answer: Info | null, boxes: ChoiceBoxes): boolean {
  return boxes.part && !isPlaylist(answer);
}

/** Why nothing can be queued now, or null when the download may start. */
export function blockingReason(tool: ToolStatus | null, answer: Info | null, boxes: ChoiceBoxes): string | null {
  if (tool !== null && tool.path === null) return "yt-dlp is needed first";
  if (answer === null) return "Paste a link first";
  if (!boxes.rights) return `Tick “${rightsText}” first`;
  return partApplies(answer, boxes) ? partError(boxes.from, boxes.to, answer.duration_s) : null;
}

/** What `start` is sent beside the answer. */
export function choicesOf(answer: Info | null, boxes: ChoiceBoxes): Choices {
  const choices: Choices = {
    quality: boxes.quality,
    audio_too: boxes.quality !== "audio" && boxes.audioToo,
    captions: boxes.captions,
    rights: boxes.rights,
  };
  if (partApplies(answer, boxes)) {
    const from = parseTimeText(boxes.from);
    const to = parseTimeText(boxes.to);
    if (from !== null && to !== null) choices.section = { from_s: from, to_s: to };
  }
  return choices;
}

const fileNotes: [string, string][] = [
  [".source-thumbnail.jpg", "The video's own thumbnail"],
  [".mp4", "The video, for 5 Combine"],
  [".m4a", "The sound by itself"],
  [".srt", "Uploader captions, no speaker labels"],
  [".info.json", "Title, channel, link and licence"],
];

/** The note shown beside a downloaded file: what it is, else its size. */
export function outputFileNote(file: FileView): string {
  return fileNotes.find(([end]) => file.name.endsWith(end))?.[1] ?? formatBytes(file.size_bytes);
}

export function downloadFiles(film: FilmView | null): FileView[] {
  return film ? film.files.filter((file) => file.record?.tool === "download") : [];
}

/** The film's download job: the last of the queue in its folder. */
export function filmDownloadJob(film: FilmView | null, jobs: Job[]): Job | null {
  if (!film) return null;
  let found: Job | null = null;
  for (const job of jobs) if (job.dir === film.dir) found = job;
  return found;
}

export function jobQuality(job: Job): Quality | null {
  const settings = job.settings as { quality?: unknown } | null;
  const quality = settings && typeof settings === "object" ? settings.quality : undefined;
  return quality === "1080" || quality === "720" || quality === "audio" ? quality : null;
}

/** The file the film's download saves, or none. */
export function outputFile(film: FilmView | null, job: Job | null): string | null {
  if (!film) return null;
  if (film.source && downloadFiles(film).some((file) => file.name === film.source)) return film.source;
  if (!job) return null;
  return `${film.stem}.${jobQuality(job) === "audio" ? "m4a" : "mp4"}`;
}

/** The quality to keep after a probe: the chosen one when the answer offers it, else its first. */
export function qualityAfterProbe(answer: Info, chosen: Quality): Quality {
  if (answer.choices.some((choice) => choice.quality === chosen)) return chosen;
  return answer.choices[0]?.quality ?? chosen;
}

/**
 * One walk of the send-when-done rule: records every download's state, and names the folder of
 * the first one seen before in another state that is done now (when the box is ticked).
 */
export function walkFinished(last: Map<string, string>, jobs: Job[], ticked: boolean): { seen: Map<string, string>; send: string | null } {
  const seen = new Map(last);
  let send: string | null = null;
  for (const job of jobs) {
    const before = last.get(job.id);
    seen.set(job.id, job.state);
    if (ticked && send === null && before !== undefined && before !== "done" && job.state === "done") send = job.dir;
  }
  return { seen, send };
}

/** The settings a download job was started with, as far as the queue shows them. */
export interface RowSettings {
  title: string;
  duration_s: number | null;
  section: { from_s: number; to_s: number } | null;
  quality: Quality | null;
}

export function rowSettings(job: Job): RowSettings {
  const s = (job.settings && typeof job.settings === "object" ? job.settings : {}) as Record<string, unknown>;
  const section = s.section as { from_s?: unknown; to_s?: unknown } | null | undefined;
  return {
    title: typeof s.title === "string" ? s.title : "",
    duration_s: typeof s.duration_s === "number" ? s.duration_s : null,
    section:
      section && typeof section.from_s === "number" && typeof section.to_s === "number" ? { from_s: section.from_s, to_s: section.to_s } : null,
    quality: jobQuality(job),
  };
}
