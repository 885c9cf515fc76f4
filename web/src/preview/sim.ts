// The simulated job runner shared by the preview modules: a repeating timer moves a job through
// its parts, and every change goes to the module's own sink (the job listeners or the job store).

import type { Job } from "../lib/types";
import { deepCopy, now } from "./sample";

export interface SimPlan {
  /** Milliseconds between two ticks. */
  tickMs: number;
  /** How much of a part one tick does (1 finishes a part per tick). */
  step: number;
  /** The note while the job works on the part with this number (counted from 1). */
  note: (part: number, job: Job) => string;
  /** Where every changed record goes. */
  emit: (job: Job) => void;
  /** Whether the job may move on this tick; one that may not keeps waiting with `waitingNote`. */
  mayRun?: (job: Job) => boolean;
  waitingNote?: string;
  /** A failure text for a part that has just reached its end, or null to go on. */
  failAfterPart?: (part: number, job: Job) => string | null;
  /** Extra log lines and changes when a part ends. */
  onPartDone?: (part: number, job: Job) => void;
  /** Sets the output and changes the sample films when the job is done. */
  onDone?: (job: Job) => void;
}

interface Running {
  job: Job;
  plan: SimPlan;
  timer: ReturnType<typeof setInterval> | null;
}

const sims = new Map<string, Running>();

export function log(job: Job, text: string): void {
  job.log.push({ at: Math.floor(now()), text });
  if (job.log.length > 200) job.log.splice(0, job.log.length - 200);
}

/** Makes a queued job record. */
export function newJob(id: string, tool: string, dir: string, partsTotal: number, fields: Partial<Job> = {}): Job {
  const at = now();
  return {
    id,
    tool,
    dir,
    inputs: [],
    output: null,
    settings: null,
    state: "queued",
    parts_done: 0,
    parts_total: partsTotal,
    note: "",
    part_fraction: 0,
    problems: 0,
    error: null,
    log: [],
    created_at: at,
    updated_at: at,
    ...fields,
  };
}

function touch(job: Job): void {
  // Strictly later than before, even within one clock tick, so that newer records win merges.
  job.updated_at = Math.max(now(), job.updated_at + 0.001);
}

function tick(entry: Running): void {
  const { job, plan } = entry;
  if (plan.mayRun && !plan.mayRun(job)) {
    const waiting = plan.waitingNote ?? "";
    if (job.note !== waiting) {
      job.note = waiting;
      touch(job);
      plan.emit(job);
    }
    return;
  }
  job.part_fraction = Math.min(1, job.part_fraction + plan.step);
  const part = job.parts_done + 1;
  if (job.part_fraction >= 1 - 1e-9) {
    const failure = plan.failAfterPart?.(part, job) ?? null;
    if (failure) {
      stopTimer(entry);
      job.state = "failed";
      job.error = failure;
      job.part_fraction = 0;
      job.note = "";
      log(job, `Failed: ${failure}`);
      touch(job);
      plan.emit(job);
      return;
    }
    job.parts_done += 1;
    job.part_fraction = 0;
    log(job, `Part ${part} of ${job.parts_total} finished`);
    plan.onPartDone?.(part, job);
    if (job.parts_done >= job.parts_total) {
      stopTimer(entry);
      job.state = "done";
      job.note = "Finished";
      plan.onDone?.(job);
      touch(job);
      plan.emit(job);
      return;
    }
  }
  job.note = plan.note(job.parts_done + 1, job);
  touch(job);
  plan.emit(job);
}

function stopTimer(entry: Running): void {
  if (entry.timer !== null) clearInterval(entry.timer);
  entry.timer = null;
}

/** Starts (or resumes) a simulated job: it becomes running, logs its start and ticks on. */
export function startSim(job: Job, plan: SimPlan): Job {
  const earlier = sims.get(job.id);
  if (earlier) stopTimer(earlier);
  const entry: Running = { job, plan, timer: null };
  sims.set(job.id, entry);
  job.state = "running";
  job.error = null;
  job.part_fraction = 0;
  log(job, job.parts_done > 0 ? `Resumed at part ${job.parts_done + 1} of ${job.parts_total}` : "Started");
  job.note = plan.note(job.parts_done + 1, job);
  touch(job);
  plan.emit(job);
  entry.timer = setInterval(() => tick(entry), plan.tickMs);
  return job;
}

/**
 * Keeps a queued job and starts it `ms` from now, as a job handed to the registry starts a moment
 * later: one paused or discarded in between stays as it was left.
 */
export function startSimSoon(job: Job, plan: SimPlan, ms: number): void {
  holdSim(job, plan);
  setTimeout(() => {
    if (sims.get(job.id)?.job === job && job.state === "queued") startSim(job, plan);
  }, ms);
}

/** Keeps a job that is not running (paused, failed, done) so that it can be paused, resumed or discarded. */
export function holdSim(job: Job, plan: SimPlan): void {
  sims.set(job.id, { job, plan, timer: null });
}

/** Tells whether a simulated job of this id exists. */
export function hasSim(id: string): boolean {
  return sims.has(id);
}

export function simJob(id: string): Job | null {
  return sims.get(id)?.job ?? null;
}

/** Pauses a simulated job between ticks; an unknown id does nothing. */
export function pauseSim(id: string): void {
  const entry = sims.get(id);
  if (!entry || (entry.job.state !== "running" && entry.job.state !== "queued")) return;
  stopTimer(entry);
  const { job } = entry;
  job.state = "paused";
  job.note = "Paused";
  log(job, `Paused during part ${Math.min(job.parts_done + 1, job.parts_total)}`);
  touch(job);
  entry.plan.emit(job);
}

/** Resumes a simulated job and gives its record; null for an unknown id. */
export function resumeSim(id: string): Job | null {
  const entry = sims.get(id);
  if (!entry) return null;
  if (entry.job.state === "running" || entry.job.state === "done") return entry.job;
  return startSim(entry.job, entry.plan);
}

/** Stops and forgets a simulated job. */
export function discardSim(id: string): void {
  const entry = sims.get(id);
  if (!entry) return;
  stopTimer(entry);
  sims.delete(id);
}

/** Answers the job list's pause_job, resume_job and discard_job for a screen's simulated jobs. */
export function answerSimJobCommand(name: string, args: Record<string, unknown>): Job | null {
  const id = String(args.id);
  if (name === "pause_job") {
    pauseSim(id);
    return null;
  }
  if (name === "resume_job") {
    const job = resumeSim(id);
    return job ? deepCopy(job) : null;
  }
  discardSim(id);
  return null;
}

/**
 * Leaves a seeded sample job as an address-bar switch asks: failed with the given error, or paused
 * during the part after its finished ones, at the given fraction of it.
 */
export function settleSampleJob(job: Job, state: string, error: string, fraction?: number): void {
  if (state === "failed") {
    job.state = "failed";
    job.error = error;
    return;
  }
  job.state = "paused";
  job.note = "Paused";
  if (fraction !== undefined) job.part_fraction = fraction;
  log(job, `Paused during part ${job.parts_done + 1}`);
}

/** Gives the jobs of every simulation, for the modules that answer lists of them. */
export function allSims(): Job[] {
  return [...sims.values()].map((entry) => entry.job);
}
