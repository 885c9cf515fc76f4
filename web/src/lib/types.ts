// The records the front end reads from and sends to the back end, in their JSON forms.

export type JobState = "queued" | "running" | "paused" | "done" | "failed";
export type JobTool =
  | "imported"
  | "download"
  | "transcribe"
  | "translate"
  | "voice"
  | "combine"
  | "split"
  | "publish";

export interface LogLine {
  at: number;
  text: string;
}

export interface Job {
  id: string;
  tool: JobTool | string;
  dir: string;
  inputs: string[];
  output: string | null;
  settings: unknown;
  state: JobState;
  parts_done: number;
  parts_total: number;
  note: string;
  part_fraction: number;
  problems: number;
  error: string | null;
  log: LogLine[];
  created_at: number;
  updated_at: number;
  /**
   * Whether another running copy of the program holds the job. `list_jobs` says it of every
   * job; a progress event leaves it out, being this window's own job.
   */
  in_another_window?: boolean;
  /**
   * The name of the other computer whose copy of the program runs the job, through a share of
   * the films; empty when none does. `list_jobs` says it of every job; a progress event leaves it out.
   */
  on_another_computer?: string;
  /**
   * Set in the progress event of a job this window ran until the copy on `on_another_computer`
   * took it over while this computer was away (asleep, or cut off from the share); never listed.
   */
  taken_over?: boolean;
}

export interface MediaFacts {
  duration_s: number;
  size_bytes: number;
  container: string;
  width: number | null;
  height: number | null;
  video_codec: string | null;
  fps: number | null;
  audio_codec: string | null;
  audio_channels: number | null;
  audio_sample_rate: number | null;
}

export interface FileRecord {
  tool: JobTool | string;
  made_at: number;
  settings: unknown;
  inputs: Record<string, string>;
}

export interface FileView {
  name: string;
  size_bytes: number;
  record: FileRecord | null;
  stale_inputs: string[];
}

export type ChainStep = "transcribe" | "translate" | "voice" | "combine";

export interface ChainCost {
  usd: number;
  /** One sentence: what the step sends to the paid engine. */
  sends: string;
  /** One sentence: how the amount was reckoned. */
  basis: string;
}

export type ChainState =
  | { state: "running"; step: ChainStep }
  | { state: "paused"; step: ChainStep }
  | { state: "check_speakers" }
  | { state: "confirm_cost"; step: ChainStep; cost: ChainCost }
  | { state: "failed"; step: ChainStep; error: string }
  /** The counts of lines the dub went without; absent when there are none. */
  | { state: "done"; untranslated?: number; unvoiced?: number };

export interface Chain {
  state: ChainState;
  speakers_checked: boolean;
  confirmed_usd: Partial<Record<ChainStep, number>>;
  updated_at: number;
}

/** The "films://folder" event: whether the films folder answers, and, while it does not, the sentence that says so. */
export interface FilmsFolderState {
  folder: string;
  answering: boolean;
  message?: string;
}

/** A film as `list_films` and `create_film` answer it (the list form of `files`). */
export interface FilmView {
  dir: string;
  version: number;
  title: string;
  stem: string;
  source: string | null;
  facts: MediaFacts | null;
  created_at: number;
  files: FileView[];
  chain: Chain | null;
  /** Whether another running copy of the program runs the full dub; `chain` then reads as its record says. */
  dub_in_another_window: boolean;
  /** The name of the other computer whose copy of the program runs the full dub; empty when none does. */
  dub_on_another_computer: string;
}

export interface Settings {
  library_dir: string;
  dont_ask_under_usd: number;
  translate_engine: string;
  gemini_model: string;
  claude_model: string;
  azure_region: string;
  voice_engine: string;
  rates: Record<string, number>;
  orvanta_url: string;
  telmaro_url: string;
  orvanta_email: string;
  telmaro_email: string;
}

export type KeyId =
  | "elevenlabs"
  | "assemblyai"
  | "gemini"
  | "azure_speech"
  | "huggingface"
  | "kiri"
  | "orvanta_max"
  | "telmaro_drama"
  | "openai";

export const keyIds: KeyId[] = [
  "elevenlabs",
  "assemblyai",
  "gemini",
  "azure_speech",
  "huggingface",
  "kiri",
  "orvanta_max",
  "telmaro_drama",
  "openai",
];

export type KeyStatuses = Record<KeyId, boolean>;

export type KeyCheck = "valid" | "invalid" | "unknown";

export interface ToolStatus {
  name: string;
  path: string | null;
  version: string | null;
}

export interface AddonStatus {
  dir: string;
  installed: boolean;
}

export interface PriceRow {
  engine: string;
  label: string;
  unit: "audio_hour" | "million_chars" | "picture";
  usd: number;
  listed_on: string;
  source: string;
}

