// The jobs of every film, kept current by polling `list_jobs` and by the progress events.

import { appStore } from "./app_store";
import { inApp } from "./bridge";
import { api, callCommand, onFilmsFolder, onJobProgress } from "./commands";
import { errorText } from "./errors";
import { createStore } from "./store";
import { toolById } from "./tools";
import type { Job } from "./types";

export interface JobState {
  jobs: Map<string, Job>;
  /** Whether `list_jobs` has answered once. */
  loaded: boolean;
  /** Why the job list could not be read, while it has never been; none once it has. */
  loadError: string | null;
}

const store = createStore<JobState>({ jobs: new Map(), loaded: false, loadError: null });

function isFinal(job: Job): boolean {
  return job.state === "done" || job.state === "failed";
}

// The folders of films that a reading of the film list no longer found (renamed, moved or removed):
// their jobs have left the store, and a late progress event of one does not bring it back. A film
// listed again is taken off.
const filmsGone = new Set<string>();

// The ids the last answer of `list_jobs` held.
let listedIds = new Set<string>();

// The jobs this window ran until a copy on another computer took them over, by id, with that
// computer's name. A progress event of this window's own, or a list that shows the job stopped or
// ended, takes the mark off.
const takenOver = new Map<string, string>();

// A listed job that was taken over from this window and still runs: shown as running on that
// computer and taken over, also in a list read while this window was still letting go of it.
function markedTakenOver(listed: Job): Job {
  const host = takenOver.get(listed.id);
  if (host === undefined || listed.in_another_window === true) return listed;
  if (listed.state !== "running" && listed.state !== "queued") return listed;
  if ((listed.on_another_computer ?? "") !== "" && listed.on_another_computer !== host) return listed;
  return { ...listed, on_another_computer: host, taken_over: true };
}

function put(job: Job): void {
  if (filmsGone.has(job.dir)) return;
  if (job.taken_over === true && (job.on_another_computer ?? "") !== "") takenOver.set(job.id, job.on_another_computer ?? "");
  else takenOver.delete(job.id);
  const earlier = store.get().jobs.get(job.id);
  const jobs = new Map(store.get().jobs);
  jobs.set(job.id, job);
  store.set({ jobs });
  if (earlier && !isFinal(earlier) && isFinal(job)) void announceJobEnd(job);
}

async function load(): Promise<void> {
  let answered: Job[];
  try {
    answered = await api.listJobs();
  } catch (reason) {
    if (!store.get().loaded) store.set({ loadError: errorText(reason) });
    throw reason;
  }
  if (!store.get().loaded) store.set({ loaded: true, loadError: null });
  let holderChanged = false;
  for (const answer of answered) {
    const stored = store.get().jobs.get(answer.id);
    const job = markedTakenOver(answer);
    if (!stored || job.updated_at > stored.updated_at || (job.updated_at === stored.updated_at && movedAtSameTime(stored, job))) {
      if (runsElsewhere(job) !== runsElsewhere(stored)) holderChanged = true;
      put(job);
    }
  }
  // A job that was listed and is no more went with its film's folder, or was thrown away: the film
  // list is read again, and a film whose folder went leaves it with its jobs.
  const answeredIds = new Set(answered.map((job) => job.id));
  const left = [...listedIds].some((id) => !answeredIds.has(id));
  listedIds = answeredIds;
  // The film list says whose full dub runs where; no event tells this window when another one
  // takes up or lets go of a film's job, so the list is read again when the job list shows it.
  if (holderChanged || left) void appStore.refreshFilms();
}

// An equal time with another state is how the list's "stopped, resume to continue" comes in. A job
// that another window runs sends this one no events: the list is all there is of its progress.
function movedAtSameTime(stored: Job, listed: Job): boolean {
  if (listed.state !== stored.state) return true;
  if (!runsElsewhere(listed) && !runsElsewhere(stored)) return false;
  return (
    runsElsewhere(listed) !== runsElsewhere(stored) ||
    listed.note !== stored.note ||
    listed.parts_done !== stored.parts_done ||
    listed.part_fraction !== stored.part_fraction
  );
}

async function pause(job: Job): Promise<void> {
  try {
    await api.pauseJob(job.id);
  } catch (reason) {
    appStore.setError(errorText(reason));
  }
}

async function resume(job: Job): Promise<void> {
  try {
    await api.resumeJob(job.dir, job.id);
  } catch (reason) {
    appStore.setError(errorText(reason));
  }
}

/**
 * Follows the film list: a film that it held and holds no more takes its jobs out of the store.
 * Returns the function that stops following.
 */
function followFilms(): () => void {
  let films = appStore.get().films;
  return appStore.subscribe(() => {
    const now = appStore.get().films;
    if (now === films) return;
    const listed = new Set(now.map((film) => film.dir));
    for (const film of films) if (!listed.has(film.dir)) filmsGone.add(film.dir);
    for (const dir of listed) filmsGone.delete(dir);
    films = now;
    const jobs = store.get().jobs;
    const kept = [...jobs].filter(([, job]) => !filmsGone.has(job.dir));
    if (kept.length !== jobs.size) store.set({ jobs: new Map(kept) });
  });
}

function drop(id: string): void {
  if (!store.get().jobs.has(id)) return;
  const jobs = new Map(store.get().jobs);
  jobs.delete(id);
  store.set({ jobs });
}

export const jobStore = { ...store, load, pause, resume, drop, put };

/**
 * Whether another running copy of the program holds the job, in another window or on another
 * computer: only that one can pause, resume or discard it.
 */
export function runsElsewhere(job: Job | null | undefined): boolean {
  return job?.in_another_window === true || (job?.on_another_computer ?? "") !== "";
}

