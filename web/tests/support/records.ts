// Small builders of the back end's records for the logic and browser tests.

import type { FileView, FilmView, Job, Transcript, TranscriptLine } from "../../src/lib/types";

export function job(fields: Partial<Job> & Pick<Job, "id">): Job {
  return {
    tool: "transcribe",
    dir: "/lib/Film A",
    inputs: [],
    output: null,
    settings: null,
    state: "running",
    parts_done: 0,
    parts_total: 3,
    note: "",
    part_fraction: 0,
    problems: 0,
    error: null,
    log: [],
    created_at: 100,
    updated_at: 100,
    ...fields,
  };
}

export function file(name: string, tool: string | null, stale: string[] = []): FileView {
  return {
    name,
    size_bytes: 10,
    record: tool === null ? null : { tool, made_at: 1, settings: null, inputs: {} },
    stale_inputs: stale,
  };
}

export function film(fields: Partial<FilmView> = {}): FilmView {
  return {
    dir: "/lib/Film A",
    version: 1,
    title: "Film A",
    stem: "film-a",
    source: "film-a.mkv",
    facts: null,
    created_at: 1,
    files: [file("film-a.mkv", "imported")],
    chain: null,
    dub_in_another_window: false,
    dub_on_another_computer: "",
    ...fields,
  };
}

/** Gives a film of one hour whose source is probed and nothing made yet: where a transcription starts. */
export function probedFilm(): FilmView {
  return film({
    facts: { duration_s: 3600, size_bytes: 1, container: "mkv", width: 1, height: 1, video_codec: "h264", fps: 25, audio_codec: "aac", audio_channels: 2, audio_sample_rate: 48000 },
    files: [{ name: "film-a.mkv", size_bytes: 1, record: null, stale_inputs: [] }],
  });
}

export function cue(n: number, fields: Partial<TranscriptLine> = {}): TranscriptLine {
  return {
    n,
    start_ms: (n - 1) * 3000,
    end_ms: (n - 1) * 3000 + 2500,
    speaker: 1,
    text: `Line ${n}`,
    flags: [],
    confidence: null,
    checked: false,
    ...fields,
  };
}

export function transcript(lines: TranscriptLine[], fields: Partial<Transcript> = {}): Transcript {
  return { lines, speakers: { S1: { name: "Dara", gender: "male" } }, rules: [], audio: null, ...fields };
}
