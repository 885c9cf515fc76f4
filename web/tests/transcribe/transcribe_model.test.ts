import { describe, expect, it } from "vitest";
import { fileNameOf } from "../../src/lib/commands";
import { partMark, partStates } from "../../src/lib/film_status";
import { keyIds, type Estimate, type KeyStatuses, type TranscribeQuote } from "../../src/lib/types";
import {
  costLine,
  costNote,
  latestTranscriptPath,
  money,
  numberEntry,
  optionsFromJob,
  readyStatus,
  startRequest,
  stepSpeakers,
  transcribeDefaults,
  transcribeView,
  transcriptStale,
} from "../../src/transcribe/transcribe_model";
import { file, film, job } from "../support/records";

function keys(saved: string[]): KeyStatuses {
  return Object.fromEntries(keyIds.map((k) => [k, saved.includes(k)])) as KeyStatuses;
}

const paid: Estimate = { usd: 0.4, quantity: 1.5, rate: { engine: "Scribe v2", unit: "hour", usd: 0.27, listed_on: "2026-11-21" }, under_dont_ask: true };

function quote(estimate: Estimate | null): TranscribeQuote {
  return { file: "/lib/Film A/a.mkv", duration_s: 5025, upload_bytes: 160_800_044, engine: "Scribe v2 · cloud", estimate };
}

describe("transcribeView", () => {
  const withSource = film({ source: "a.mkv", files: [file("a.mkv", null)] });
  const transcribed = film({
    source: "a.mkv",
    files: [file("a.mkv", null), { ...file("a.en.srt", "transcribe"), record: { tool: "transcribe", made_at: 5, settings: null, inputs: {} } }],
  });
  it.each([
    ["no film", null, null, "scribe", null, null, "no-file"],
    ["a film without a source", film({ source: null, files: [file("x.srt", "transcribe")] }), null, "scribe", null, null, "no-file"],
    ["statuses not arrived", withSource, null, "scribe", null, null, "ready"],
    ["key missing, quote not arrived", withSource, null, "scribe", keys([]), null, "key-needed"],
    ["key missing, paid quote", withSource, null, "scribe", keys([]), quote(paid), "key-needed"],
    ["key missing, null-estimate quote", withSource, null, "scribe", keys([]), quote(null), "ready"],
    ["key saved", withSource, null, "scribe", keys(["elevenlabs"]), null, "ready"],
    ["another engine's key saved", withSource, null, "gemini", keys(["elevenlabs"]), null, "key-needed"],
    ["WhisperX without a token", withSource, null, "whisperx", keys([]), null, "ready"],
    ["a running job", withSource, job({ id: "j", state: "running" }), "scribe", keys([]), null, "job"],
    ["a paused job over an older transcript", transcribed, job({ id: "j", state: "paused" }), "scribe", null, null, "job"],
    ["a failed job over an older transcript", transcribed, job({ id: "j", state: "failed" }), "scribe", null, null, "job"],
    ["an older transcript", transcribed, null, "scribe", keys([]), null, "done"],
  ] as const)("%s → %s", (_name, f, j, engine, k, q, want) => {
    expect(transcribeView(f, j, engine, k, q).kind).toBe(want);
  });

  it("takes a done job's output over the newest file", () => {
    const view = transcribeView(withSource, job({ id: "j", state: "done", output: "C:\\lib\\Film A\\a.en.srt" }), "scribe", null, null);
    expect(view).toEqual({ kind: "done", path: "C:\\lib\\Film A\\a.en.srt" });
  });
});

describe("latestTranscriptPath and the stale check", () => {
  it("picks the transcribe .srt with the latest record", () => {
    const rec = (name: string, tool: string, at: number) => ({ ...file(name, tool), record: { tool, made_at: at, settings: null, inputs: {} } });
    const f = film({ files: [rec("old.srt", "transcribe", 3), rec("new.srt", "transcribe", 9), rec("km.srt", "translate", 20), rec("x.json", "transcribe", 30)] });
    expect(latestTranscriptPath(f)).toBe("/lib/Film A/new.srt");
    expect(latestTranscriptPath(film({ files: [] }))).toBeNull();
  });

  it.each([
    ["/lib/Film A/a.en.srt", "a.en.srt"],
    ["C:\\lib\\Film A\\a.en.srt", "a.en.srt"],
    ["C:\\lib/Film A\\a.srt", "a.srt"],
    ["a.srt", "a.srt"],
  ])("%s is named %s", (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });

  it("is stale only in the done view with changed inputs, whichever slash the path uses", () => {
    const f = film({ source: "a.mkv", files: [file("a.en.srt", "transcribe", ["a.mkv"])] });
    expect(transcriptStale(f, { kind: "done", path: "C:\\x\\a.en.srt" })).toBe(true);
    expect(transcriptStale(f, { kind: "ready" })).toBe(false);
    expect(transcriptStale(film({ files: [file("a.en.srt", "transcribe")] }), { kind: "done", path: "/x/a.en.srt" })).toBe(false);
  });
});

