// The preview's voice screen back end: a sample cast over 1842 Khmer cues, the engines' voice
// lists, quotes, sex guesses, the local VoxCPM2 install and the voice jobs.

import type { FilmView } from "../lib/types";
import { emitJob, estimate, fail, fileRewritten, findFilm, khmerTexts, putFile, shared, wait, type Args } from "./state";
import { cueCount, deepCopy, homeDir, khmerCues, madeFile, noMediaReason, speakerNames } from "./sample";
import { answerSimJobCommand, hasSim, holdSim, log, newJob, resumeSim, startSim, startSimSoon, type SimPlan } from "./sim";
import { jobTick, switchValue } from "./switches";
import { writeLine } from "./translate";

type VoiceSwitch = "ready" | "untagged" | "done" | "running" | "paused" | "failed" | "none";
const voiceState = (switchValue("voice") ?? "ready") as VoiceSwitch;

const voiced = new Set<number>();
if (voiceState === "done") for (let n = 1; n <= cueCount; n += 1) voiced.add(n);
if (voiceState === "running" || voiceState === "paused" || voiceState === "failed") for (let n = 1; n <= 1790; n += 1) voiced.add(n);

let localInstalled = false;
let trackMade = voiceState === "done";

// Texts typed on the screen, by film folder, then by cue number: the cue waits to be voiced again.
const editedTexts = new Map<string, Map<number, string>>();
function editedIn(film: FilmView): Map<number, string> {
  const texts = editedTexts.get(film.dir) ?? new Map<number, string>();
  editedTexts.set(film.dir, texts);
  return texts;
}
// The draft of each film as the screen last saved it.
const savedDrafts = new Map<string, ReturnType<typeof defaultDraft>>();

/** How much longer than its cue a voiced line runs: a few lines in the sample do not fit. */
function longBy(n: number): number {
  if (n % 97 === 0) return 1.35;
  if (n % 61 === 0) return 1.2;
  return 0.92;
}

/** Fits a clip into its cue as the voice step does. */
function fitClip(voiceMs: number, slot: number, maxSpeed: number, rule: string, gapMs: number) {
  if (voiceMs <= slot) return { speed: 1, over_ms: 0, state: "ready" };
  const needed = Math.ceil((voiceMs / Math.max(slot, 1)) * 100 - 0.000001) / 100;
  const speed = Math.fround(Math.min(needed, Math.max(maxSpeed, 1)));
  const sped = Math.round(voiceMs / speed);
  if (sped <= slot) return { speed, over_ms: 0, state: "ready" };
  const over = sped - slot;
  const state = rule === "cut" ? "cut" : rule === "gap" && gapMs >= over ? "into_gap" : "too_long";
  return { speed, over_ms: over, state };
}

const voiceLists = {
  azure: [
    { id: "km-KH-PisethNeural", label: "Piseth · male", gender: "male", styles: [] },
    { id: "km-KH-SreymomNeural", label: "Sreymom · female", gender: "female", styles: [] },
  ],
  kiri: [
    ...["Arun", "Bora", "Borey", "Chanda", "Oudom", "Rithy", "Setha"].map((name) => ({ id: name.toLowerCase(), label: `${name} · male`, gender: "male", styles: [] })),
    ...["Maly", "Bosba", "Neary", "Phanin", "Theary"].map((name) => ({ id: name.toLowerCase(), label: `${name} · female`, gender: "female", styles: [] })),
  ],
  voxcpm: [
    ["Deep man", "male"],
    ["Young man", "male"],
    ["Stern man", "male"],
    ["Young woman", "female"],
  ].map(([name, gender]) => ({ id: `design:${name.toLowerCase()} speaking Khmer`, label: `${name} · ${gender}`, gender, styles: [] })),
};

