// What the Transcribe screen shows and sends, worked out from the film, its job and the answers.

import { fileNameOf } from "../lib/commands";
import { formatDuration } from "../lib/format";
import type { Estimate, FilmView, Job, KeyId, KeyStatuses, TranscribeQuote } from "../lib/types";

export type EngineId = "scribe" | "assemblyai" | "gemini" | "whisperx";
export type Language = "en" | "zh" | "auto";

export interface TranscribeOptions {
  engine: EngineId;
  language: Language;
  speakers: number | null;
  maxChars: number;
  maxSecs: number;
  stripMusic: boolean;
}

export const transcribeDefaults: TranscribeOptions = {
  engine: "scribe",
  language: "en",
  speakers: null,
  maxChars: 84,
  maxSecs: 6,
  stripMusic: false,
};

export interface TranscribeEngine {
  id: EngineId;
  label: string;
  note: string;
  key: KeyId;
  company: string;
}

export const transcribeEngines: TranscribeEngine[] = [
  { id: "scribe", label: "Scribe v2", note: "Cloud · whole film in one upload", key: "elevenlabs", company: "ElevenLabs" },
  { id: "assemblyai", label: "AssemblyAI", note: "Cloud · second opinion", key: "assemblyai", company: "AssemblyAI" },
  {
    id: "gemini",
    label: "Gemini 3.5 Transcribe",
    note: "Cloud · sent in 25-minute parts, up to 8 speakers a part",
    key: "gemini",
    company: "Google",
  },
  { id: "whisperx", label: "WhisperX", note: "This computer · free · slower on a CPU", key: "huggingface", company: "" },
];

export function engineOf(id: EngineId): TranscribeEngine {
  return transcribeEngines.find((e) => e.id === id) ?? transcribeEngines[0];
}

export const maxCastSize = 32;

export type TranscribeView =
  | { kind: "no-file" }
  | { kind: "job"; job: Job }
  | { kind: "done"; path: string }
  | { kind: "key-needed" }
  | { kind: "ready" };

/** The film's newest transcript: the `.srt` made by this tool with the latest record. */
export function latestTranscriptPath(film: FilmView): string | null {
  let best: { name: string; at: number } | null = null;
  for (const f of film.files) {
    if (!f.name.endsWith(".srt") || f.record?.tool !== "transcribe") continue;
    if (best === null || f.record.made_at > best.at) best = { name: f.name, at: f.record.made_at };
  }
  return best === null ? null : `${film.dir}/${best.name}`;
}

export function transcriptPathOf(film: FilmView, job: Job | null): string | null {
  if (job !== null && job.state === "done" && job.output) return job.output;
  return latestTranscriptPath(film);
}

export function transcribeView(
  film: FilmView | null,
  job: Job | null,
  engine: EngineId,
  keys: KeyStatuses | null,
  quote: TranscribeQuote | null,
): TranscribeView {
  if (film === null || !film.source) return { kind: "no-file" };
  if (job !== null && job.state !== "done") return { kind: "job", job };
  const path = transcriptPathOf(film, job);
  if (path !== null) return { kind: "done", path };
  const keyMissing = engine !== "whisperx" && keys !== null && keys[engineOf(engine).key] !== true;
  if (keyMissing && !(quote !== null && quote.estimate === null)) return { kind: "key-needed" };
  return { kind: "ready" };
}

/** Whether the output file is out of date: its inputs changed since it was made. */
export function transcriptStale(film: FilmView, view: TranscribeView): boolean {
  if (view.kind !== "done") return false;
  const entry = film.files.find((f) => f.name === fileNameOf(view.path));
  return entry !== undefined && entry.stale_inputs.length > 0;
}

interface JobSettings {
  engine?: string;
  language?: string | null;
  speakers?: number | null;
  strip_music?: boolean;
  rules?: { max_chars: number; max_ms: number };
}

/** The options a job ran with, or the defaults when it holds none. */
export function optionsFromJob(job: Job | null): TranscribeOptions {
  const s = (job?.settings ?? null) as JobSettings | null;
  if (s === null || typeof s !== "object" || !s.rules) return { ...transcribeDefaults };
  const engine: EngineId = s.engine === "assemblyai" || s.engine === "gemini" || s.engine === "whisperx" ? s.engine : "scribe";
  const language: Language = s.language === "en" || s.language === "zh" ? s.language : "auto";
  return {
    engine,
    language,
    speakers: s.speakers ?? null,
    maxChars: s.rules.max_chars,
    maxSecs: s.rules.max_ms / 1000,
    stripMusic: s.strip_music === true,
  };
}

/** What `start_transcribe` is sent, its keys in the order the back end reads them. */
export function startRequest(
  dir: string,
  options: TranscribeOptions,
  addonInstalled: boolean,
  confirmedUsd: number | null,
): Record<string, unknown> {
  return {
    dir,
    language: options.language === "auto" ? null : options.language,
    speakers: options.speakers,
    max_chars: options.maxChars,
    max_secs: options.maxSecs,
    engine: options.engine,
    strip_music: options.stripMusic && addonInstalled,
    confirmed_usd: confirmedUsd,
  };
}

/** Whether a start needs the cost sheet first. */
export function asksFirst(quote: TranscribeQuote): boolean {
  return quote.estimate !== null && !quote.estimate.under_dont_ask;
}

export function money(usd: number): string {
  return `$${usd.toFixed(2)}`;
}

export function costNote(estimate: Estimate | null): string {
  if (estimate === null) return "";
  const hours = estimate.quantity.toFixed(2);
  const rate = estimate.rate.usd.toFixed(2);
  if (estimate.rate.listed_on)
    return `${hours} hours at the listed $${rate} per hour (${estimate.rate.listed_on}). Your own plan may differ.`;
  return `${hours} hours at your rate of $${rate} per hour. Your own plan may differ.`;
}

export function costLine(quote: TranscribeQuote): string {
  if (quote.estimate === null) return "nothing (test run)";
  return `${money(quote.estimate.usd)} · ${quote.estimate.under_dont_ask ? "under your limit" : "asks first"}`;
}

export function readyStatus(quote: TranscribeQuote | null): string {
  if (quote === null) return "Ready";
  const length = formatDuration(quote.duration_s);
  return quote.estimate === null ? `${length} of sound · free test run` : `${length} of sound · about ${money(quote.estimate.usd)}`;
}

export function stepSpeakers(speakers: number | null, step: 1 | -1): number | null {
  if (step === 1) return speakers === null ? 1 : Math.min(maxCastSize, speakers + 1);
  if (speakers === null || speakers <= 1) return null;
  return speakers - 1;
}

/** A typed number taken as it stands; an empty or zero entry becomes the default. */
export function numberEntry(text: string, fallback: number): number {
  const value = Number(text);
  if (text.trim() === "" || !Number.isFinite(value) || value === 0) return fallback;
  return value;
}

export function partNames(engine: EngineId): string[] {
  return ["Extract the sound", `Transcribe with ${engineOf(engine).label}`, "Build cues"];
}
