// The preview's combine screen back end: input facts, levels, frames, key art, episodes and the
// combine jobs, whose files keep the settings they were rendered with and the run's report. It
// also answers `open_transcript` for the Khmer cue file.

import type { FilmView, Transcript } from "../lib/types";
import { emitJob, estimate, fail, notMine, putFile, shared, wait, type Args } from "./state";
import { combineRecordOf, combineSettingsOf, deepCopy, drawnPicture, khmerCues, madeFile, now, sampleFacts, speakerNames } from "./sample";
import { discardSim, hasSim, holdSim, log, newJob, pauseSim, resumeSim, settleSampleJob, startSim, type SimPlan } from "./sim";
import { hasSwitch, jobTick, switchValue } from "./switches";

const myJobs = new Set<string>();
const voiceShort = () => switchValue("length") === "off";

function filmOfVideo(video: unknown): FilmView | null {
  const path = String(video ?? "");
  return shared.films.find((film) => path.startsWith(`${film.dir}/`)) ?? null;
}

function combinePlan(out: string, sample: boolean, film: FilmView | null): SimPlan {
  return {
    tickMs: jobTick(250),
    step: sample ? 0.2 : 0.05,
    emit: emitJob,
    note: (part) => (part <= 1 ? "Measuring the loudness of the mix" : sample ? "Rendering the 2-minute sample" : "Rendering the export"),
    onDone: (job) => {
      job.output = out;
      if (film) {
        const name = out.slice(out.lastIndexOf("/") + 1);
        const record = combineRecordOf(job.settings, voiceShort());
        // As the back end does, the Khmer cues beside the voice track count among the inputs.
        const inputs = [film.source ?? "", `${film.stem}.km.wav`, `${film.stem}.km.srt`].filter((input) => film.files.some((f) => f.name === input));
        putFile(film, madeFile(name, "combine", sample ? 74_000_000 : 4_950_000_000, inputs, false, record, now()));
      }
    },
  };
}

function seedJob(): void {
  const state = switchValue("combine");
  const film = shared.films[0];
  if (!film || (state !== "running" && state !== "paused" && state !== "failed")) return;
  const settings = combineSettingsOf(film, null);
  const out = settings.out;
  const job = newJob("combine-samplefilma0", "combine", film.dir, 2, { parts_done: 1, settings });
  const plan = combinePlan(out, false, film);
  myJobs.add(job.id);
  log(job, "Started");
  log(job, "Part 1 of 2 finished");
  holdSim(job, plan);
  if (state === "running") {
    startSim(job, plan);
    return;
  }
  settleSampleJob(job, state, "ffmpeg stopped: No space left on device. Free some disk space, then resume.", 0.4);
  emitJob(job);
}

function khmerTranscript(): Transcript {
  return {
    lines: khmerCues().map((cue) => ({ ...cue, flags: [], confidence: null, checked: false })),
    speakers: { ...speakerNames },
    rules: [],
    audio: null,
  };
}

function artChecks(args: Args): void {
  if (!shared.keys.gemini) fail("Add your Gemini key first, in Settings.");
  const quote = estimate("gemini_art", "picture", 1, { usd: 0.08, listed_on: "2026-11-21" });
  if (!quote.under_dont_ask && (args.confirmedUsd ?? null) === null) fail("Confirm the estimated cost before starting.");
}

let seeded = false;

