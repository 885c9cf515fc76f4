// The transcript review's document model: pure operations over whole, immutable transcripts.

import type { CueFlag, Transcript, TranscriptLine } from "../lib/types";
import { formatSrtTime } from "../lib/format";

export function speakerKey(n: number | null): string | null {
  return n === null ? null : `S${n}`;
}

/** Every speaker number the names and the lines use, without repeats, ascending. */
export function speakerNumbers(t: Transcript): number[] {
  const seen = new Set<number>();
  for (const key of Object.keys(t.speakers)) {
    const n = Number(key.slice(1));
    if (key.startsWith("S") && key.length > 1 && Number.isInteger(n)) seen.add(n);
  }
  for (const line of t.lines) if (line.speaker !== null) seen.add(line.speaker);
  return [...seen].sort((a, b) => a - b);
}

export function needsCheck(line: TranscriptLine): boolean {
  return !line.checked && line.flags.length > 0;
}

export const flagTexts: Record<CueFlag, string> = {
  overlap: "Two voices may overlap here",
  uncertain_speaker: "A short turn between another speaker's lines",
  low_confidence: "The engine was unsure of some words",
  very_short: "Under half a second",
};

export const checkNames: Record<CueFlag, string> = {
  overlap: "overlapping voices (from word timings)",
  uncertain_speaker: "short speaker turns",
  low_confidence: "low confidence",
  very_short: "very short",
};

export const speakerCheckFlags: CueFlag[] = ["overlap", "uncertain_speaker"];

export type ReviewFilterId = "speaker" | "low_confidence" | "very_short";
export type ActiveFilter = "all" | ReviewFilterId;

export const reviewFilters: { id: ReviewFilterId; label: string; flags: CueFlag[] }[] = [
  { id: "speaker", label: "Check speaker", flags: speakerCheckFlags },
  { id: "low_confidence", label: "Low confidence", flags: ["low_confidence"] },
  { id: "very_short", label: "Very short", flags: ["very_short"] },
];

function replaceLine(t: Transcript, n: number, change: (line: TranscriptLine) => TranscriptLine): Transcript {
  return { ...t, lines: t.lines.map((line) => (line.n === n ? change(line) : line)) };
}

export function setLineSpeaker(t: Transcript, n: number, s: number): Transcript {
  const next = replaceLine(t, n, (line) => ({ ...line, speaker: s }));
  const key = `S${s}`;
  if (!(key in t.speakers)) next.speakers = { ...t.speakers, [key]: { name: `Speaker ${s}`, gender: "" } };
  return next;
}

export function setLineText(t: Transcript, n: number, text: string): Transcript {
  return replaceLine(t, n, (line) => ({ ...line, text }));
}

export function confirmLine(t: Transcript, n: number): Transcript {
  return replaceLine(t, n, (line) => ({ ...line, checked: true }));
}

export function renameSpeaker(t: Transcript, key: string, name: string): Transcript {
  const old = t.speakers[key] ?? { name: "", gender: "" };
  return { ...t, speakers: { ...t.speakers, [key]: { ...old, name } } };
}

export function mergeSpeakers(t: Transcript, from: number, to: number): Transcript {
  if (from === to) return t;
  const speakers = { ...t.speakers };
  delete speakers[`S${from}`];
  return { ...t, speakers, lines: t.lines.map((line) => (line.speaker === from ? { ...line, speaker: to } : line)) };
}

function hasCjk(text: string): boolean {
  for (const ch of text) {
    const c = ch.codePointAt(0) ?? 0;
    if (c >= 0x3400 && c <= 0x9fff) return true;
  }
  return false;
}

/** Where a text is cut near `position` (its middle by default), or −1 when it cannot be. */
export function splitPosition(text: string, position: number = text.length / 2): number {
  if (!text.includes(" ")) {
    if (hasCjk(text) && text.length > 1) return Math.min(Math.max(1, Math.round(position)), text.length - 1);
    return -1;
  }
  let best = -1;
  for (let i = 0; i < text.length; i++) {
    if (text[i] !== " ") continue;
    if (best < 0 || Math.abs(i - position) < Math.abs(best - position)) best = i;
  }
  return best;
}

/** Cuts cue n in two at `position`; answers the transcript itself when the cut cannot be made. */
export function splitLine(t: Transcript, n: number, position?: number): Transcript {
  const index = t.lines.findIndex((line) => line.n === n);
  if (index < 0) return t;
  const line = t.lines[index];
  if (line.text.trim().length < 2) return t;
  const k = splitPosition(line.text, position);
  if (k < 0) return t;
  const first = line.text.slice(0, k).trim();
  const second = line.text.slice(k).trim();
  if (first === "" || second === "") return t;
  const cut = Math.round(line.start_ms + ((line.end_ms - line.start_ms) * k) / line.text.length);
  const lines = [
    ...t.lines.slice(0, index),
    { ...line, text: first, end_ms: cut },
    { ...line, n: line.n + 1, text: second, start_ms: cut, flags: [...line.flags] },
    ...t.lines.slice(index + 1).map((later) => ({ ...later, n: later.n + 1 })),
  ];
  return { ...t, lines };
}

