// What the exported film's view works out without a page: the run's summary, the episode cut,
// the cover kinds and the headline that goes on a cover.

import { formatBytes, formatCount } from "../lib/format";
import type { FileView, FilmView } from "../lib/types";
import type { CombineSettings, Report } from "./combine_types";
import { formatLevel, homeShortened, lengthSentence } from "./combine_model";

export type CoverKind = "thumbnail" | "banner";

export interface CoverKindInfo {
  kind: CoverKind;
  label: string;
  w: number;
  h: number;
  safe: { w: number; h: number } | null;
  largestFile: number;
  headlineLines: number;
  emptyText: string;
}

export const coverKinds: CoverKindInfo[] = [
  { kind: "thumbnail", label: "Thumbnail", w: 1280, h: 720, safe: null, largestFile: 2_000_000, headlineLines: 3, emptyText: "For the video on YouTube" },
  { kind: "banner", label: "Banner", w: 2560, h: 1440, safe: { w: 1546, h: 423 }, largestFile: 6_000_000, headlineLines: 2, emptyText: "For the top of a YouTube channel" },
];

export const coverKindInfo = (kind: CoverKind): CoverKindInfo => coverKinds.find((info) => info.kind === kind) ?? coverKinds[0];

export const accentColours: { name: string; colour: string }[] = [
  { name: "Yellow", colour: "#FFE600" },
  { name: "White", colour: "#FFFFFF" },
  { name: "Red", colour: "#FF3B30" },
  { name: "Cyan", colour: "#2DE2FF" },
];

export const coverFontStack = `"Noto Sans Khmer Variable", "Noto Sans Khmer", "Khmer Sangam MN", "Inter Variable", sans-serif`;
export const defaultBadge = "និយាយខ្មែរ";
export const episodePresets = [10, 15, 20, 30];
/** The JPEG qualities a cover is tried at, best first, while its file is over the kind's limit. */
export const coverQualities = [0.92, 0.85, 0.75, 0.6];

export function formatTook(s: number): string {
  return s < 60 ? `${s} s` : `${Math.floor(s / 60)} min ${s % 60} s`;
}

const opening = "【[(（";
const closing = "】])）";

/** The film's title made into a headline: no bracketed asides, nothing after a comma, colon or bar. */
export function headlineFromTitle(title: string): string {
  let text = "";
  for (let i = 0; i < title.length; i += 1) {
    if (opening.includes(title[i])) {
      let end = i + 1;
      while (end < title.length && !closing.includes(title[end])) end += 1;
      if (end < title.length) {
        text += " ";
        i = end;
        continue;
      }
    }
    text += title[i];
  }
  const cut = text.search(/[,:|]/);
  const kept = (cut < 0 ? text : text.slice(0, cut)).replace(/\s+/g, " ").trim();
  return kept || title;
}

/**
 * The largest size, from startSize down in steps of 6 %, at which the text fits the box in at
 * most maxLines lines; at 12 px or less it stops trying. Given lines are kept as they are; a single
 * line is wrapped at its spaces.
 */
export function fitHeadline(
  text: string,
  maxWidth: number,
  maxHeight: number,
  startSize: number,
  measure: (line: string, size: number) => number,
  maxLines: number,
): { size: number; lines: string[] } {
  const given = text.split("\n").map((line) => line.trim()).filter(Boolean);
  const words = text.trim().split(/\s+/).filter(Boolean);
  for (let size = startSize; ; size = Math.floor(size * 0.94)) {
    let lines: string[];
    if (given.length > 1) lines = given;
    else {
      lines = [];
      for (const word of words) {
        const last = lines.length - 1;
        if (last >= 0 && measure(`${lines[last]} ${word}`, size) <= maxWidth) lines[last] = `${lines[last]} ${word}`;
        else lines.push(word);
      }
    }
    const fits = lines.length <= maxLines && lines.length * size * 1.4 <= maxHeight && lines.every((line) => measure(line, size) <= maxWidth);
    if (fits || size <= 12) return { size, lines: lines.slice(0, maxLines) };
  }
}

/** Whether a headline of this size reads as small against the cover's reference height. */
export const isSmallHeadline = (size: number, referenceHeight: number) => size < referenceHeight * 0.085;

/**
 * Whether a badge fitted at this size, from its own startSize, reads as small: it had to shrink
 * by more than a quarter, or it does not fit even at the smallest size tried.
 */
