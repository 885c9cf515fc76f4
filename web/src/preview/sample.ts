// Deterministic sample data: the same switches always give the same films, cues and jobs.

import { isMediaName } from "../lib/media_kinds";
import type { CueFlag, FileView, FilmView, MediaFacts, Transcript, TranscriptLine } from "../lib/types";

/** A seeded generator: x ← x × 16807 mod 2147483647, giving numbers in (0, 1). */
export function seededRandom(seed = 7): () => number {
  let x = seed;
  return () => {
    x = (x * 16807) % 2147483647;
    return x / 2147483647;
  };
}

// The user's home folder, as long as a studio's network home folders run, and the library in it:
// the screens are seen with paths of real length.
export const homeDir = "/mnt/studio-nas-02/homes/post-production/sreymom.chanthavong1";
export const libraryDir = `${homeDir}/Movies/Morvell`;

export function now(): number {
  return Date.now() / 1000;
}

/** Names a film's files after its title: lower case, runs of other characters as "-". */
export function stemOf(title: string): string {
  const stem = title
    .toLowerCase()
    .replace(/[^\p{L}\p{N}_]+/gu, "-")
    .replace(/^-+|-+$/g, "");
  return stem || "film";
}

export function sampleFacts(): MediaFacts {
  return {
    duration_s: 8048,
    size_bytes: 4_812_000_000,
    container: "matroska,webm",
    width: 1920,
    height: 1080,
    video_codec: "h264",
    fps: 23.976,
    audio_codec: "aac",
    audio_channels: 6,
    audio_sample_rate: 48_000,
  };
}

export function importedFile(name: string, size: number): FileView {
  return { name, size_bytes: size, record: { tool: "imported", made_at: 1_760_000_000, settings: null, inputs: {} }, stale_inputs: [] };
}

export function madeFile(
  name: string,
  tool: string,
  size: number,
  inputs: string[],
  stale = false,
  settings: unknown = null,
  madeAt = 1_760_000_000,
): FileView {
  const record = {
    tool,
    made_at: madeAt,
    settings,
    inputs: Object.fromEntries(inputs.map((input) => [input, "0".repeat(64)])),
  };
  return { name, size_bytes: size, record, stale_inputs: stale ? inputs : [] };
}

/** Makes a sample film with its source file, in the library folder. */
export function sampleFilm(title: string, sourceExt = "mkv", createdAt = 1_760_000_000): FilmView {
  const stem = stemOf(title);
  const source = `${stem}.${sourceExt}`;
  const media = isMediaName(source);
  return {
    dir: `${libraryDir}/${title}`,
    version: 1,
    title,
    stem,
    source: media ? source : null,
    facts: media ? sampleFacts() : null,
    created_at: createdAt,
    files: [importedFile(source, media ? 4_812_000_000 : 180_000)],
    chain: null,
    dub_in_another_window: false,
    dub_on_another_computer: "",
  };
}

/**
 * What the back end adds to "This film has no video or audio…" for a film without a source: the
 * file it was made from and why that is not its source.
 */
export function noMediaReason(film: FilmView): string {
  const made = film.files.find((file) => file.record?.tool === "imported");
  if (!made) return "Its film.json names no video or sound file: add the film again from its video.";
  const dot = made.name.lastIndexOf(".");
  const kind = dot > 0 ? made.name.slice(dot + 1).toLowerCase() : "";
  const why =
    kind === "srt"
      ? ", a subtitle file"
      : kind === ""
        ? ", and a file without an extension is not taken as video or sound"
        : `, and .${kind} files are not taken as video or sound`;
  return `It was made from ${made.name}${why}: add the film again from its video.`;
}

const englishLines = [
  "Where were you last night?",
  "I told you, I was at the market.",
  "Nobody saw you there.",
  "Then nobody was looking.",
  "We leave before the sun comes up.",
  "Is the boat ready?",
  "My father built this house with his own hands.",
  "You can't keep running from them.",
  "Listen to me. Just this once.",
  "The rain will wash the road away.",
  "Give me the letter.",
  "I never wanted any of this.",
  "Tomorrow, then. At the temple.",
  "He knows more than he says.",
  "Don't look back.",
];

export const speakerNames: Transcript["speakers"] = {
  S1: { name: "Lead (male)", gender: "male" },
  S2: { name: "Lead (female)", gender: "female" },
  S3: { name: "Supporting male", gender: "male" },
  S4: { name: "Supporting female", gender: "female" },
};

export const cueCount = 1842;

/** Generates the sample English transcript: 1842 cues over the film, with a few flagged. */
export function generateTranscript(durationS = 8048): Transcript {
  const random = seededRandom(7);
  const speakers = [1, 1, 1, 2, 2, 3, 3, 4];
  const slot = Math.floor((durationS * 1000) / cueCount);
  const lines: TranscriptLine[] = [];
  for (let i = 0; i < cueCount; i += 1) {
    const text = englishLines[Math.floor(random() * englishLines.length)];
    const speaker = speakers[Math.floor(random() * speakers.length)];
    const length = 300 + Math.floor(random() * Math.min(3700, slot - 300));
    const start = i * slot + Math.floor(random() * (slot - length));
    const flags: CueFlag[] = [];
    if (random() < 0.0045) flags.push("overlap");
    if (random() < 0.002) flags.push("uncertain_speaker");
    const lowConfidence = random() < 0.0038;
    if (lowConfidence) flags.push("low_confidence");
    if (length < 500) flags.push("very_short");
    const confidence = lowConfidence ? 0.3 + random() * 0.19 : 0.6 + random() * 0.4;
    lines.push({ n: i + 1, start_ms: start, end_ms: start + length, speaker, text, flags, confidence, checked: false });
  }
  return { lines, speakers: { ...speakerNames }, rules: ["low_confidence", "very_short", "overlap", "uncertain_speaker"], audio: null };
}