/** What a screen can offer to do with a job. */
export type JobAction = "pause" | "resume" | "try_again" | "start_over";

/** Gives what can be done with a job from this window: nothing for a job that another window runs. */
export function jobActions(job: Job): JobAction[] {
  if (runsElsewhere(job)) return [];
  switch (job.state) {
    case "queued":
    case "running":
      return ["pause"];
    case "paused":
      return ["resume"];
    case "failed":
      return ["try_again", "start_over"];
    case "done":
      return [];
  }
}

/** Tells whether a screen may offer that action for the job. */
export function offers(job: Job | null | undefined, action: JobAction): boolean {
  return job != null && jobActions(job).includes(action);
}

/** What a job that another window runs shows in place of its state. */
export const elsewhereText = "Running in another window of Morvell";

/** What a job, or a full dub, that a copy on the computer `host` runs shows in place of its state. */
export function otherComputerText(host: string): string {
  return `Running on another computer (${host})`;
}

/** What a job that this window ran shows once the copy on the computer `host` took it over. */
export function takenOverText(host: string): string {
  return `Taken over by ${host} while this computer was away.`;
}

/** What a job that another window, or a copy on another computer, runs shows in place of its state. */
export function elsewhereLabel(job: Job): string {
  const host = job.on_another_computer ?? "";
  if (host !== "" && job.taken_over === true) return takenOverText(host);
  return host !== "" ? otherComputerText(host) : elsewhereText;
}

/** The status line of a job that another window or computer runs, with its progress. */
export function elsewhereStatus(job: Job, percent: number): string {
  return `${elsewhereLabel(job)} · ${percent}%`;
}

/** What a screen tells of a job that another window runs, in place of what can be done with it. */
export const elsewhereNote = "It runs in another window of Morvell. Follow it there, or close that window to take it up here.";

/** What a screen tells of a job that another window or computer runs, in place of what can be done with it. */
export function elsewhereNoteOf(job: Job): string {
  const host = job.on_another_computer ?? "";
  return host !== "" ? otherComputerNote(host) : elsewhereNote;
}

/** What a screen tells of a job, or a full dub, that a copy on the computer `host` runs. */
export function otherComputerNote(host: string): string {
  return `It runs on another computer (${host}). Follow it there, or close Morvell there to take it up here.`;
}

/** Gives the job of a film and tool with the greatest `updated_at` (the first met among equals). */
export function latestJob(dir: string, tool: string): Job | null {
  let best: Job | null = null;
  for (const job of store.get().jobs.values()) {
    if (job.dir !== dir || job.tool !== tool) continue;
    if (!best || job.updated_at > best.updated_at) best = job;
  }
  return best;
}

/** Gives how far a job has come, from 0 to 1, counting the part in progress. */
export function jobFraction(job: Job): number {
  if (job.parts_total <= 0) return 0;
  const inPart = job.state === "done" ? 0 : job.part_fraction;
  return Math.min(1, (job.parts_done + inPart) / job.parts_total);
}

/** Gives every stored job, in store order. */
export function allJobs(state: JobState = store.get()): Job[] {
  return [...state.jobs.values()];
}

/**
 * Follows the films folder's state: while it does not answer Home says so, and once it answers
 * again its films and jobs are read again. Returns the function that stops it; started before the
 * films are first asked for, so that a folder that does not answer is heard of before the answer.
 */
export function startFilmsFolderFeed(): () => void {
  return onFilmsFolder((state) => {
    appStore.filmsFolderChanged(state);
    if (state.answering) load().catch(() => undefined);
  });
}

/** Starts keeping the job store current; returns the function that stops it. */
export function startJobFeed(): () => void {
  load().catch((reason) => {
    // A films folder that does not answer is said on Home, not in the banner.
    if (errorText(reason) !== appStore.get().filmsSilent) appStore.setError(errorText(reason));
  });
  const timer = setInterval(() => {
    if (typeof document !== "undefined" && document.visibilityState === "hidden") return;
    // Only the first load reports a failure; the repeats would fill the banner every 2 s.
    load().catch(() => undefined);
  }, 2000);
  const unsubscribe = onJobProgress(put);
  const unfollow = followFilms();
  return () => {
    clearInterval(timer);
    unsubscribe();
    unfollow();
  };
}

let permissionAsked = false;

async function notificationsAllowed(): Promise<boolean> {
  const N = typeof window !== "undefined" ? window.Notification : undefined;
  if (!N) return false;
  let allowed: boolean;
  if (N.permission === "default") {
    allowed = (await callCommand<boolean>("plugin:notification|is_permission_granted").catch(() => false)) === true;
  } else {
    allowed = N.permission === "granted";
  }
  if (!allowed && !permissionAsked) {
    permissionAsked = true;
    allowed = (await N.requestPermission().catch(() => "denied")) === "granted";
  }
  return allowed;
}

/** Announces a job that has just finished or failed, and tells the desktop when the window is away. */
export async function announceJobEnd(job: Job): Promise<void> {
  const tool = toolById(job.tool)?.name ?? job.tool;
  const title = appStore.get().films.find((film) => film.dir === job.dir)?.title;
  const failed = job.state === "failed";
  const text = failed
    ? `${tool} failed${title ? ` for ${title}` : ""}. ${job.error ?? ""}`
    : `${tool} finished${title ? ` for ${title}` : ""}.`;
  appStore.announce(text);
  await appStore.refreshFilms();
  if (!inApp || typeof document === "undefined" || document.hasFocus()) return;
  try {
    if (await notificationsAllowed()) new window.Notification(`${tool} ${failed ? "failed" : "finished"}`, { body: text });
  } catch {
    // A notice that cannot be shown is not worth a banner: the announcement was made.
  }
}