function engineOf(): { engine: string; label: string; voices: typeof voiceLists.azure; price: string | null; key: "azure_speech" | "kiri" | null; keyName: string } {
  const chosen = shared.settings.voice_engine;
  if (chosen === "kiri") return { engine: "kiritts", label: "Kiri TTS · cloud", voices: voiceLists.kiri, price: "kiritts", key: "kiri", keyName: "Kiri TTS" };
  if (chosen === "voxcpm") return { engine: "voxcpm", label: "VoxCPM2 · demo Space", voices: voiceLists.voxcpm, price: null, key: null, keyName: "" };
  if (chosen === "voxcpm_local") return { engine: "voxcpm_local", label: "VoxCPM2 · this computer", voices: voiceLists.voxcpm, price: null, key: null, keyName: "" };
  return { engine: "azure_tts_neural", label: "Azure neural voices · cloud", voices: voiceLists.azure, price: "azure_tts_neural", key: "azure_speech", keyName: "Azure Speech" };
}

const listed: Record<string, { usd: number; listed_on: string }> = {
  azure_tts_neural: { usd: 15.0, listed_on: "2026-11-20" },
  kiritts: { usd: 99.86, listed_on: "2026-11-21" },
};

function khmerFilm(dir: unknown): FilmView {
  const film = findFilm(dir) ?? fail("No such film.");
  if (!film.files.some((file) => file.name === `${film.stem}.km.srt`)) fail("This film has no .km.srt.");
  return film;
}

function defaultDraft() {
  return { cast: {} as Record<string, unknown>, max_speed: 1.15, overrun: "flag", fixes: {}, per_speaker: true, clips: false };
}

function view(film: FilmView, draft = defaultDraft()) {
  const tagged = voiceState !== "untagged";
  const cues = khmerCues(tagged);
  const engine = engineOf();
  const tags = tagged ? ["S1", "S2", "S3", "S4"] : ["all"];
  const cast = { ...draft.cast };
  tags.forEach((tag, index) => {
    if (cast[tag]) return;
    const gender = speakerNames[tag]?.gender ?? (index % 2 === 0 ? "male" : "female");
    const voice = engine.voices.find((v) => v.gender === gender) ?? engine.voices[0];
    cast[tag] = { voice: voice.id, pitch_st: [0, -4, 4, -7][index % 4], pace: 1.0 };
  });
  const fixes = (draft.fixes ?? {}) as Record<string, { max_speed?: number; rule?: string; take?: number }>;
  const edited = editedIn(film);
  return {
    srt: `${film.dir}/${film.stem}.km.srt`,
    out: `${film.dir}/${film.stem}.km.wav`,
    out_exists: trackMade,
    draft: { ...draft, cast },
    speakers: tagged ? { ...speakerNames } : {},
    tags,
    cues: cues.map((cue) => {
      const text = khmerTexts.get(`${film.dir}/${film.stem}.km.srt`)?.get(cue.n) ?? cue.text;
      const isVoiced = voiced.has(cue.n) && !edited.has(cue.n);
      const slot = cue.end_ms - cue.start_ms;
      const fix = fixes[String(cue.n)] ?? {};
      const maxSpeed = fix.max_speed ?? draft.max_speed;
      const rule = fix.rule ?? draft.overrun;
      const voiceMs = isVoiced ? Math.round(slot * longBy(cue.n)) : null;
      const fit = voiceMs === null ? { speed: 1, over_ms: 0, state: "waiting" } : fitClip(voiceMs, slot, maxSpeed, rule, 300);
      return {
        ...cue,
        text,
        state: fit.state,
        voice_ms: voiceMs,
        speed: fit.speed,
        over_ms: fit.over_ms,
        gap_ms: 300,
        max_speed: maxSpeed,
        rule,
        peaks: isVoiced ? [12, 40, 66, 80, 52, 30, 74, 58, 22, 10] : [],
        clip: isVoiced ? `${film.dir}/.work/voice-cache/${cue.n}.wav` : null,
        reason: null,
        chars: text.length,
      };
    }),
    changed: [...edited.keys()].sort((a, b) => a - b),
    total_ms: Math.round((film.facts?.duration_s ?? 8048) * 1000),
    voices: engine.voices,
    engine: engine.engine,
    pitch_st: engine.engine === "azure_tts_neural" ? [-12, 7] : [0, 0],
    pace: engine.engine === "azure_tts_neural" ? [0.8, 1.25] : engine.engine === "kiritts" ? [0.8, 1.2] : [1, 1],
  };
}