describe("options following the job", () => {
  const settings = (fields: object) => ({ rules: { max_chars: 42, max_ms: 4500 }, speakers: 3, strip_music: true, language: "zh", engine: "gemini", ...fields });
  it.each([
    ["gemini", "gemini"],
    ["assemblyai", "assemblyai"],
    ["whisperx", "whisperx"],
    ["fixture", "scribe"],
    ["something new", "scribe"],
  ])("the job's engine %s shows as %s", (engine, want) => {
    expect(optionsFromJob(job({ id: "j", settings: settings({ engine }) })).engine).toBe(want);
  });

  it("reads the rules, and a null language as auto", () => {
    expect(optionsFromJob(job({ id: "j", settings: settings({ language: null }) }))).toEqual({
      engine: "gemini",
      language: "auto",
      speakers: 3,
      maxChars: 42,
      maxSecs: 4.5,
      stripMusic: true,
    });
  });

  it.each([
    ["no job", null],
    ["a job without settings", job({ id: "j", settings: null })],
    ["settings without rules", job({ id: "j", settings: { engine: "gemini", language: "zh" } })],
  ])("%s gives the defaults", (_name, j) => {
    expect(optionsFromJob(j)).toEqual(transcribeDefaults);
  });
});

describe("startRequest", () => {
  it("sends its keys in order, with auto as null", () => {
    const req = startRequest("/lib/A", { ...transcribeDefaults, language: "auto", stripMusic: true }, true, 0.4);
    expect(Object.keys(req)).toEqual(["dir", "language", "speakers", "max_chars", "max_secs", "engine", "strip_music", "confirmed_usd"]);
    expect(req).toEqual({ dir: "/lib/A", language: null, speakers: null, max_chars: 84, max_secs: 6, engine: "scribe", strip_music: true, confirmed_usd: 0.4 });
  });

  it.each([
    [true, true, true],
    [true, false, false],
    [false, true, false],
  ])("strip music on %s with the add-on installed %s sends %s", (on, installed, want) => {
    expect(startRequest("/d", { ...transcribeDefaults, stripMusic: on }, installed, null).strip_music).toBe(want);
  });
});

describe("money and notes", () => {
  it.each([
    [0.4, "$0.40"],
    [12, "$12.00"],
    [1.005, "$1.00"],
  ])("%s dollars read %s", (usd, text) => {
    expect(money(usd)).toBe(text);
  });

  it("names a listed rate with its date, and the user's own rate without", () => {
    expect(costNote(paid)).toBe("1.50 hours at the listed $0.27 per hour (2026-11-21). Your own plan may differ.");
    expect(costNote({ ...paid, rate: { ...paid.rate, listed_on: null } })).toBe("1.50 hours at your rate of $0.27 per hour. Your own plan may differ.");
    expect(costNote(null)).toBe("");
  });

  it.each([
    [null, "Ready", null],
    [quote(null), "1:23:45 of sound · free test run", "nothing (test run)"],
    [quote(paid), "1:23:45 of sound · about $0.40", "$0.40 · under your limit"],
    [quote({ ...paid, under_dont_ask: false }), "1:23:45 of sound · about $0.40", "$0.40 · asks first"],
  ])("quote %# reads %j", (q, status, line) => {
    expect(readyStatus(q)).toBe(status);
    if (q !== null) expect(costLine(q)).toBe(line);
  });
});

describe("controls", () => {
  it.each([
    [null, 1, 1],
    [1, -1, null],
    [null, -1, null],
    [5, -1, 4],
    [31, 1, 32],
    [32, 1, 32],
  ] as const)("the stepper from %s by %s gives %s", (from, step, want) => {
    expect(stepSpeakers(from, step)).toBe(want);
  });

  it.each([
    ["", 84, 84],
    ["0", 84, 84],
    ["7", 84, 7],
    ["900", 84, 900],
    ["2.5", 6, 2.5],
    ["  ", 6, 6],
  ])("the entry %j with the default %s is %s", (text, fallback, want) => {
    expect(numberEntry(text, fallback)).toBe(want);
  });

  it.each([
    ["running", 1, ["done", "running", "waiting"], ["done", "running", "waiting"]],
    ["failed", 2, ["done", "done", "failed"], ["done", "done", "failed"]],
    ["paused", 1, ["done", "paused", "waiting"], ["done", "waiting", "waiting"]],
    ["queued", 0, ["queued", "waiting", "waiting"], ["waiting", "waiting", "waiting"]],
  ] as const)("a %s job after %s parts", (state, done, states, marks) => {
    const parts = partStates(job({ id: "j", state, parts_done: done }));
    expect(parts).toEqual(states);
    expect(parts.map(partMark)).toEqual(marks);
  });
});
