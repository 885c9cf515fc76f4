// What the combine screen works out from the film, its files and the newest combine job: the
// paths it renders from and to, the view it shows, and the texts it writes.

import type { FileView, FilmView, Job } from "../lib/types";
import type { CombineRecord, InputFacts } from "./combine_types";
import { loadStoredDraft, settingsToDraft, defaultCombineDraft, type CombineDraft } from "./mix_model";

export const copyableCodecs = ["h264", "hevc", "av1", "vp9", "mpeg4"];
export const renderParts = ["Measure the loudness of the mix", "Render"];
export const peakCeiling = -1.5;
export const sampleLengthS = 120;

export const loudnessTargets: { value: number; label: string }[] = [
  { value: -16, label: "−16 LUFS · streaming and web" },
  { value: -14, label: "−14 LUFS · louder web platforms" },
  { value: -23, label: "−23 LUFS · EBU R128 broadcast" },
  { value: -24, label: "−24 LUFS · US broadcast" },
];

export interface FilmPaths {
  video: string;
  defaultVoice: string | null;
  subtitles: string | null;
  exportOut: string;
  sampleOut: string;
  exportFile: FileView | null;
  sampleFile: FileView | null;
}

const hasFile = (film: FilmView, name: string) => film.files.some((file) => file.name === name);
const combineFile = (film: FilmView, name: string) =>
  film.files.find((file) => file.name === name && file.record?.tool === "combine") ?? null;

export function filmPaths(film: FilmView): FilmPaths {
  const { dir, stem } = film;
  return {
    video: `${dir}/${film.source ?? ""}`,
    defaultVoice: hasFile(film, `${stem}.km.wav`) ? `${dir}/${stem}.km.wav` : null,
    subtitles: hasFile(film, `${stem}.km.srt`) ? `${dir}/${stem}.km.srt` : null,
    exportOut: `${dir}/${stem}.km.mp4`,
    sampleOut: `${dir}/${stem}.km.sample.mp4`,
    exportFile: combineFile(film, `${stem}.km.mp4`),
    sampleFile: combineFile(film, `${stem}.km.sample.mp4`),
  };
}

/** The record settings of a combine file, when they hold a render's settings and report. */
export function combineRecord(file: FileView | null): CombineRecord | null {
  const value = file?.record?.settings as Partial<CombineRecord> | null | undefined;
  if (!value || typeof value !== "object" || !value.settings || !value.report) return null;
  return value as CombineRecord;
}

/**
 * The draft a film opens with: its stored draft, else its export's settings, else the defaults;
 * `reset` tells that a stored draft was there but did not read. An export recorded for another
 * folder (a film folder copied from outside keeps the original's record, naming the original's
 * voice and music) counts as none.
 */
export function initialDraft(film: FilmView): { draft: CombineDraft; reset: boolean } {
  const stored = loadStoredDraft(film.dir);
  if (stored.state === "read") return { draft: stored.value, reset: false };
  const reset = stored.state === "dropped";
  const paths = filmPaths(film);
  const exported = combineRecord(paths.exportFile);
  if (exported && paths.defaultVoice && exported.settings.out === paths.exportOut)
    return { draft: settingsToDraft(exported.settings, paths.defaultVoice), reset };
  return { draft: defaultCombineDraft, reset };
}

/** What the screen says when a film's stored draft did not read and it opened without it. */
export function draftResetText(film: FilmView): string {
  return `The Combine settings kept for ${film.title} could not be read, so they were reset. Check the mix before you render.`;
}

/** The job the screen follows: the newest combine job of the film unless it is done. */
export function openJobOf(newest: Job | null): Job | null {
  return newest && newest.state !== "done" ? newest : null;
}

/** The controls are locked while a job is queued, running or paused; a failed one frees them. */
export function isLocked(openJob: Job | null): boolean {
  return openJob !== null && openJob.state !== "failed";
}

export function isSample(job: Job): boolean {
  const settings = job.settings as { sample_from?: number | null } | null;
  return settings?.sample_from !== null && settings?.sample_from !== undefined;
}

export function isStale(file: FileView | null): boolean {
  return file !== null && file.stale_inputs.length > 0;
}

/** Whether a current export takes over the screen from the editor. */
export function showsExport(paths: FilmPaths, openJob: Job | null, showExported: boolean): boolean {
  return openJob === null && combineRecord(paths.exportFile) !== null && !isStale(paths.exportFile) && showExported;
}

export function durationOf(film: FilmView, facts: InputFacts | null): number {
  return film.facts?.duration_s ?? facts?.video?.duration_s ?? 0;
}