function toVoice(film: FilmView): { cues: number; chars: number } {
  const edited = editedIn(film);
  const cues = khmerCues().filter((cue) => !voiced.has(cue.n) || edited.has(cue.n));
  return { cues: cues.length, chars: cues.reduce((sum, cue) => sum + cue.text.length, 0) };
}

function quote(film: FilmView) {
  const engine = engineOf();
  const { cues, chars } = toVoice(film);
  return {
    cues,
    chars,
    engine: engine.label,
    estimate: engine.price && cues > 0 ? estimate(engine.price, "million_chars", chars / 1_000_000, listed[engine.price]) : null,
  };
}

/**
 * A voice job's settings as the back end keeps them: the draft's keys among the job's own, and
 * the 32-bit speeds and paces widened to 64 bits (1.15 reads 1.149999976158142).
 */
function jobSettings(film: FilmView, draft: ReturnType<typeof defaultDraft>, engine: string): Record<string, unknown> {
  const cast = Object.fromEntries(
    Object.entries(draft.cast as Record<string, { pace: number }>).map(([tag, entry]) => [tag, { ...entry, pace: Math.fround(entry.pace) }]),
  );
  const fixes = Object.fromEntries(
    Object.entries((draft.fixes ?? {}) as Record<string, { max_speed?: number }>).map(([n, fix]) => [
      n,
      fix.max_speed === undefined ? fix : { ...fix, max_speed: Math.fround(fix.max_speed) },
    ]),
  );
  return { ...draft, cast, fixes, max_speed: Math.fround(draft.max_speed), engine: { kind: engine }, out: `${film.dir}/${film.stem}.km.wav`, duration_ms: 8_048_000, srt_hash: "0".repeat(64) };
}

function voicePlan(film: FilmView): SimPlan {
  return {
    tickMs: jobTick(700),
    step: 1,
    emit: emitJob,
    note: (part, job) => {
      if (part >= job.parts_total) return "Laying every clip into one track";
      return `Voicing cue ${part} (${part - 1} of ${job.parts_total - 1})`;
    },
    onPartDone: (part, job) => {
      if (part < job.parts_total) {
        voiced.add(part);
        editedIn(film).delete(part);
        log(job, `Cue ${part}: voiced, ${(1.2 + (part % 7) * 0.3).toFixed(1)} s`);
      } else {
        log(job, `Track assembled from ${job.parts_total - 1} clips`);
      }
    },
    onDone: (job) => {
      job.output = `${film.dir}/${film.stem}.km.wav`;
      trackMade = true;
      putFile(film, madeFile(`${film.stem}.km.wav`, "voice", 772_608_044, [`${film.stem}.km.srt`]));
    },
  };
}

function seedJob(): void {
  if (voiceState !== "running" && voiceState !== "paused" && voiceState !== "failed") return;
  const film = shared.films[0];
  if (!film) return;
  const job = newJob("voice-samplefilma0", "voice", film.dir, cueCount + 1, { parts_done: 1790 });
  const plan = voicePlan(film);
  log(job, "Started");
  if (voiceState === "running") {
    startSimSoon(job, plan, 300);
    emitJob(job);
    return;
  }
  if (voiceState === "failed") {
    job.state = "failed";
    job.error = "Azure did not accept the key for the region southeastasia. Save a new key for that region, then resume.";
  } else {
    job.state = "paused";
    job.note = "Paused";
    log(job, "Paused during part 1791");
  }
  holdSim(job, plan);
  emitJob(job);
}

