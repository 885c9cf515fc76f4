// What the voice screen derives from its view, draft and job: the draft's canonical key, the
// strip's case and texts, the engines' texts, cast choices and sex guesses, shared voices, the
// per-cue fixes and the texts of the sheets.

import { formatCount, formatCountOf, formatUsd } from "../lib/format";
import type { CastEntry, ClipRow, ClipState, CueFix, Draft, Estimate, Job, VoiceOption, VoiceQuote, VoiceView } from "../lib/types";
import type { CardKeyId } from "../shared/key_info";

// ---- The draft's key --------------------------------------------------------------------------

/**
 * Writes a 32-bit float as the fewest significant digits that read back as the same 32-bit
 * value, so 1.149999976158142 (1.15 widened to 64 bits) and 1.15 both give "1.15".
 */
export function shortestFloat32(value: number): string {
  if (!Number.isFinite(value)) return JSON.stringify(value);
  const single = Math.fround(value);
  for (let digits = 1; digits <= 9; digits += 1) {
    const text = String(Number(single.toPrecision(digits)));
    if (Math.fround(Number(text)) === single) return text;
  }
  return String(single);
}

function canonical(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonical).join(",")}]`;
  if (typeof value === "object" && value !== null) {
    const record = value as Record<string, unknown>;
    return `{${Object.keys(record)
      .sort()
      .map((key) => `${key}:${canonical(record[key])}`)
      .join(",")}}`;
  }
  return value === undefined ? "null" : JSON.stringify(value);
}

/** Marks a value as one of the back end's 32-bit floats, written by `shortestFloat32`. */
class Single {
  constructor(readonly value: unknown) {}
}

function single(value: unknown): unknown {
  return typeof value === "number" ? new Single(value) : value;
}

function withSingles(value: unknown): string {
  if (value instanceof Single) return typeof value.value === "number" ? shortestFloat32(value.value) : canonical(value.value);
  if (Array.isArray(value)) return `[${value.map(withSingles).join(",")}]`;
  if (typeof value === "object" && value !== null) {
    const record = value as Record<string, unknown>;
    return `{${Object.keys(record)
      .sort()
      .map((key) => `${key}:${withSingles(record[key])}`)
      .join(",")}}`;
  }
  return canonical(value);
}

function objectOr(value: unknown): Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

/**
 * One canonical text of a draft's fields (a voice job's settings hold them among its own keys):
 * keys sorted and unquoted, no spaces, `fixes` an empty object when absent, and the 32-bit
 * fields (the speed limits and paces) written by their 32-bit value.
 */
export function draftKey(source: unknown): string {
  const d = objectOr(source);
  const cast: Record<string, unknown> = {};
  for (const [tag, entry] of Object.entries(objectOr(d.cast))) {
    const e = objectOr(entry);
    cast[tag] = "pace" in e ? { ...e, pace: single(e.pace) } : e;
  }
  const fixes: Record<string, unknown> = {};
  for (const [n, fix] of Object.entries(objectOr(d.fixes))) {
    const f = objectOr(fix);
    fixes[n] = "max_speed" in f ? { ...f, max_speed: single(f.max_speed) } : f;
  }
  return withSingles({
    cast,
    max_speed: single(d.max_speed),
    overrun: d.overrun,
    fixes,
    per_speaker: d.per_speaker,
    clips: d.clips,
  });
}

// ---- Counts and the strip ---------------------------------------------------------------------

export type StateCounts = Record<ClipState, number>;

export function stateCounts(cues: readonly ClipRow[]): StateCounts {
  const counts: StateCounts = { waiting: 0, ready: 0, into_gap: 0, too_long: 0, cut: 0, failed: 0, empty: 0 };
  for (const cue of cues) counts[cue.state] += 1;
  return counts;
}

export const toVoiceOf = (c: StateCounts) => c.waiting + c.failed;

export function voicedOf(c: StateCounts, all: number): number {
  return all - c.waiting - c.failed - c.empty;
}

/** A voicing run holds the cue file while it is queued or running; the screen's edits wait for it. */
export function voiceLocked(latest: Job | null): boolean {
  return latest !== null && (latest.state === "queued" || latest.state === "running");
}

/** Whether the track must be made again: cues to voice, changed cues, or other settings than the last done job's. */
export function needsRun(view: VoiceView, draft: Draft, latest: Job | null): boolean {
  if (toVoiceOf(stateCounts(view.cues)) > 0 || view.changed.length > 0) return true;
  return latest !== null && latest.state === "done" && draftKey(latest.settings) !== draftKey(draft);
}

/** Whether the start waits for a key: it is known not to be saved, and the run costs money. */
export function keyMissing(keySaved: boolean | null, quote: VoiceQuote | null): boolean {
  return keySaved === false && quote !== null && quote.estimate !== null;
}

export type StripCase =
  | { kind: "failed" | "paused" | "running"; job: Job }
  | { kind: "update" | "finished" | "fresh" }
  | { kind: "none" };

/** The strip's case, the first that applies. */
export function stripCase(view: VoiceView | null, draft: Draft | null, latest: Job | null): StripCase {
  const active = latest !== null && latest.state !== "done" ? latest : null;
  if (active?.state === "failed") return { kind: "failed", job: active };
  if (active?.state === "paused") return { kind: "paused", job: active };
  if (active !== null) return { kind: "running", job: active };
  if (view === null || draft === null) return { kind: "none" };
  if (!view.out_exists) return { kind: "fresh" };
  return needsRun(view, draft, latest) ? { kind: "update" } : { kind: "finished" };
}

/** The status of a track that must be made again: what is to voice and its cost. */
export function updateStatus(toVoice: number, quote: VoiceQuote | null): string {
  if (toVoice === 0) return "Settings changed";
  const cost = quote?.estimate ? ` · ≈ ${formatUsd(quote.estimate.usd)}` : "";
  return `${formatCount(toVoice)} to voice${cost}`;
}

export function updateLabel(toVoice: number): string {
  return toVoice === 0 ? "Update the track" : `Voice ${formatCountOf(toVoice, "cue")}`;
}

export function freshStatus(cues: number, quote: VoiceQuote | null): string {
  const cost = quote?.estimate ? ` · ≈ ${formatUsd(quote.estimate.usd)}` : "";
  return `${formatCountOf(cues, "cue")}${cost}`;
}

/** "Voice all {n} cues": "cues" even for one. */
export const voiceAllLabel = (cues: number) => `Voice all ${formatCount(cues)} cues`;

export const finishedStatus = (voiced: number) => `Finished · ${formatCountOf(voiced, "cue")} voiced`;

// ---- Engines ----------------------------------------------------------------------------------

export type EngineChoice = "azure" | "kiri" | "voxcpm" | "voxcpm_local";

/** The host of the Kiri API that the voices are sent to. */
export const kiriHost = "api.kiritts.com";

export const voxcpmDemo = "https://huggingface.co/spaces/openbmb/VoxCPM-Demo";

export interface EngineInfo {
  keyId: CardKeyId;
  label: string;
  about: string;
  note: string;
}

export const engineInfo: Record<EngineChoice, EngineInfo> = {
  azure: {
    keyId: "azure_speech",
    label: "Azure · 2 voices",
    about: "Azure Speech has two Khmer voices, Piseth (male) and Sreymom (female). Only the Khmer text is sent; no audio leaves this computer.",
    note: "The key belongs to one Azure region. The region is set in Settings. There is no offline Khmer voice yet.",
  },
  kiri: {
    keyId: "kiri",
    label: "Kiri · 12 voices",
    about:
      "Kiri TTS has twelve Khmer voices, seven male and five female, so most casts get a voice for each speaker. Only the Khmer text is sent; no audio leaves this computer.",
    note: "Kiri's API needs its Starter plan or higher. Kiri has no pitch control; pace is sent as Kiri's speed.",
  },
  voxcpm: {
    keyId: "huggingface",
    label: "VoxCPM2 · free",
    about: `VoxCPM2 is an open voice model from OpenBMB that speaks Khmer among 30 languages. It is used through its free demo (${voxcpmDemo}). Only the Khmer text is sent, to the Space openbmb/VoxCPM-Demo.`,
    note: "It needs no key and costs nothing. It has no ready voices: each of the eight here is made once from a description and kept on this computer (in .morvell/voxcpm-voices in your home folder), so a speaker keeps one voice. It is a demo: it can be busy, and then the job waits. No pitch or pace control.",
  },
  voxcpm_local: {
    keyId: "huggingface",
    label: "VoxCPM2 · this computer",
    about: "The same VoxCPM2 model, run on this computer. Nothing is sent anywhere.",
    note: "It costs nothing and never waits on a busy demo. It needs about 8 GB of memory and is quick only with an NVIDIA graphics card and its CUDA driver; on the processor alone it is slow. The voices are the demo's eight, kept in .morvell/voxcpm-voices, so a speaker sounds the same on either. No pitch or pace control.",
  },
};

export function engineChoiceOf(setting: string | null | undefined): EngineChoice {
  return setting === "kiri" || setting === "voxcpm" || setting === "voxcpm_local" ? setting : "azure";
}

/** The voice sheet's notice, by the view's engine key; the test engine reads as Azure. */
export function engineNotice(viewEngine: string): string {
  if (viewEngine === "kiritts")
    return `The text is sent to Kiri TTS (${kiriHost}). Audio comes back; nothing else leaves this computer. Kiri takes the credits from your plan's monthly pool.`;
  if (viewEngine === "voxcpm") return "The text is sent to the VoxCPM2 demo Space on Hugging Face. Audio comes back; nothing else leaves this computer.";
  if (viewEngine === "voxcpm_local") return "Nothing leaves this computer: VoxCPM2 runs here.";
  return "The text is sent to Microsoft Azure Speech in the region set in Settings. Audio comes back; nothing else leaves this computer.";
}