export function videoCodecOf(film: FilmView, facts: InputFacts | null): string | null {
  return facts?.video?.video_codec ?? film.facts?.video_codec ?? null;
}

export function canCopy(codec: string | null): boolean {
  return codec === null || copyableCodecs.includes(codec);
}

/** How much longer the voices run than the video, and whether that is within half a second. */
export function lengthCheck(facts: InputFacts | null, offsetMs: number): { diff: number; matches: boolean } | null {
  if (!facts?.voice || !facts.video) return null;
  const diff = facts.voice.duration_s + offsetMs / 1000 - facts.video.duration_s;
  return { diff, matches: Math.abs(diff) <= 0.5 };
}

/** Where a sample starts: at the playhead, but with two minutes left before the end, and not before 0. */
export function sampleStart(playheadS: number, durationS: number): number {
  return Math.max(0, Math.min(playheadS, durationS - sampleLengthS));
}

/** The render whose loudness the screen shows: the newer of the sample and the export. */
export function measuredRecord(paths: FilmPaths): CombineRecord | null {
  const sample = paths.sampleFile;
  const exported = paths.exportFile;
  if (sample && (!exported || (sample.record?.made_at ?? 0) > (exported.record?.made_at ?? 0))) return combineRecord(sample);
  return combineRecord(exported);
}

const minus = "\u2212";

export function formatGain(db: number, muted = false): string {
  if (muted) return "Muted";
  const sign = db > 0 ? "+" : db < 0 ? minus : "";
  return `${sign}${Math.abs(db).toFixed(1)} dB`;
}

export function formatClock(ms: number): string {
  const two = (n: number) => String(n).padStart(2, "0");
  const h = Math.floor(ms / 3_600_000) % 100;
  const m = Math.floor(ms / 60_000) % 60;
  const s = Math.floor(ms / 1000) % 60;
  return `${two(h)}:${two(m)}:${two(s)}`;
}

export function formatLevel(v: number): string {
  return `${v < 0 ? minus : ""}${Math.abs(v).toFixed(1)}`;
}

/** How long ago a file was made, from Unix seconds. */
export function exportedAgo(t: number, nowS: number = Date.now() / 1000): string {
  const s = nowS - t;
  if (s < 90) return "just now";
  if (s < 3600) return `${Math.round(s / 60)} min ago`;
  if (s < 86_400) return `${Math.round(s / 3600)} h ago`;
  if (s < 172_800) return "yesterday";
  return `${Math.round(s / 86_400)} days ago`;
}

export function staleExportMessage(name: string, staleInputs: string[], stem: string): string {
  let what: string;
  if (staleInputs.includes(`${stem}.km.wav`)) what = "the Khmer voice track changed in 4 Voice";
  else if (staleInputs.includes(`${stem}.km.srt`)) what = "the translation changed in 3 Translate";
  else what = `${staleInputs.join(" and ")} changed`;
  return `${name} was exported before ${what}. Export again to include the change.`;
}

export function lengthSentence(diff: number): string {
  const d = Math.abs(diff).toFixed(1);
  return diff < 0 ? `The voice track ends ${d} s before the video` : `The voice track runs ${d} s past the end of the video`;
}

// A number as a person writes one: digits, a sign in front, a decimal point; no exponent.
const plainNumber = /^\s*-?(\d+\.?\d*|\.\d+)\s*$/;
// A sign or a point typed on the way to a number, shown as typed while the value stands.
const numberUnderWay = /^-$|^-?\d+\.$/;

/**
 * What a text typed into the offset field sets: the whole milliseconds the draft takes (0 for a
 * text that is not a plain number, so "1e4" is 0, not 10 s) and the text the field then shows,
 * which is that value, so the field never shows what the export does not use.
 */
export function typedOffset(text: string): { offsetMs: number; shown: string } {
  const offsetMs = plainNumber.test(text) ? Math.round(Number(text)) || 0 : 0;
  return { offsetMs, shown: numberUnderWay.test(text) ? text : String(offsetMs) };
}

/** A path for the user: the home folder written as "~". */
export function homeShortened(path: string): string {
  return path.replace(/^\/(?:Users|home)\/[^/]+(?=\/|$)/, "~");
}

/** The preview's stand-in for a chosen file: "/demo/", a slug of the chooser's name and its first extension. */
export function demoPath(name: string, extensions: string[]): string {
  return `/demo/${name.toLowerCase().replace(/[^\p{L}\p{N}_]+/gu, "-")}.${extensions[0]}`;
}
