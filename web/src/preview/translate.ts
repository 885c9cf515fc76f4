// The preview's translate screen back end: a sample translation of 1842 cues, quotes at the
// Gemini rate, the translate jobs in batches of 40 cues, and alternatives for one cue.

import type { FilmView } from "../lib/types";
import { emitJob, estimate, fail, fileRewritten, findFilm, khmerTexts, khmerTextsAt, putFile, shared, wait, type Args } from "./state";
import { deepCopy, generateTranscript, khmerCues, madeFile } from "./sample";
import { answerSimJobCommand, discardSim, hasSim, holdSim, log, newJob, resumeSim, settleSampleJob, simJob, startSim, type SimPlan } from "./sim";
import { hasSwitch, switchValue } from "./switches";

const batchSize = 40;
const tickMs = Number(switchValue("trtick")) > 0 ? Number(switchValue("trtick")) : 350;
// The lines typed on the screen, by Khmer file, then by cue number.
const edits = new Map<string, Map<number, { text: string; edited: boolean }>>();
const editsOf = (film: FilmView) => edits.get(`${film.dir}/${film.stem}.km.srt`);
let proposals: Record<string, string> = hasSwitch("proposals")
  ? { "5": "ខ្ញុំនៅផ្សារ។", "17": "ឲ្យសំបុត្រមក។", "88": "ស្អែក នៅវត្ត។" }
  : {};
let stale: number[] = hasSwitch("stale") ? [12, 13, 140] : [];
const failedCues = new Map<number, string>(hasSwitch("translated") ? [[31, "The line came back in English."], [902, "The answer left this cue out."]] : []);
const glossaries = new Map<string, Record<string, string>>();
// The cues each translate job sends, in its batch order; a job not listed sends every cue.
const runCues = new Map<string, number[]>();

/** Writes a line into the Khmer file at `path`, as a save does: a line written by hand is no longer failed. */
export function writeLine(path: string, edit: { n: number; text: string; edited: boolean }): void {
  const inFile = edits.get(path) ?? new Map<number, { text: string; edited: boolean }>();
  edits.set(path, inFile);
  inFile.set(edit.n, { text: edit.text, edited: edit.edited });
  khmerTextsAt(path).set(edit.n, edit.text);
  if (edit.edited) failedCues.delete(edit.n);
}

function allCueNumbers(): number[] {
  return khmerCues().map((cue) => cue.n);
}

/**
 * A running translation as the back end reports it: the job's cues, with Khmer only for the
 * batches that are finished, and the batch in flight (or next in line) as the working cues.
 */
function progress(film: FilmView, id: string) {
  const job = simJob(id) ?? shared.jobs.get(id) ?? fail("That job could not be read.");
  const cues = runCues.get(id) ?? allCueNumbers();
  const finished = Math.min(job.parts_done, Math.ceil(cues.length / batchSize));
  const done = new Set(cues.slice(0, finished * batchSize));
  const working = cues.slice(finished * batchSize, (finished + 1) * batchSize);
  const whole = doc(film);
  const byNumber = new Map(whole.lines.map((line) => [line.n, line]));
  const lines = cues.flatMap((n) => {
    const line = byNumber.get(n);
    if (!line) return [];
    return [{ ...line, text: done.has(n) ? line.text : "", failed: done.has(n) ? line.failed : null, edited: false, stale: false }];
  });
  return { ...whole, lines, stale: [], removed: [], proposals: {}, working };
}

function sourceOf(film: FilmView): string | null {
  const en = film.files.find((file) => file.name === `${film.stem}.en.srt`);
  const zh = film.files.find((file) => file.name === `${film.stem}.zh.srt`);
  return en ? `${film.dir}/${en.name}` : zh ? `${film.dir}/${zh.name}` : null;
}

function needSource(film: FilmView): string {
  return sourceOf(film) ?? fail("This film has no .en.srt or .zh.srt to translate. Run 2 Transcribe first, or drop an .srt.");
}

function engineText(): string {
  return shared.settings.translate_engine === "claude"
    ? `Claude · ${shared.settings.claude_model} · subscription`
    : `Gemini · ${shared.settings.gemini_model}`;
}

function doc(film: FilmView) {
  const source = generateTranscript().lines;
  return {
    lines: khmerCues().map((cue) => {
      const edit = editsOf(film)?.get(cue.n);
      return {
        ...cue,
        text: failedCues.has(cue.n) ? "" : (khmerTexts.get(`${film.dir}/${film.stem}.km.srt`)?.get(cue.n) ?? cue.text),
        source: source[cue.n - 1]?.text ?? null,
        failed: failedCues.get(cue.n) ?? null,
        edited: edit?.edited ?? cue.n === 44,
        stale: stale.includes(cue.n),
      };
    }),
    source: sourceOf(film),
    stale: [...stale],
    removed: [],
    proposals: { ...proposals },
    rates: { default: null, speakers: {} },
    base_rate: 8.0,
    too_long: 1.1,
  };
}

function hasKhmer(film: FilmView): boolean {
  return film.files.some((file) => file.name === `${film.stem}.km.srt`);
}

function quote(film: FilmView, plan: Args) {
  needSource(film);
  const only = Array.isArray(plan.only) ? (plan.only as number[]) : null;
  const cues = only ? only.length : generateTranscript().lines.length;
  const chars = cues * 44 * (plan.kind === "alternatives" ? 2 : 1) * (plan.kind === "shorter" ? 2 : 1);
  const priced = shared.settings.translate_engine !== "claude";
  return {
    cues,
    chars,
    engine: engineText(),
    estimate: priced ? estimate("gemini", "million_chars", chars / 1_000_000, { usd: 4.5, listed_on: "2026-11-20" }) : null,
  };
}