// ---- Cast -------------------------------------------------------------------------------------

export const tagLabel = (tag: string) => (tag === "all" ? "All" : tag);

export const tagNumber = (tag: string): number | null => (tag === "all" ? null : Number(tag.slice(1)));

export function genderOf(voices: readonly VoiceOption[], id: string): string | null {
  return voices.find((v) => v.id === id)?.gender ?? null;
}

/**
 * The voice of that gender that the fewest other tags use, the first of equals; the tag's own
 * voice when the engine has none of that gender.
 */
export function leastUsedVoice(cast: Record<string, CastEntry>, voices: readonly VoiceOption[], gender: string, tag: string): string {
  const own = cast[tag]?.voice ?? "";
  let best: string | null = null;
  let bestUses = Infinity;
  for (const voice of voices) {
    if (voice.gender !== gender) continue;
    let uses = 0;
    for (const [other, entry] of Object.entries(cast)) if (other !== tag && entry.voice === voice.id) uses += 1;
    if (uses < bestUses) {
      best = voice.id;
      bestUses = uses;
    }
  }
  return best ?? own;
}

export function setCast(draft: Draft, tag: string, change: Partial<CastEntry>): Draft {
  const entry = draft.cast[tag];
  if (entry === undefined) return draft;
  const next = { ...entry, ...change };
  if (next.voice === entry.voice && next.pitch_st === entry.pitch_st && next.pace === entry.pace) return draft;
  return { ...draft, cast: { ...draft.cast, [tag]: next } };
}