let seeded = false;

/** Answers the voice commands, `voxcpm_*` and the pause, resume and discard of voice jobs. */
export async function voiceMock(name: string, args: Args): Promise<unknown> {
  if (!seeded) {
    seeded = true;
    seedJob();
  }
  switch (name) {
    case "voice_open": {
      const film = findFilm(args.dir) ?? fail("No such film.");
      if (voiceState === "none" || !film.files.some((file) => file.name === `${film.stem}.km.srt`)) return null;
      return view(film, savedDrafts.get(film.dir) ?? defaultDraft());
    }
    case "voice_save": {
      const film = khmerFilm(args.dir);
      const texts = Object.entries((args.texts ?? {}) as Record<string, string>);
      // A line typed here is the user's on Translate too.
      for (const [n, text] of texts) {
        editedIn(film).set(Number(n), text);
        writeLine(`${film.dir}/${film.stem}.km.srt`, { n: Number(n), text, edited: true });
      }
      if (texts.length > 0) fileRewritten(`${film.dir}/${film.stem}.km.srt`);
      const draft = (args.draft as ReturnType<typeof defaultDraft>) ?? defaultDraft();
      savedDrafts.set(film.dir, draft);
      return view(film, draft);
    }
    case "voice_quote":
      return quote(khmerFilm(args.dir));
    case "start_voice": {
      const req = (args.req ?? {}) as Args;
      const film = khmerFilm(req.dir);
      const engine = engineOf();
      const q = quote(film);
      if (engine.key && q.cues > 0 && !shared.keys[engine.key]) fail(`Add your ${engine.keyName} key first.`);
      if (q.estimate && !q.estimate.under_dont_ask && (req.confirmed_usd ?? null) === null) fail("Confirm the estimated cost before starting.");
      const draft = (req.draft as ReturnType<typeof defaultDraft>) ?? defaultDraft();
      savedDrafts.set(film.dir, draft);
      const id = "voice-samplefilma0";
      if (hasSim(id)) return deepCopy(resumeSim(id));
      const job = newJob(id, "voice", film.dir, q.cues + 1);
      job.settings = jobSettings(film, draft, engine.engine);
      return deepCopy(startSim(job, voicePlan(film)));
    }
    case "voice_guess_sex": {
      const film = khmerFilm(args.dir);
      if (!film.source) fail(`This film has no video or audio file to listen to. ${noMediaReason(film)}`);
      if (args.with === "gemini") {
        if (!shared.keys.gemini) fail("Add your Gemini key first, in Settings.");
        const cost = estimate("gemini_listen", "audio_hour", 0.02, { usd: 0.1, listed_on: "2026-11-21" });
        if (!cost.under_dont_ask && (args.confirmedUsd ?? null) === null) fail("Confirm the estimated cost before starting.");
        await wait(900);
      }
      return {
        S1: { gender: "male", hz: 118 },
        S2: { gender: "female", hz: 212 },
        S3: { gender: "male", hz: 131 },
        S4: { gender: "female", hz: 198 },
      };
    }
    case "voice_sex_quote": {
      const film = khmerFilm(args.dir);
      if (!film.source) fail(`This film has no video or audio file to listen to. ${noMediaReason(film)}`);
      return estimate("gemini_listen", "audio_hour", 0.02, { usd: 0.1, listed_on: "2026-11-21" });
    }
    case "voice_keep":
      khmerFilm(args.dir);
      return null;
    case "voxcpm_local_status":
      return { dir: `${homeDir}/.morvell/voxcpm-local`, installed: localInstalled };
    case "voxcpm_local_install":
    case "voxcpm_local_update":
      await wait(1500);
      localInstalled = true;
      return { dir: `${homeDir}/.morvell/voxcpm-local`, installed: true };
    case "pause_job":
    case "resume_job":
    case "discard_job":
      return answerSimJobCommand(name, args);
    default:
      return fail(`No voice mock for ${name}`);
  }
}