function checkRun(film: FilmView, plan: Args): void {
  const q = quote(film, plan);
  if (shared.settings.translate_engine !== "claude" && !shared.keys.gemini) fail("Add your Gemini key first.");
  if (q.estimate && !q.estimate.under_dont_ask && (plan.confirmed_usd ?? null) === null) fail("Confirm the estimated cost before starting.");
}

function jobSettings(task: string, plan: Args) {
  return {
    task,
    options: {
      from: plan.from ?? "en",
      register: plan.register ?? "spoken",
      fit_length: plan.fit_length ?? true,
      whole_scene: plan.whole_scene ?? true,
    },
  };
}

function translatePlan(film: FilmView, shorterCues: number[] | null = null): SimPlan {
  return {
    tickMs,
    step: 1,
    emit: emitJob,
    note: (part, job) => (part >= job.parts_total ? "Writing the file" : `Translating batch ${part} of ${job.parts_total - 1}`),
    onDone: (job) => {
      job.output = `${film.dir}/${film.stem}.km.srt`;
      if (shorterCues) {
        // A shorter-lines run leaves proposals and changes no line.
        proposals = Object.fromEntries(shorterCues.map((n) => [String(n), "ខ្ញុំនៅផ្សារ។"]));
        return;
      }
      putFile(film, madeFile(`${film.stem}.km.srt`, "translate", 171_380, [`${film.stem}.en.srt`]));
      stale = [];
    },
  };
}

function seedJob(): void {
  const state = switchValue("trjob");
  const film = shared.films[0];
  if (!film || (state !== "running" && state !== "paused" && state !== "failed")) return;
  const job = newJob("translate-samplefilma0", "translate", film.dir, 48, { parts_done: 19, settings: jobSettings("translate", {}) });
  const plan = translatePlan(film);
  log(job, "Started");
  holdSim(job, plan);
  if (state === "running") {
    startSim(job, plan);
    return;
  }
  settleSampleJob(job, state, "Gemini did not accept the key (API key not valid). Save a new key in Settings, then resume.");
  emitJob(job);
}

let seeded = false;

/** Answers the commands whose name contains `translate`, and the translate jobs. */
export async function translateMock(name: string, args: Args): Promise<unknown> {
  if (!seeded) {
    seeded = true;
    seedJob();
  }
  const plan = (args.plan ?? {}) as Args;
  switch (name) {
    case "translate_open": {
      const film = findFilm(args.dir) ?? fail("No such film.");
      const source = sourceOf(film);
      const cues = source ? generateTranscript().lines.length : 0;
      return {
        source,
        from: source ? (source.endsWith(".zh.srt") ? "zh" : "en") : null,
        source_cues: cues,
        has_tags: cues > 0,
        out: `${film.dir}/${film.stem}.km.srt`,
        doc: hasKhmer(film) ? doc(film) : null,
        glossary: { ...(glossaries.get(film.dir) ?? {}) },
        engine: engineText(),
      };
    }
    case "translate_quote":
      return quote(findFilm(plan.dir) ?? fail("No such film."), plan);
    case "start_translate": {
      if (plan.kind === "alternatives") fail("Alternatives are asked for with translate_alternatives.");
      const film = findFilm(plan.dir) ?? fail("No such film.");
      checkRun(film, plan);
      const id = "translate-samplefilma0";
      if (hasSim(id)) {
        const resumed = resumeSim(id);
        if (resumed && resumed.state !== "done") return deepCopy(resumed);
        discardSim(id);
      }
      const cues = Array.isArray(plan.only) ? (plan.only as number[]) : allCueNumbers();
      const shorter = plan.kind === "shorter";
      runCues.set(id, cues);
      const job = newJob(id, "translate", film.dir, Math.ceil(cues.length / batchSize) + 1, {
        settings: jobSettings(shorter ? "shorter" : "translate", plan),
      });
      return deepCopy(startSim(job, translatePlan(film, shorter ? cues : null)));
    }
    case "translate_progress": {
      return progress(findFilm(args.dir) ?? fail("No such film."), String(args.id));
    }
    case "translate_save": {
      const path = String(args.path);
      for (const edit of (args.edits ?? []) as { n: number; text: string; edited: boolean }[]) writeLine(path, edit);
      if (((args.edits ?? []) as unknown[]).length > 0) fileRewritten(path);
      return null;
    }
    case "translate_keep":
      stale = [];
      return null;
    case "translate_clear_proposals":
      proposals = {};
      return null;
    case "translate_alternatives": {
      const film = findFilm(plan.dir) ?? fail("No such film.");
      checkRun(film, { ...plan, kind: "alternatives" });
      await wait(700);
      return { shorter: "ខ្ញុំនៅផ្សារ។", closer: "ខ្ញុំបានប្រាប់អ្នកហើយ ខ្ញុំនៅឯផ្សារ។" };
    }
    case "translate_save_glossary":
      glossaries.set(String(args.dir), { ...((args.glossary ?? {}) as Record<string, string>) });
      return null;
    case "pause_job":
    case "resume_job":
    case "discard_job":
      return answerSimJobCommand(name, args);
    default:
      return fail(`No mock for ${name}`);
  }
}