/**
 * Applies a sex guess as one change, in the answer's order, each tag seeing the voices given
 * before it; tags the answer leaves out, and those whose voice has the guessed gender, stay.
 */
export function applySexGuess(draft: Draft, voices: readonly VoiceOption[], guess: Record<string, { gender: string }>): Draft {
  let cast = draft.cast;
  for (const [tag, { gender }] of Object.entries(guess)) {
    const entry = cast[tag];
    if (entry === undefined || genderOf(voices, entry.voice) === gender) continue;
    const voice = leastUsedVoice(cast, voices, gender, tag);
    if (voice !== entry.voice) cast = { ...cast, [tag]: { ...entry, voice } };
  }
  return cast === draft.cast ? draft : { ...draft, cast };
}

/** Tags that share a voice, by the voice's first use in the cast; `all` first, then by number. */
export function sharedVoiceGroups(cast: Record<string, CastEntry>): { voice: string; tags: string[] }[] {
  const groups = new Map<string, string[]>();
  for (const [tag, entry] of Object.entries(cast)) {
    const list = groups.get(entry.voice);
    if (list) list.push(tag);
    else groups.set(entry.voice, [tag]);
  }
  const order = (tag: string) => (tag === "all" ? -Infinity : Number(tag.slice(1)));
  return [...groups]
    .filter(([, tags]) => tags.length > 1)
    .map(([voice, tags]) => ({ voice, tags: [...tags].sort((a, b) => order(a) - order(b)) }));
}