/** Answers the combine commands and the pause and resume of its jobs; anything else is not its own. */
export async function combineMock(name: string, args: Args): Promise<unknown> {
  if (!seeded) {
    seeded = true;
    seedJob();
  }
  const id = typeof args.id === "string" ? args.id : "";
  if ((name === "pause_job" || name === "resume_job" || name === "discard_job") && myJobs.has(id)) {
    if (name === "pause_job") pauseSim(id);
    else if (name === "discard_job") {
      discardSim(id);
      myJobs.delete(id);
    } else return deepCopy(resumeSim(id));
    return null;
  }
  if (name === "open_transcript" && String(args.path ?? "").endsWith(".km.srt")) return khmerTranscript();
  if (name === "start_combine") {
    const settings = (args.settings ?? {}) as Args;
    const out = String(settings.out ?? "");
    const sample = settings.sample_from !== null && settings.sample_from !== undefined;
    const jobId = `combine-${sample ? "sample" : "export"}${out.length.toString(16).padStart(8, "0")}`;
    if (hasSim(jobId)) {
      const resumed = resumeSim(jobId);
      if (resumed && resumed.state !== "done") return deepCopy(resumed);
    }
    const film = filmOfVideo(settings.video);
    const job = newJob(jobId, "combine", film?.dir ?? "", 2, { settings });
    myJobs.add(jobId);
    return deepCopy(startSim(job, combinePlan(out, sample, film)));
  }
  if (!name.startsWith("combine_")) return notMine;
  switch (name) {
    case "combine_inputs": {
      const paths = (args.paths ?? {}) as Record<string, string | null>;
      const facts = sampleFacts();
      const voiceFacts = { ...facts, duration_s: voiceShort() ? facts.duration_s - 3 : facts.duration_s, width: null, height: null, video_codec: null, fps: null, audio_codec: "pcm_s16le", audio_channels: 1 };
      return {
        video: paths.video ? facts : null,
        voice: paths.voice ? voiceFacts : null,
        music: paths.music ? { ...voiceFacts, audio_channels: 2 } : null,
        subs: paths.subs ? { cues: 1842, speakers: 4 } : null,
        can_burn: hasSwitch("burn"),
      };
    }
    case "combine_levels": {
      const db: number[] = [];
      for (let i = 0; i < 2000; i += 1) db.push(-60 + Math.round(40 + 14 * Math.sin(i / 9) + 6 * Math.sin(i / 2.3)));
      return { step_ms: 100, db: db.map((value) => Math.max(-60, Math.min(0, value))) };
    }
    case "combine_moments":
      return Array.from({ length: 12 }, (_, index) => ({ at_ms: Math.round(402_400 + index * 603_600), score: 0.9 - index * 0.03 }));
    case "combine_frame": {
      const width = Number(args.width);
      const height = Number(args.height);
      if (!(width >= 16 && width <= 4096 && height >= 16 && height <= 4096)) fail("That picture size is not supported.");
      return drawnPicture(width, height, "image/jpeg", Math.round(Number(args.atMs ?? 0) / 10_000) % 360);
    }
    case "combine_art_quote":
      return estimate("gemini_art", "picture", 1, { usd: 0.08, listed_on: "2026-11-21" });
    case "combine_art_plan":
      artChecks(args);
      await wait(900);
      return { frames: [2, 5, 9], headline: ["ផ្ទះមួយ", "អាថ៌កំបាំងមួយ"] };
    case "combine_art": {
      artChecks(args);
      if (!Array.isArray(args.atMs) || args.atMs.length === 0) fail("Pick a moment with the character in it first.");
      await wait(900);
      return args.kind === "banner" ? drawnPicture(2048, 1152, "image/jpeg", 30) : drawnPicture(1280, 720, "image/jpeg", 330);
    }
    case "combine_episodes": {
      const everyS = Number(args.everyS);
      if (!(everyS >= 60 && everyS <= 21_600)) fail("An episode is between 1 minute and 6 hours long.");
      const video = String(args.video ?? "");
      const folder = video.slice(0, Math.max(video.lastIndexOf("/"), 0));
      if (!folder) fail("That film is not in a folder.");
      const title = String(args.title ?? "").trim();
      if (!title) fail("The film needs a title to name its episodes.");
      await wait(600);
      const count = Math.max(1, Math.ceil(8048 / everyS));
      return Array.from({ length: count }, (_, index) => `${folder}/episodes/${title} ep-${String(index + 1).padStart(2, "0")}.mp4`);
    }
    case "combine_save_cover": {
      const fileName = String(args.name ?? "");
      const bytes = (args.jpeg ?? []) as number[];
      if (!fileName.endsWith(".jpg") || /[/\\]/.test(fileName) || fileName.startsWith(".") || bytes[0] !== 0xff || bytes[1] !== 0xd8) {
        fail("That picture can not be saved here.");
      }
      return `${String(args.dir)}/${fileName}`;
    }
    default:
      return fail(`No mock for ${name}`);
  }
}