export function filterCount(lines: TranscriptLine[], flags: CueFlag[]): number {
  let count = 0;
  for (const line of lines) if (!line.checked && line.flags.some((f) => flags.includes(f))) count++;
  return count;
}

export function filterCounts(lines: TranscriptLine[]): Record<ReviewFilterId, number> {
  const counts = { speaker: 0, low_confidence: 0, very_short: 0 };
  for (const f of reviewFilters) counts[f.id] = filterCount(lines, f.flags);
  return counts;
}

export function shownLines(lines: TranscriptLine[], filter: ActiveFilter, search: string): TranscriptLine[] {
  const flags = filter === "all" ? null : reviewFilters.find((f) => f.id === filter)?.flags ?? [];
  const needle = search.trim().toLowerCase();
  return lines.filter(
    (line) =>
      (flags === null || line.flags.some((f) => flags.includes(f))) &&
      (needle === "" || line.text.toLowerCase().includes(needle)),
  );
}

/** The filter to keep: "all" once the active one has nothing left and hides the selected cue. */
export function settleFilter(
  filter: ActiveFilter,
  counts: Record<ReviewFilterId, number>,
  shown: TranscriptLine[],
  selected: number | null,
): ActiveFilter {
  if (filter === "all" || counts[filter] > 0) return filter;
  if (selected !== null && shown.some((line) => line.n === selected)) return filter;
  return "all";
}

/** The cue to select after confirming cue n, read from the lines as they were shown before. */
export function nextAfterConfirm(shownBefore: TranscriptLine[], n: number): number | null {
  const index = shownBefore.findIndex((line) => line.n === n);
  if (index < 0) return n;
  if (index === shownBefore.length - 1) return n;
  const next = shownBefore.slice(index + 1).find(needsCheck);
  return (next ?? shownBefore[index + 1]).n;
}

/** The cue below or above the selected one among the shown lines; the first one when none is. */
export function stepSelection(shown: TranscriptLine[], selected: number | null, step: 1 | -1): number | null {
  if (shown.length === 0) return selected;
  const index = shown.findIndex((line) => line.n === selected);
  if (index < 0) return shown[0].n;
  return shown[Math.min(shown.length - 1, Math.max(0, index + step))].n;
}

export const laneJoinGapMs = 2000;

export interface SpeakerLane {
  /** The speaker number, or 0 for the lane of unlabelled lines. */
  n: number;
  bars: { start: number; end: number }[];
}

/** The map's whole length in ms: the film's length or the last cue's end, whichever is later. */
export function mapTotalMs(t: Transcript, durationS: number | null | undefined): number {
  const last = t.lines.length === 0 ? 1 : t.lines[t.lines.length - 1].end_ms;
  return Math.max((durationS ?? 0) * 1000, last);
}

export function speakerLanes(t: Transcript, numbers: number[] = speakerNumbers(t)): SpeakerLane[] {
  const lanes: SpeakerLane[] = numbers.length === 0 ? [{ n: 0, bars: [] }] : numbers.map((n) => ({ n, bars: [] }));
  const byNumber = new Map(lanes.map((lane) => [lane.n, lane]));
  for (const line of t.lines) {
    const lane = byNumber.get(line.speaker ?? 0);
    if (lane === undefined) continue;
    const last = lane.bars[lane.bars.length - 1];
    if (last !== undefined && line.start_ms - last.end < laneJoinGapMs) last.end = line.end_ms;
    else lane.bars.push({ start: line.start_ms, end: line.end_ms });
  }
  return lanes;
}

/** A cue as the saved file holds it: number, times and its text behind the speaker tag. */
export function srtBlock(line: TranscriptLine): string {
  const tag = line.speaker === null ? "" : `[S${line.speaker}] `;
  return `${line.n}\n${formatSrtTime(line.start_ms)} --> ${formatSrtTime(line.end_ms)}\n${tag}${line.text}`;
}

export function srtPreview(t: Transcript, selected: number | null): string {
  const index = selected === null ? -1 : t.lines.findIndex((line) => line.n === selected);
  const from = index < 0 ? 0 : index;
  return t.lines.slice(from, from + 2).map(srtBlock).join("\n\n");
}

/** The speaker's longest line (the first of equally long ones), played as its sample. */
export function sampleLine(t: Transcript, n: number): TranscriptLine | null {
  let best: TranscriptLine | null = null;
  for (const line of t.lines) {
    if (line.speaker !== n) continue;
    if (best === null || line.end_ms - line.start_ms > best.end_ms - best.start_ms) best = line;
  }
  return best;
}

export function cuesToCheck(t: Transcript): number {
  let count = 0;
  for (const line of t.lines) if (needsCheck(line)) count++;
  return count;
}

export function rulesNote(rules: string[]): string {
  if (rules.length === 0) return "";
  const names = rules.map((r) => checkNames[r as CueFlag] ?? r).join(", ");
  const noConfidence = rules.includes("low_confidence")
    ? ""
    : " The engine gave no confidence, so unsure words are not flagged.";
  return `Checks run: ${names}.${noConfidence}`;
}