/** "A", "A and B", "A, B and C". */
export function joinAnd(items: readonly string[]): string {
  if (items.length <= 1) return items.join("");
  return `${items.slice(0, -1).join(", ")} and ${items[items.length - 1]}`;
}

export function sharedVoiceText(tags: readonly string[], voice: string, voices: readonly VoiceOption[], pitchControl: boolean): string {
  const label = voices.find((v) => v.id === voice)?.label;
  const name = label === undefined ? voice : label.split(" ·")[0];
  const tail = pitchControl ? "Pitch is the only difference." : "This engine has no pitch control, so only pace sets them apart.";
  return `${joinAnd(tags.map(tagLabel))} use the same voice (${name}). ${tail}`;
}

/** "+3 st", "−3 st" (with a true minus sign), "0 st". */
export function formatPitch(st: number): string {
  if (st > 0) return `+${st} st`;
  if (st < 0) return `\u2212${-st} st`;
  return "0 st";
}

export const formatSpeed = (x: number) => `${x.toFixed(2)}×`;

export const seconds = (ms: number) => (ms / 1000).toFixed(1);

// ---- Cues of a tag: previews and Watch ----------------------------------------------------------

export interface Segment {
  path: string | null;
  at: number;
  from: number;
  dur: number;
}

export function cuesOfTag(cues: readonly ClipRow[], tag: string): ClipRow[] {
  const n = tagNumber(tag);
  return cues.filter((cue) => cue.speaker === n);
}

/** A tag's longest voiced line, played from the clip's start and placed at the cue's start. */
export function previewSegment(cues: readonly ClipRow[], tag: string): Segment | null {
  let best: ClipRow | null = null;
  for (const cue of cuesOfTag(cues, tag)) {
    if (cue.clip === null || !cue.voice_ms) continue;
    if (best === null || cue.voice_ms > (best.voice_ms ?? 0)) best = cue;
  }
  if (best === null) return null;
  return { path: best.clip, at: best.start_ms, from: 0, dur: best.voice_ms! / best.speed };
}

/** The lines Watch steps through: the tag's cues, longest first. */
export function watchLines(cues: readonly ClipRow[], tag: string): ClipRow[] {
  return cuesOfTag(cues, tag).sort((a, b) => b.end_ms - b.start_ms - (a.end_ms - a.start_ms));
}

export function originalCaption(cue: ClipRow, extra: string | null): string {
  const who = cue.speaker === null ? "" : `S${cue.speaker} · `;
  return `${who}cue ${cue.n} · original sound${extra ? ` · ${extra}` : ""}`;
}

// ---- Texts ------------------------------------------------------------------------------------

export function textsOf(cues: readonly ClipRow[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const cue of cues) out[String(cue.n)] = cue.text;
  return out;
}

export function setText(texts: Record<string, string>, n: number, text: string): Record<string, string> {
  return texts[String(n)] === text ? texts : { ...texts, [String(n)]: text };
}

// ---- Per-cue fixes ----------------------------------------------------------------------------

export const speedLimit = 1.3;

