// The preview's voice screen back end: a sample cast over 1842 Khmer cues, the engines' voice
// lists, quotes, sex guesses, the local VoxCPM2 install and the voice jobs.

import { jobStore } from "../lib/job_store";
import type { FilmView, Job } from "../lib/types";
import { estimate, fail, findFilm, putFile, shared, wait, type Args } from "./main";
import { cueCount, deepCopy, khmerCues, madeFile, speakerNames } from "./sample";
import { answerSimJobCommand, hasSim, holdSim, log, newJob, resumeSim, startSim, type SimPlan } from "./sim";
import { switchValue } from "./switches";

type VoiceSwitch = "ready" | "untagged" | "done" | "running" | "paused" | "failed" | "none";
const voiceState = (switchValue("voice") ?? "ready") as VoiceSwitch;

const voiced = new Set<number>();
if (voiceState === "done") for (let n = 1; n <= cueCount; n += 1) voiced.add(n);
if (voiceState === "running" || voiceState === "paused" || voiceState === "failed") for (let n = 1; n <= 1790; n += 1) voiced.add(n);

let localInstalled = false;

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
  return {
    srt: `${film.dir}/${film.stem}.km.srt`,
    out: `${film.dir}/${film.stem}.km.wav`,
    out_exists: voiceState === "done",
    draft: { ...draft, cast },
    speakers: tagged ? { ...speakerNames } : {},
    tags,
    cues: cues.map((cue) => {
      const isVoiced = voiced.has(cue.n);
      const slot = cue.end_ms - cue.start_ms;
      return {
        ...cue,
        state: isVoiced ? "ready" : "waiting",
        voice_ms: isVoiced ? Math.round(slot * 0.92) : null,
        speed: 1,
        over_ms: 0,
        gap_ms: 300,
        max_speed: draft.max_speed,
        rule: draft.overrun,
        peaks: isVoiced ? [12, 40, 66, 80, 52, 30, 74, 58, 22, 10] : [],
        clip: isVoiced ? `${film.dir}/.work/voice-cache/${cue.n}.wav` : null,
        reason: null,
        chars: cue.text.length,
      };
    }),
    changed: [],
    total_ms: Math.round((film.facts?.duration_s ?? 8048) * 1000),
    voices: engine.voices,
    engine: engine.engine,
    pitch_st: engine.engine === "azure_tts_neural" ? [-12, 7] : [0, 0],
    pace: engine.engine === "azure_tts_neural" ? [0.8, 1.25] : engine.engine === "kiritts" ? [0.8, 1.2] : [1, 1],
  };
}

function toVoice(): { cues: number; chars: number } {
  const cues = khmerCues().filter((cue) => !voiced.has(cue.n));
  return { cues: cues.length, chars: cues.reduce((sum, cue) => sum + cue.text.length, 0) };
}

function quote() {
  const engine = engineOf();
  const { cues, chars } = toVoice();
  return {
    cues,
    chars,
    engine: engine.label,
    estimate: engine.price && cues > 0 ? estimate(engine.price, "million_chars", chars / 1_000_000, listed[engine.price]) : null,
  };
}

const put = (job: Job) => jobStore.put(deepCopy(job));

function voicePlan(film: FilmView): SimPlan {
  return {
    tickMs: 700,
    step: 1,
    emit: put,
    note: (part, job) => {
      if (part >= job.parts_total) return "Laying every clip into one track";
      return `Voicing cue ${part} (${part - 1} of ${job.parts_total - 1})`;
    },
    onPartDone: (part, job) => {
      if (part < job.parts_total) {
        voiced.add(part);
        log(job, `Cue ${part}: voiced, ${(1.2 + (part % 7) * 0.3).toFixed(1)} s`);
      } else {
        log(job, `Track assembled from ${job.parts_total - 1} clips`);
      }
    },
    onDone: (job) => {
      job.output = `${film.dir}/${film.stem}.km.wav`;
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
    holdSim(job, plan);
    setTimeout(() => startSim(job, plan), 300);
    put(job);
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
  put(job);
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
      return view(film);
    }
    case "voice_save": {
      const film = khmerFilm(args.dir);
      return view(film, (args.draft as ReturnType<typeof defaultDraft>) ?? defaultDraft());
    }
    case "voice_quote":
      khmerFilm(args.dir);
      return quote();
    case "start_voice": {
      const req = (args.req ?? {}) as Args;
      const film = khmerFilm(req.dir);
      const engine = engineOf();
      const q = quote();
      if (engine.key && q.cues > 0 && !shared.keys[engine.key]) fail(`Add your ${engine.keyName} key first.`);
      if (q.estimate && !q.estimate.under_dont_ask && (req.confirmed_usd ?? null) === null) fail("Confirm the estimated cost before starting.");
      const id = "voice-samplefilma0";
      if (hasSim(id)) return deepCopy(resumeSim(id));
      const job = newJob(id, "voice", film.dir, q.cues + 1);
      return deepCopy(startSim(job, voicePlan(film)));
    }
    case "voice_guess_sex": {
      const film = khmerFilm(args.dir);
      if (!film.source) fail("This film has no video or audio file to listen to.");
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
      if (!film.source) fail("This film has no video or audio file to listen to.");
      return estimate("gemini_listen", "audio_hour", 0.02, { usd: 0.1, listed_on: "2026-11-21" });
    }
    case "voice_keep":
      khmerFilm(args.dir);
      return null;
    case "voxcpm_local_status":
      return { dir: "/home/demo/.morvell/voxcpm-local", installed: localInstalled };
    case "voxcpm_local_install":
    case "voxcpm_local_update":
      await wait(1500);
      localInstalled = true;
      return { dir: "/home/demo/.morvell/voxcpm-local", installed: true };
    case "pause_job":
    case "resume_job":
    case "discard_job":
      return answerSimJobCommand(name, args);
    default:
      return fail(`No voice mock for ${name}`);
  }
}