export const isSmallBadge = (size: number, startSize: number, fits: boolean) => !fits || size < startSize * 0.75;

/** The height the cover's type is measured against: the banner's safe area, the thumbnail itself. */
export const referenceHeight = (info: CoverKindInfo) => info.safe?.h ?? info.h;

// The files an export was made from and what it wrote.

export interface WrittenFile {
  type: string;
  path: string;
  note: string;
}

const lastPart = (path: string) => path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);

/** A path inside the film's folder when the film lists a file of that name, else the path as it is. */
export function inFilm(film: FilmView, path: string): string {
  const name = lastPart(path);
  return film.files.some((file) => file.name === name) ? `${film.dir}/${name}` : path;
}

export function filesWritten(film: FilmView, file: FileView, settings: CombineSettings): WrittenFile[] {
  const tracksText = settings.tracks === "khmer_only" ? "Khmer mix only" : "Khmer mix + original sound";
  const rows: WrittenFile[] = [{ type: "MP4", path: `${film.dir}/${file.name}`, note: `${formatBytes(file.size_bytes)} · ${tracksText}` }];
  const subs = settings.subs;
  if (subs !== "none") {
    if ("track" in subs) rows.push({ type: "SRT", path: inFilm(film, subs.track), note: "Khmer subtitles, also inside the .mp4 as a track" });
    else rows.push({ type: "SRT", path: inFilm(film, subs.burn), note: "Khmer subtitles, also drawn into the picture" });
  }
  rows.push({ type: "WAV", path: inFilm(film, settings.voice), note: "Khmer voices only" });
  if (settings.music) rows.push({ type: "WAV", path: inFilm(film, settings.music), note: "Music and effects only" });
  return rows;
}

export interface SummaryRow {
  label: string;
  value: string;
  warn: boolean;
}

export function summaryRows(report: Report, locale?: string): SummaryRow[] {
  const rows: SummaryRow[] = [{ label: "Export took", value: formatTook(report.took_s), warn: false }];
  if (report.cues !== null) rows.push({ label: "Cues", value: formatCount(report.cues, locale), warn: false });
  if (report.speakers !== null) rows.push({ label: "Speakers", value: String(report.speakers), warn: false });
  rows.push({ label: "Lines that overrun", value: String(report.overruns), warn: report.overruns > 0 });
  rows.push({ label: "Loudness", value: `${formatLevel(report.loudness.output_i)} LUFS`, warn: false });
  rows.push({ label: "True peak", value: `${formatLevel(report.loudness.output_tp)} dBTP`, warn: false });
  const matches = report.length.matches;
  rows.push({
    label: "Video and audio length",
    value: matches ? "match" : lengthSentence(report.length.diff_s).replace("The voice track ", "voice "),
    warn: !matches,
  });
  return rows;
}

export const savedTo = (film: FilmView) => homeShortened(film.dir);

// The episode cut.

export const validMinutes = (minutes: number) => Number.isFinite(minutes) && minutes >= 1 && minutes <= 360;

export function episodeCount(minutes: number, videoS: number): number {
  return validMinutes(minutes) ? Math.ceil(videoS / (minutes * 60)) : 0;
}

export function splitLabel(busy: boolean, count: number): string {
  if (busy) return "Splitting…";
  return count > 1 ? `Split into ${count} episodes` : "Split";
}

/** The file row of a finished cut: "3 episodes · first … last". */
export function episodesText(paths: string[]): string {
  const n = paths.length;
  let text = `${n} ${n === 1 ? "episode" : "episodes"} · ${lastPart(paths[0] ?? "")}`;
  if (n > 1) text += ` … ${lastPart(paths[n - 1])}`;
  return text;
}

// The moments Gemini is shown.

/** Gemini's frames, with a picked moment they lack put first, three at most. */
export function framesWithPick(frames: number[], picked: number | null): number[] {
  if (picked === null || frames.includes(picked)) return frames;
  return [picked, ...frames].slice(0, 3);
}

/** The three moments with the highest scores, by index. */
export function topThree(scores: number[]): Set<number> {
  const order = scores.map((score, index) => ({ score, index })).sort((a, b) => b.score - a.score);
  return new Set(order.slice(0, 3).map((entry) => entry.index));
}