export function setFix(draft: Draft, n: number, change: CueFix): Draft {
  const fixes = draft.fixes ?? {};
  const entry = fixes[String(n)] ?? {};
  const next = { ...entry, ...change };
  if (next.max_speed === entry.max_speed && next.rule === entry.rule && next.take === entry.take && fixes[String(n)] !== undefined) return draft;
  return { ...draft, fixes: { ...fixes, [String(n)]: next } };
}

export type FixId = "shorter" | "speed" | "gap" | "regenerate";

export interface FixOption {
  id: FixId;
  label: string;
  disabled: boolean;
  /** The speed to set, for `speed`. */
  speed?: number;
}

/**
 * The speed a clip needs to fit its cue, as the back end works it out when it lays the track
 * (so 2.2 s in 2.0 s is 1.10×, not the 1.11× that the float error of the division would give).
 */
export function neededSpeed(voiceMs: number | null, slotMs: number): number {
  if (!voiceMs) return 1;
  return Math.ceil((voiceMs / Math.max(slotMs, 1)) * 100 - 0.000001) / 100;
}

/** The fixes of a line that runs past its cue, best first. */
export function fixOptions(cue: ClipRow, limit = speedLimit): FixOption[] {
  const needed = neededSpeed(cue.voice_ms, cue.end_ms - cue.start_ms);
  const options: FixOption[] = [{ id: "shorter", label: "Use a shorter translation", disabled: false }];
  options.push(
    needed <= limit
      ? { id: "speed", label: `Speed this line up to ${formatSpeed(needed)}`, disabled: false, speed: needed }
      : { id: "speed", label: `Speed this line up (it would need ${formatSpeed(needed)}, over the ${formatSpeed(limit)} limit)`, disabled: true, speed: needed },
  );
  if (cue.rule !== "gap" && cue.gap_ms > 0) {
    options.push(
      cue.over_ms <= cue.gap_ms
        ? { id: "gap", label: `Let it run ${seconds(cue.over_ms)} s into the next gap`, disabled: false }
        : { id: "gap", label: `Let it run into the next gap (only ${seconds(cue.gap_ms)} s free)`, disabled: true },
    );
  }
  options.push({ id: "regenerate", label: "Regenerate the same text", disabled: false });
  return options;
}

/** The draft after a fix other than `shorter`, which goes to Translate instead. */
export function applyFixOption(draft: Draft, n: number, option: FixOption): Draft {
  if (option.id === "speed" && option.speed !== undefined) return setFix(draft, n, { max_speed: option.speed });
  if (option.id === "gap") return setFix(draft, n, { rule: "gap" });
  if (option.id === "regenerate") return setFix(draft, n, { take: (draft.fixes?.[String(n)]?.take ?? 0) + 1 });
  return draft;
}

// ---- Cue texts --------------------------------------------------------------------------------

export const clipStateText: Record<ClipState, string> = {
  ready: "ready",
  into_gap: "runs into the gap",
  too_long: "runs past its cue",
  cut: "cut at the cue end",
  failed: "failed",
  waiting: "waiting for its voice",
  empty: "no text",
};

export function cueStatusText(cue: ClipRow, changed: boolean): string {
  const over = seconds(cue.over_ms);
  switch (cue.state) {
    case "ready":
      return cue.speed > 1 ? `Ready · sped up ${formatSpeed(cue.speed)}` : "Ready";
    case "too_long":
      return `Too long by ${over} s`;
    case "into_gap":
      return `Runs ${over} s into the gap`;
    case "cut":
      return `Cut ${over} s short at the cue end`;
    case "failed":
      return `Failed: ${cue.reason ?? "no reason given"}`;
    case "empty":
      return "No text to say";
    case "waiting":
      return changed ? "Waiting: the text changed" : "Waiting its turn";
  }
}

export const isVoiced = (cue: ClipRow) => !!cue.voice_ms;

export function cueLengthText(cue: ClipRow): string {
  if (!isVoiced(cue)) return "original only";
  return `${seconds(cue.voice_ms! / cue.speed)} of ${seconds(cue.end_ms - cue.start_ms)} s`;
}