export interface Estimate {
  usd: number;
  quantity: number;
  rate: { engine: string; unit: string; usd: number; listed_on: string | null };
  under_dont_ask: boolean;
}

export interface CueHit {
  dir: string;
  title: string;
  file: string | null;
  n: number | null;
  start_ms: number | null;
  text: string;
}

export type CueFlag = "low_confidence" | "very_short" | "overlap" | "uncertain_speaker";

export interface TranscriptLine {
  n: number;
  start_ms: number;
  end_ms: number;
  speaker: number | null;
  text: string;
  flags: CueFlag[];
  confidence: number | null;
  checked: boolean;
}

export interface Transcript {
  lines: TranscriptLine[];
  speakers: Record<string, { name: string; gender: string }>;
  rules: string[];
  audio: string | null;
}

export interface TranscribeQuote {
  file: string;
  duration_s: number;
  upload_bytes: number;
  engine: string;
  estimate: Estimate | null;
}

/** What the updater offers: the new version and its release notes. */
export interface UpdateOffer {
  version: string;
  date?: string | null;
  body?: string | null;
}

/** The film's measured Khmer speech rates, in units a second; empty until the film was voiced. */
export interface SpeechRates {
  default: number | null;
  /** Keyed "S" and the speaker number. */
  speakers: Record<string, number>;
}

export interface TranslatedLine {
  n: number;
  start_ms: number;
  end_ms: number;
  speaker: number | null;
  text: string;
  /** The source cue's text, or null when the source has no such cue. */
  source: string | null;
  /** Why the translator's answer for this cue was rejected, or null. */
  failed: string | null;
  edited: boolean;
  stale: boolean;
}

export interface TranslationDoc {
  lines: TranslatedLine[];
  source: string | null;
  stale: number[];
  removed: number[];
  /** Shorter lines a shorter-lines run proposed, by quoted cue number. */
  proposals: Record<string, string>;
  rates: SpeechRates;
  base_rate: number;
  too_long: number;
}

/** A running translation: the document as it stands, and the batch in flight. */
export interface TranslateProgress extends TranslationDoc {
  working: number[];
}

export interface TranslateView {
  source: string | null;
  from: "en" | "zh" | null;
  source_cues: number;
  has_tags: boolean;
  out: string;
  doc: TranslationDoc | null;
  glossary: Record<string, string>;
  engine: string;
}

export interface TranslateQuote {
  cues: number;
  chars: number;
  engine: string;
  estimate: Estimate | null;
}

export type PlanKind = "translate" | "shorter" | "alternatives";
export type Register = "spoken" | "formal" | "literal";

export interface Plan {
  dir: string;
  kind: PlanKind;
  only: number[] | null;
  from: "en" | "zh";
  register: Register;
  fit_length: boolean;
  whole_scene: boolean;
  confirmed_usd?: number | null;
}

export interface Edit {
  n: number;
  text: string;
  edited: boolean;
}

export interface Alternatives {
  shorter: string;
  closer: string;
}

export type Overrun = "flag" | "gap" | "cut";

export interface CastEntry {
  voice: string;
  pitch_st: number;
  pace: number;
}

/** A cue's own overrides; absent ones are left out. */
export interface CueFix {
  max_speed?: number;
  rule?: Overrun;
  take?: number;
}

/** The user's voice choices for one film. */
export interface Draft {
  cast: Record<string, CastEntry>;
  max_speed: number;
  overrun: Overrun;
  fixes?: Record<string, CueFix>;
  per_speaker: boolean;
  clips: boolean;
}

export type ClipState = "waiting" | "ready" | "into_gap" | "too_long" | "cut" | "failed" | "empty";

export interface ClipRow {
  n: number;
  start_ms: number;
  end_ms: number;
  speaker: number | null;
  text: string;
  state: ClipState;
  voice_ms: number | null;
  speed: number;
  over_ms: number;
  gap_ms: number;
  max_speed: number;
  rule: Overrun;
  peaks: number[];
  clip: string | null;
  reason: string | null;
  chars: number;
}

export interface VoiceOption {
  id: string;
  label: string;
  gender: "male" | "female" | string;
  styles: string[];
}

export interface VoiceView {
  srt: string;
  out: string;
  out_exists: boolean;
  draft: Draft;
  speakers: Record<string, { name: string; gender: string }>;
  tags: string[];
  cues: ClipRow[];
  changed: number[];
  total_ms: number;
  voices: VoiceOption[];
  engine: string;
  pitch_st: [number, number];
  pace: [number, number];
}

export interface VoiceQuote {
  cues: number;
  chars: number;
  engine: string;
  estimate: Estimate | null;
}

export interface SexGuess {
  gender: "male" | "female";
  hz: number | null;
}
