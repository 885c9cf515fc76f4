// What the translate screen derives from its view, its job and its quote: the screen's state, the
// plans it prices and starts, and the texts of its strip, banner, live view and cost sheet.

import { formatCount } from "../lib/format";
import type { Estimate, Job, Plan, Register, TranslateQuote, TranslateView, TranslationDoc } from "../lib/types";

export interface TranslateOptions {
  from: "en" | "zh";
  register: Register;
  fit_length: boolean;
  whole_scene: boolean;
}

export const defaultTranslateOptions: TranslateOptions = { from: "en", register: "spoken", fit_length: true, whole_scene: true };

export type TranslateTask = "translate" | "shorter" | "closer";

function settingsOf(job: Job | null): Record<string, unknown> | null {
  const settings = job?.settings;
  return typeof settings === "object" && settings !== null ? (settings as Record<string, unknown>) : null;
}

/** A job's task; a job that names none translates. */
export function taskOf(job: Job | null): TranslateTask {
  const task = settingsOf(job)?.task;
  return task === "shorter" || task === "closer" ? task : "translate";
}

/** The options a job ran with, else the defaults from the view's source language. */
export function optionsFor(job: Job | null, from: string | null): TranslateOptions {
  const options = settingsOf(job)?.options;
  if (typeof options === "object" && options !== null) {
    const o = options as Partial<TranslateOptions>;
    return {
      from: o.from === "zh" ? "zh" : "en",
      register: o.register === "formal" || o.register === "literal" ? o.register : "spoken",
      fit_length: o.fit_length !== false,
      whole_scene: o.whole_scene !== false,
    };
  }
  return { ...defaultTranslateOptions, from: from === "zh" ? "zh" : "en" };
}

export function makePlan(dir: string, kind: Plan["kind"], only: number[] | null, options: TranslateOptions): Plan {
  return { dir, kind, only, from: options.from, register: options.register, fit_length: options.fit_length, whole_scene: options.whole_scene };
}

export type ScreenState = "no-file" | "done" | "job" | "key-needed" | "ready";

export interface Derived {
  openJob: Job | null;
  jobActive: boolean;
  liveJob: Job | null;
  isTest: boolean;
  isClaude: boolean;
  needsGemini: boolean;
  state: ScreenState;
}

/** Derives the screen's state from the film's view, its newest translate job and the settings. */
export function deriveScreen(
  hasFilm: boolean,
  view: TranslateView | null,
  newestJob: Job | null,
  engineSetting: string,
  geminiKey: boolean | null,
): Derived {
  const openJob = newestJob !== null && newestJob.state !== "done" ? newestJob : null;
  const jobActive = openJob !== null && openJob.state !== "failed" && openJob.state !== "paused";
  const hasDoc = view?.doc != null;
  const liveJob = openJob !== null && taskOf(openJob) === "translate" && (!hasDoc || jobActive) ? openJob : null;
  const isTest = view !== null && view.engine.startsWith("Test");
  const isClaude = engineSetting === "claude" && !isTest;
  const needsGemini = view !== null && !isClaude && !isTest;
  let state: ScreenState;
  if (!hasFilm || view === null || view.source === null) state = "no-file";
  else if (hasDoc) state = "done";
  else if (openJob !== null) state = "job";
  else if (needsGemini && geminiKey === false) state = "key-needed";
  else state = "ready";
  return { openJob, jobActive, liveJob, isTest, isClaude, needsGemini, state };
}

/** The mark that changes each time a translate job of the film finishes. */
export function doneMark(newestJob: Job | null): number {
  return newestJob !== null && newestJob.state === "done" ? newestJob.updated_at : 0;
}

/** A translate job has one part per batch and one that writes the file. */
export function batchesOf(job: Job): number {
  return Math.max(0, job.parts_total - 1);
}

export function batchAt(job: Job): number {
  return Math.min(job.parts_done + 1, batchesOf(job));
}

export function runWord(job: Job | null): string {
  return taskOf(job) === "shorter" ? "Finding shorter lines" : "Translating";
}

export function jobTitle(job: Job): string {
  if (job.state === "failed") return "Translation stopped";
  if (job.state === "paused") return "Paused";
  return runWord(job);
}

export function liveHeadLine(job: Job, khmer: number, cues: number): string {
  return `${formatCount(khmer)} of ${formatCount(cues)} cues in Khmer · batch ${batchAt(job)} of ${batchesOf(job)}`;
}

export function senderNotice(isClaude: boolean): string {
  return isClaude
    ? "Only the subtitle text, speaker tags and matching glossary terms are sent to Claude, through the claude command on this computer. It counts against your Claude subscription's usage limits, not a metered key."
    : "Only the subtitle text, speaker tags and matching glossary terms are sent to Google's Gemini API.";
}

/** A run the screen prices and may ask about first. */
export interface RunAsk {
  plan: Plan;
  title: string;
  confirmLabel: string;
  notice: string;
  /** Ask even when the run is free or under the limit. */
  force: boolean;
}

function editedCount(doc: TranslationDoc | null, cues?: ReadonlySet<number>): number {
  if (doc === null) return 0;
  let count = 0;
  for (const line of doc.lines) if (line.edited && (cues === undefined || cues.has(line.n))) count += 1;
  return count;
}