export interface FitMeter {
  slot: number;
  fitted: number;
  scale: number;
  verdict: string;
  long: boolean;
  foot: string;
}

export function fitMeter(cue: ClipRow): FitMeter {
  const slot = cue.end_ms - cue.start_ms;
  const voiced = isVoiced(cue);
  const fitted = voiced ? Math.round(cue.voice_ms! / cue.speed) : 0;
  const over = seconds(cue.over_ms);
  let verdict = "Fits";
  if (!voiced) verdict = "No voice yet";
  else if (cue.state === "too_long") verdict = `${over} s too long`;
  else if (cue.state === "into_gap") verdict = `Runs ${over} s into the gap`;
  else if (cue.state === "cut") verdict = `${over} s cut off`;
  const voice = voiced
    ? `voice ${seconds(cue.voice_ms!)} s${cue.speed > 1 ? ` → ${seconds(fitted)} s at ${formatSpeed(cue.speed)}` : ""}`
    : "voice —";
  return {
    slot,
    fitted,
    scale: Math.max(slot, fitted, 1),
    verdict,
    long: cue.state === "too_long" || cue.state === "into_gap" || cue.state === "cut",
    foot: `cue ${seconds(slot)} s · ${voice}`,
  };
}

// ---- Banner and sheets ------------------------------------------------------------------------

export function staleMessage(cueFile: string, tool: string | null, changed: number): string {
  const what = changed === 0 ? "no cue's text, time or speaker changed" : `${formatCountOf(changed, "cue")} ${changed === 1 ? "was" : "were"} changed`;
  return `${cueFile} changed${tool ? ` in ${tool}` : ""} after these voices were made: ${what}.`;
}

export function staleRedoLabel(changed: number): string {
  if (changed === 0) return "Update the track";
  return changed === 1 ? "Re-voice only that cue" : `Re-voice only those ${formatCount(changed)} cues`;
}

function rateText(estimate: Estimate): string {
  return `$${estimate.rate.usd.toFixed(2)}`;
}

export function voiceCostNote(quote: VoiceQuote): string {
  const e = quote.estimate;
  if (e === null) return "";
  const chars = `${formatCount(quote.chars)} characters`;
  const at = e.rate.listed_on ? `at the listed ${rateText(e)} per million (${e.rate.listed_on})` : `at your rate of ${rateText(e)} per million`;
  return `${chars} ${at}. Lines already voiced come from the cache and cost nothing.`;
}

export function costLineAmount(quote: VoiceQuote): string {
  if (quote.estimate) return `${formatUsd(quote.estimate.usd)} · ${formatCountOf(quote.cues, "line")}`;
  return quote.cues > 0 ? "nothing (test run)" : "nothing: every line is voiced";
}

export const geminiSeconds = (estimate: Estimate) => Math.round(estimate.quantity * 3600);

export const geminiCost = (estimate: Estimate) => (estimate.usd < 0.01 ? "under $0.01" : `≈ ${formatUsd(estimate.usd)}`);

export function geminiCostNote(estimate: Estimate): string {
  const s = geminiSeconds(estimate);
  return estimate.rate.listed_on
    ? `${s} seconds at the listed ${rateText(estimate)} per audio hour (${estimate.rate.listed_on}).`
    : `${s} seconds at your rate of ${rateText(estimate)} per audio hour.`;
}

// ---- The clock and the timeline's geometry ----------------------------------------------------

/** "hh:mm:ss.t", the tenths cut, not rounded. */
export function formatClock(ms: number): string {
  const whole = Math.max(0, Math.floor(ms / 100));
  const t = whole % 10;
  const s = Math.floor(whole / 10);
  const two = (v: number) => String(v).padStart(2, "0");
  return `${two(Math.floor(s / 3600))}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}.${t}`;
}

export const zoomMin = 1;
export const zoomMax = 10;
export const zoomStart = 6;
export const labelWidth = 130;

/** Pixels per second at a zoom. */
export const ppsAt = (zoom: number) => 2 * 1.75 ** (zoom - 1);

export const timelineWidth = (totalMs: number, pps: number) => Math.max(1, (totalMs / 1000) * pps);

