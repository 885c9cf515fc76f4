// The editable combine settings of one film, their translation into what `start_combine`
// renders and back, the drafts kept in the page's storage, the undo record of the mix, and the
// arithmetic that turns sound levels into meters and lane bars.

import { jsonObject, jsonValue, pageStorage, readStored, removeStored, writeStored, type StoredValue } from "../lib/page_storage";
import type { Channel, ChannelId, CombineSettings, Levels, Mix, Picture, Tracks } from "./combine_types";

export type SubsMode = "track" | "burn" | "none";
export type MusicSource = "file" | "split" | "original" | "none";

export interface CombineDraft {
  /** A voice track the user chose; none means the film's own `.km.wav`. */
  voice: string | null;
  music: string | null;
  splitMusic: boolean;
  mix: Mix;
  offsetMs: number;
  lufs: number;
  picture: Picture;
  tracks: Tracks;
  subsMode: SubsMode;
}

export const defaultCombineDraft: CombineDraft = {
  voice: null,
  music: null,
  splitMusic: false,
  mix: {
    voice: { db: 0, mute: false },
    music: { db: -6, mute: false },
    original: { db: -18, mute: true },
    duck: true,
  },
  offsetMs: 0,
  lufs: -16,
  picture: "copy",
  tracks: "khmer_and_original",
  subsMode: "track",
};

export const channelIds: ChannelId[] = ["voice", "music", "original"];

export function musicSource(draft: CombineDraft): MusicSource {
  if (draft.music) return "file";
  if (draft.splitMusic) return "split";
  return draft.mix.original.mute ? "none" : "original";
}

/** Chooses where the music comes from; every source but the original sound mutes the original channel. */
export function withMusicSource(draft: CombineDraft, source: MusicSource, path: string | null = draft.music): CombineDraft {
  return {
    ...draft,
    music: source === "file" ? path : null,
    splitMusic: source === "split",
    mix: { ...draft.mix, original: { ...draft.mix.original, mute: source !== "original" } },
  };
}

export function withChannel(draft: CombineDraft, id: ChannelId, change: Partial<Channel>): CombineDraft {
  return { ...draft, mix: { ...draft.mix, [id]: { ...draft.mix[id], ...change } } };
}

/** Burned subtitles are drawn into the picture, which can then not be copied. */
export function effectivePicture(draft: CombineDraft): Picture {
  return draft.subsMode === "burn" ? "reencode" : draft.picture;
}

export interface RenderPaths {
  video: string;
  /** The voice track in use, or the empty text. */
  voice: string;
  subs: string | null;
  out: string;
}

/** The settings of a render of the draft; the keys are in the order the back end writes them. */
export function draftToSettings(draft: CombineDraft, paths: RenderPaths, sampleFrom: number | null): CombineSettings {
  const { voice, music, original, duck } = draft.mix;
  return {
    video: paths.video,
    voice: draft.voice ?? paths.voice,
    music: draft.music,
    split_music: draft.splitMusic && !draft.music,
    mix: { voice: { db: voice.db, mute: voice.mute }, music: { db: music.db, mute: music.mute }, original: { db: original.db, mute: original.mute }, duck },
    lufs: draft.lufs,
    offset_ms: draft.offsetMs,
    picture: effectivePicture(draft),
    tracks: draft.tracks,
    subs: !paths.subs || draft.subsMode === "none" ? "none" : draft.subsMode === "burn" ? { burn: paths.subs } : { track: paths.subs },
    sample_from: sampleFrom,
    out: paths.out,
  };
}

/** The draft of an earlier render's settings; its voice is none when it was the film's own. */
export function settingsToDraft(settings: CombineSettings, defaultVoice: string | null): CombineDraft {
  const subs = settings.subs;
  return {
    voice: settings.voice === defaultVoice ? null : settings.voice,
    music: settings.music,
    splitMusic: settings.split_music,
    mix: settings.mix,
    offsetMs: settings.offset_ms,
    lufs: settings.lufs,
    picture: settings.picture,
    tracks: settings.tracks,
    subsMode: subs === "none" ? "none" : "burn" in subs ? "burn" : "track",
  };
}

// ---- Stored drafts ----------------------------------------------------------------------------

const storageKey = (dir: string) => `combine:${dir}`;

/** Keeps the draft of a film in the page's storage; a storage that refuses is left alone. */
export function storeDraft(dir: string, draft: CombineDraft): void {
  writeStored(pageStorage("local"), storageKey(dir), JSON.stringify(draft));
}

const isText = (value: unknown) => typeof value === "string";
const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const oneOf =
  (...values: string[]) =>
  (value: unknown) =>
    typeof value === "string" && values.includes(value);

function channelOf(value: unknown): Channel | null {
  const stored = jsonObject(value);
  return stored !== null && isNumber(stored.db) && typeof stored.mute === "boolean" ? { db: stored.db, mute: stored.mute } : null;
}