/** Counts the cues that carry a flag. */
export function flaggedCues(transcript: Transcript): number {
  return transcript.lines.filter((line) => line.flags.length > 0).length;
}

const khmerLines = [
  "កាលពីយប់មិញ អ្នកនៅឯណា?",
  "ខ្ញុំបានប្រាប់អ្នកហើយ ខ្ញុំនៅផ្សារ។",
  "គ្មាននរណាឃើញអ្នកនៅទីនោះទេ។",
  "យើងចេញដំណើរមុនថ្ងៃរះ។",
  "ទូកត្រៀមរួចហើយឬនៅ?",
  "ឪពុកខ្ញុំសាងសង់ផ្ទះនេះដោយដៃរបស់គាត់ផ្ទាល់។",
  "ស្តាប់ខ្ញុំ។ តែម្តងនេះទេ។",
  "ឲ្យសំបុត្រមកខ្ញុំ។",
  "ស្អែក ចុះ។ នៅវត្ត។",
  "កុំងាកក្រោយ។",
];

/** Gives the Khmer line of a cue of the sample translation. */
export function khmerLine(n: number): string {
  return khmerLines[(n * 7) % khmerLines.length];
}

export function deepCopy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

export interface KhmerCue {
  n: number;
  start_ms: number;
  end_ms: number;
  speaker: number | null;
  text: string;
}

/** Gives the sample Khmer cues: the sample transcript's times and speakers with Khmer lines. */
export function khmerCues(tagged = true): KhmerCue[] {
  return generateTranscript().lines.map((line) => ({
    n: line.n,
    start_ms: line.start_ms,
    end_ms: line.end_ms,
    speaker: tagged ? line.speaker : null,
    text: khmerLine(line.n),
  }));
}

/** Draws a gradient picture of the given size; gives its bytes in the given image type. */
export async function drawnPicture(width: number, height: number, type: "image/jpeg" | "image/png", hue = 220): Promise<ArrayBuffer> {
  if (typeof document === "undefined") throw "Pictures are drawn only in a browser.";
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context) throw "Pictures are drawn only in a browser.";
  const gradient = context.createLinearGradient(0, 0, width, height);
  gradient.addColorStop(0, `hsl(${hue} 60% 22%)`);
  gradient.addColorStop(1, `hsl(${(hue + 70) % 360} 70% 55%)`);
  context.fillStyle = gradient;
  context.fillRect(0, 0, width, height);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, type, 0.9));
  if (!blob) throw "The picture could not be drawn.";
  return blob.arrayBuffer();
}

export function base64Of(bytes: ArrayBuffer): string {
  let text = "";
  const view = new Uint8Array(bytes);
  for (let i = 0; i < view.length; i += 0x8000) text += String.fromCharCode(...view.subarray(i, i + 0x8000));
  return btoa(text);
}

/** The report of a sample combine run; `length=off` makes the voice track end 3 s early. */
export function combineReport(voiceShort: boolean) {
  return {
    took_s: 412,
    loudness: { input_i: -23.4, input_tp: -4.1, input_lra: 7.2, input_thresh: -33.9, output_i: -16.0, output_tp: -1.5, target_offset: 0.1, normalization_type: "dynamic" },
    length: { video_s: 8048, voice_s: voiceShort ? 8045 : 8048, diff_s: voiceShort ? -3 : 0, matches: !voiceShort },
    cues: 1842,
    speakers: 4,
    overruns: 3,
    look: [
      { at_ms: 734_000, note: "Line 168 runs 0.4 s into the next gap." },
      { at_ms: 2_911_000, note: "Line 702 runs 0.3 s into the next gap." },
    ],
  };
}

/** The settings a sample film's export or sample was rendered with: the screen's defaults. */
export function combineSettingsOf(film: FilmView, sampleFrom: number | null) {
  const out = `${film.dir}/${film.stem}.km${sampleFrom === null ? "" : ".sample"}.mp4`;
  return {
    video: `${film.dir}/${film.source ?? ""}`,
    voice: `${film.dir}/${film.stem}.km.wav`,
    music: null,
    split_music: false,
    mix: { voice: { db: 0, mute: false }, music: { db: -6, mute: false }, original: { db: -18, mute: true }, duck: true },
    lufs: -16,
    offset_ms: 0,
    picture: "copy",
    tracks: "khmer_and_original",
    subs: film.files.some((file) => file.name === `${film.stem}.km.srt`) ? { track: `${film.dir}/${film.stem}.km.srt` } : "none",
    sample_from: sampleFrom,
    out,
  };
}

/** A combine file's record settings: what it was rendered with and the run's report. */
export function combineRecordOf(settings: unknown, voiceShort: boolean) {
  return { settings, report: combineReport(voiceShort) };
}