const tickSteps = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800];

/** The first tick step, in seconds, that is at least 70 px wide. */
export function tickStep(pps: number): number {
  return tickSteps.find((step) => step * pps >= 70) ?? 3600;
}

/** "mm:ss", or "h:mm:ss" from one hour. */
export function tickLabel(s: number): string {
  const two = (v: number) => String(v).padStart(2, "0");
  const h = Math.floor(s / 3600);
  const m = Math.floor(s / 60) % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

export interface TimeWindow {
  start: number;
  end: number;
}

/** Three viewport widths around the scroll offset, in ms. */
export function visibleWindow(offset: number, viewport: number, pps: number): TimeWindow {
  return { start: Math.max(0, ((offset - viewport) / pps) * 1000), end: Math.max(0, ((offset + 2 * viewport) / pps) * 1000) };
}

export function ticksIn(window: TimeWindow, step: number, totalMs: number): number[] {
  const out: number[] = [];
  for (let s = Math.floor(window.start / 1000 / step) * step; s * 1000 <= window.end && s * 1000 <= totalMs; s += step) out.push(s);
  return out;
}

export const inWindow = (cue: ClipRow, w: TimeWindow) => cue.start_ms <= w.end && cue.end_ms + cue.over_ms >= w.start;

/** The scroll offset that keeps the playhead in the same screen column across a zoom change. */
export function zoomedOffset(positionMs: number, oldPps: number, newPps: number, oldOffset: number): number {
  const p = positionMs / 1000;
  return p * newPps - (p * oldPps - oldOffset);
}

export interface ClipBox {
  left: number;
  width: number;
  over: number;
  showText: boolean;
  showWave: boolean;
}

export function clipBox(cue: ClipRow, pps: number): ClipBox {
  const width = Math.max(6, ((cue.end_ms - cue.start_ms) / 1000) * pps);
  return {
    left: (cue.start_ms / 1000) * pps,
    width,
    over: cue.state === "too_long" || cue.state === "into_gap" ? (cue.over_ms / 1000) * pps : 0,
    showText: width > 24,
    showWave: cue.peaks.length > 0 && cue.state !== "failed" && width > 12,
  };
}

/** The waveform's bars as one path: a line per peak from 12 up to 12 − max(1.5, peak ÷ 100 × 12). */
export function wavePath(peaks: readonly number[]): string {
  return peaks.map((peak, i) => `M${i + 0.5} 12V${12 - Math.max(1.5, (peak / 100) * 12)}`).join("");
}

/** Where to scroll so that x stays in view: while playing, and on a selection change. */
export function followScroll(x: number, offset: number, viewport: number, selecting: boolean): number | null {
  const margin = selecting ? 60 : 40;
  if (x < offset || x > offset + viewport - labelWidth - margin) return x - (selecting ? 160 : 120);
  return null;
}

// ---- Filters ----------------------------------------------------------------------------------

export type StateFilter = "all" | "too_long" | "failed" | "waiting";

export const stateFilters: { id: Exclude<StateFilter, "all">; label: string }[] = [
  { id: "too_long", label: "Long" },
  { id: "failed", label: "Failed" },
  { id: "waiting", label: "Waiting" },
];

export function filteredCues(cues: readonly ClipRow[], filter: StateFilter): readonly ClipRow[] {
  return filter === "all" ? cues : cues.filter((cue) => cue.state === filter);
}

/** A filter whose count fell to zero returns to All. */
export function settleFilter(filter: StateFilter, counts: StateCounts): StateFilter {
  return filter !== "all" && counts[filter] === 0 ? "all" : filter;
}

/** The next or previous cue of the list from the selection; the first when none is selected. */
export function stepSelection(list: readonly ClipRow[], selected: number | null, by: 1 | -1): number | null {
  if (list.length === 0) return null;
  const at = list.findIndex((cue) => cue.n === selected);
  if (at < 0) return list[0].n;
  return list[Math.min(list.length - 1, Math.max(0, at + by))].n;
}