function mixOf(value: unknown): Mix | null {
  const stored = jsonObject(value);
  if (stored === null || typeof stored.duck !== "boolean") return null;
  const [voice, music, original] = channelIds.map((id) => channelOf(stored[id]));
  return voice && music && original ? { voice, music, original, duck: stored.duck } : null;
}

// Whether each field of a stored draft reads as the draft holds it.
const draftFields: { [K in keyof CombineDraft]: (value: unknown) => boolean } = {
  voice: (value) => value === null || isText(value),
  music: (value) => value === null || isText(value),
  splitMusic: (value) => typeof value === "boolean",
  mix: (value) => mixOf(value) !== null,
  offsetMs: isNumber,
  lufs: isNumber,
  picture: oneOf("copy", "reencode"),
  tracks: oneOf("khmer_and_original", "khmer_only"),
  subsMode: oneOf("track", "burn", "none"),
};

/**
 * The draft a stored text holds, over the defaults: a field missing (a draft of an older page)
 * takes its default, a stored mix is taken whole, keys it does not know are skipped; text that is
 * not JSON, or any field given that does not read (a mix without its channels), gives none.
 */
export function readDraft(text: string): CombineDraft | null {
  const stored = jsonObject(jsonValue(text));
  if (stored === null) return null;
  const draft: Record<string, unknown> = { ...defaultCombineDraft };
  for (const [key, reads] of Object.entries(draftFields)) {
    if (!Object.hasOwn(stored, key)) continue;
    if (!reads(stored[key])) return null;
    draft[key] = key === "mix" ? mixOf(stored[key]) : stored[key];
  }
  return draft as unknown as CombineDraft;
}

/** The stored draft of a film: none, the draft, or one that did not read. */
export function loadStoredDraft(dir: string): StoredValue<CombineDraft> {
  return readStored(pageStorage("local"), storageKey(dir), readDraft);
}

/** Removes the stored draft of a film (one that did not read). */
export function dropStoredDraft(dir: string): void {
  removeStored(pageStorage("local"), storageKey(dir));
}

// ---- The undo record --------------------------------------------------------------------------

export interface MixHistory {
  past: CombineDraft[];
  present: CombineDraft;
  future: CombineDraft[];
  /** The gesture the present belongs to; a change of the same gesture joins its step. */
  lastKey: string | null;
}

export function startMixHistory(draft: CombineDraft): MixHistory {
  return { past: [], present: draft, future: [], lastKey: null };
}

export function changeMix(history: MixHistory, next: CombineDraft, key: string | null = null): MixHistory {
  if (JSON.stringify(next) === JSON.stringify(history.present)) return history;
  if (key !== null && key === history.lastKey) return { ...history, present: next };
  return { past: [...history.past, history.present], present: next, future: [], lastKey: key };
}

export function undoMix(history: MixHistory): MixHistory {
  if (history.past.length === 0) return history;
  return {
    past: history.past.slice(0, -1),
    present: history.past[history.past.length - 1],
    future: [history.present, ...history.future],
    lastKey: null,
  };
}

export function redoMix(history: MixHistory): MixHistory {
  if (history.future.length === 0) return history;
  return { past: [...history.past, history.present], present: history.future[0], future: history.future.slice(1), lastKey: null };
}

// ---- Levels -----------------------------------------------------------------------------------

export const meterSegmentCount = 22;
export const laneBarCount = 160;
const silence = -60;

/** How many of a meter's 22 segments light for a level played at a gain. */
export function meterSegments(level: number | null, gain: number, off: boolean): number {
  if (level === null || off) return 0;
  return Math.max(0, Math.min(meterSegmentCount, Math.round(((level + gain + 48) / 48) * meterSegmentCount)));
}

/** The level at a time in milliseconds; −60 outside the file (before its start included). */
export function levelAt(levels: Levels | null | undefined, t: number): number | null {
  if (!levels || levels.db.length === 0) return null;
  const index = Math.floor(t / levels.step_ms);
  return index >= 0 && index < levels.db.length ? levels.db[index] : silence;
}

/** A lane's bars: the loudest level of each of n equal stretches, as a height from 0 to 1. */
export function levelBars(levels: Levels | null | undefined, n: number): number[] {
  if (!levels || levels.db.length === 0) return [];
  const { db } = levels;
  const r = db.length / n;
  const bars: number[] = [];
  for (let i = 0; i < n; i += 1) {
    const from = Math.floor(i * r);
    const to = Math.max(from + 1, Math.floor((i + 1) * r));
    let loudest = silence;
    for (let j = from; j < to; j += 1) loudest = Math.max(loudest, db[j] ?? silence);
    bars.push((loudest + 60) / 60);
  }
  return bars;
}