export function wholeFileRun(dir: string, options: TranslateOptions, doc: TranslationDoc | null, isClaude: boolean): RunAsk {
  const edited = editedCount(doc);
  return {
    plan: makePlan(dir, "translate", null, options),
    title: doc ? "Translate the whole file again?" : "Start the translation?",
    confirmLabel: doc ? "Translate again" : "Start translation",
    notice: senderNotice(isClaude) + (edited > 0 ? ` It replaces every line, including the ${edited} you edited.` : ""),
    force: false,
  };
}

export function changedCuesRun(dir: string, options: TranslateOptions, stale: number[], isClaude: boolean): RunAsk {
  return {
    plan: makePlan(dir, "translate", [...stale], options),
    title: `Translate ${stale.length} changed cues?`,
    confirmLabel: "Translate them",
    notice: `${senderNotice(isClaude)} Every other line stays as it is.`,
    force: false,
  };
}

/** The warning of a retranslation that replaces lines the user typed. */
export function editWarning(cues: number, edited: number): string {
  if (edited === 0) return "";
  if (cues === 1) return " You edited this line by hand; your version is replaced.";
  return ` ${edited} of them you edited by hand; ${edited === 1 ? "your version is" : "your versions are"} replaced.`;
}

export function retranslateRun(dir: string, options: TranslateOptions, cues: number[], doc: TranslationDoc, isClaude: boolean): RunAsk {
  const edited = editedCount(doc, new Set(cues));
  const single = cues.length === 1;
  return {
    plan: makePlan(dir, "translate", [...cues], options),
    title: single ? `Translate cue ${cues[0]} again?` : `Translate ${formatCount(cues.length)} cues again?`,
    confirmLabel: "Translate again",
    notice:
      senderNotice(isClaude) +
      (single ? " Only this cue changes; every other line stays as it is." : " Only these cues change; every other line stays as it is.") +
      editWarning(cues.length, edited),
    force: edited > 0,
  };
}

export function shorterRun(dir: string, options: TranslateOptions, cues: number[], isClaude: boolean): RunAsk {
  return {
    plan: makePlan(dir, "shorter", [...cues], options),
    title: `Find shorter lines for ${cues.length} cues?`,
    confirmLabel: "Find shorter lines",
    notice: `${senderNotice(isClaude)} You review every proposal before anything in the file changes.`,
    force: false,
  };
}

export function alternativesRun(dir: string, options: TranslateOptions, n: number, isClaude: boolean): RunAsk {
  return {
    plan: makePlan(dir, "alternatives", [n], options),
    title: `Suggest other lines for cue ${n}?`,
    confirmLabel: "Suggest",
    notice: `${senderNotice(isClaude)} Two short requests: one shorter line, one closer to the source.`,
    force: false,
  };
}

/** Whether a priced run opens the sheet before it starts. */
export function asksFirst(quote: TranslateQuote, force: boolean): boolean {
  return force || (quote.estimate !== null && !quote.estimate.under_dont_ask);
}

const money = (usd: number) => `$${usd.toFixed(2)}`;

export function sheetCost(quote: TranslateQuote, isClaude: boolean): string {
  const estimate = quote.estimate;
  if (estimate) return estimate.usd < 0.01 ? "≈ $0.01 or less" : `≈ ${money(estimate.usd)}`;
  return isClaude ? "Your Claude subscription" : "Nothing (test run)";
}

export function sheetCostNote(quote: TranslateQuote): string {
  const estimate: Estimate | null = quote.estimate;
  if (!estimate) return "";
  const chars = formatCount(quote.chars);
  const rate = estimate.rate.usd.toFixed(2);
  const tail = "Gemini bills by tokens, so this is a rough guide.";
  return estimate.rate.listed_on
    ? `${chars} characters at the listed $${rate} per million (${estimate.rate.listed_on}). ${tail}`
    : `${chars} characters at your rate of $${rate} per million. ${tail}`;
}

export function sheetCues(quote: TranslateQuote): string {
  return `${formatCount(quote.cues)} ${quote.cues === 1 ? "cue" : "cues"} · ${formatCount(quote.chars)} characters`;
}

export function costLineAmount(quote: TranslateQuote, isClaude: boolean): string {
  if (quote.estimate) return `${money(quote.estimate.usd)} · ${quote.estimate.under_dont_ask ? "under your limit" : "asks first"}`;
  return isClaude ? "nothing extra (your Claude subscription)" : "nothing (test run)";
}

export function readyStatus(state: ScreenState, quote: TranslateQuote | null, isClaude: boolean): string {
  if (state === "key-needed") return "Needs a Gemini key";
  if (quote === null) return "Ready";
  const cues = formatCount(quote.cues);
  if (quote.estimate) return `${cues} cues · about ${money(quote.estimate.usd)}`;
  return isClaude ? `${cues} cues · on your Claude subscription` : `${cues} cues · free test run`;
}

/** The out-of-date banner's message. */
export function staleMessage(sourceName: string, stale: number, removed: number): string {
  const changed = stale === 0 ? "no cue's text, time or speaker changed" : stale === 1 ? "1 cue changed or new" : `${stale} cues changed or new`;
  return `${sourceName} changed after this translation was made: ${changed}${removed > 0 ? `, ${removed} gone` : ""}.`;
}

export function staleRedoLabel(stale: number): string {
  if (stale === 0) return "Update the file";
  return stale === 1 ? "Translate only those 1 cue" : `Translate only those ${stale} cues`;
}
