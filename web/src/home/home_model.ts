// What the home screen derives from the store: the film to continue and its current step, the
// facts lines, the tool that takes a file next, and the texts of the job cards.

import type { MarkKind } from "../lib/film_status";
import { channelsLabel, formatBytes, formatDuration } from "../lib/format";
import { elsewhereLabel, runsElsewhere } from "../lib/job_store";
import { toolById, type ToolId } from "../lib/tools";
import type { ChainState, ChainStep, CueHit, FileView, FilmView, Job } from "../lib/types";

/** Writes a cue's start as whole hours, minutes and seconds: 3,723,000 ms gives "1:02:03". */
export function formatCueTime(ms: number): string {
  const total = Number.isFinite(ms) && ms > 0 ? Math.floor(ms / 1000) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return `${h}:${String(m).padStart(2, "0")}:${String(s).padStart(2, "0")}`;
}

/** Gives the tool that takes a file next. ".km.srt" is tested before ".srt": it is a voice input. */
export function toolForFile(name: string): ToolId {
  if (name.endsWith(".km.srt")) return "voice";
  if (name.endsWith(".srt")) return "translate";
  if (name.endsWith(".km.wav") || name.endsWith(".km.mp4")) return "combine";
  return "transcribe";
}

/** Sums up a film's media in one line; a film without media facts is "subtitles only". */
export function filmFactsLine(film: FilmView): string {
  const facts = film.facts;
  if (!facts) return "subtitles only";
  return [
    formatDuration(facts.duration_s),
    facts.height ? `${facts.height}p` : "audio only",
    facts.video_codec ?? "",
    channelsLabel(facts.audio_channels),
    formatBytes(facts.size_bytes),
  ]
    .filter((part) => part !== "")
    .join(" · ");
}

/** Sums up one file: the picture height and sound of the film's source, else the file's size. */
export function fileFactsLine(film: FilmView, file: FileView): string {
  const facts = film.facts;
  if (facts && file.name === film.source) {
    return [facts.height ? `${facts.height}p` : "", channelsLabel(facts.audio_channels)].filter((part) => part !== "").join(" · ");
  }
  return formatBytes(file.size_bytes);
}

/** Gives the film to continue: the first whose full dub exists and is not done, else the first film. */
export function filmToContinue(films: readonly FilmView[]): FilmView | null {
  return films.find((film) => film.chain !== null && film.chain.state.state !== "done") ?? films[0] ?? null;
}

/** Gives the pipeline step a full dub stands at: its step, transcribe in the speaker check, else none. */
export function currentStep(state: ChainState | null | undefined): ChainStep | null {
  if (!state) return null;
  if ("step" in state) return state.step;
  return state.state === "check_speakers" ? "transcribe" : null;
}

/** Gives the step a state concerns: its step, transcribe for the speaker check, combine when done. */
export function concernedStep(state: ChainState): ChainStep {
  if ("step" in state) return state.step;
  return state.state === "check_speakers" ? "transcribe" : "combine";
}

/** Tells whether a text, trimmed, is a web address that the download screen can take. */
export function webLink(text: string): string | null {
  const trimmed = text.trim();
  return /^https?:\/\/\S+$/.test(trimmed) ? trimmed : null;
}

/** Gives the newest jobs first, at most `count` of them. */
export function newestJobs(jobs: Iterable<Job>, count = 6): Job[] {
  return [...jobs].sort((a, b) => b.updated_at - a.updated_at).slice(0, count);
}

/** Gives the mark of a job card. */
export function jobMark(job: Job): MarkKind {
  switch (job.state) {
    case "running":
    case "queued":
      return "running";
    case "failed":
      return "failed";
    case "paused":
      return "attention";
    default:
      return "done";
  }
}

/** Gives the note line of a job card; a job that another window or computer runs says so before its own note. */
export function jobNote(job: Job): string {
  if (runsElsewhere(job)) {
    // A job taken over from this window says so in its label, which the note it was sent with repeats.
    const label = elsewhereLabel(job);
    return job.note !== "" && job.note !== label ? `${label} · ${job.note}` : label;
  }
  if (job.state === "failed") return `Failed: ${job.error ?? ""}`;
  if (job.state === "done") return job.problems > 0 ? `Finished · ${job.problems} to check` : "Finished";
  return job.note !== "" ? job.note : job.state;
}

/** Gives a job card's title: the tool's number and name (or its raw id), then the film's title. */
export function jobTitle(job: Job, films: readonly FilmView[]): string {
  const tool = toolById(job.tool);
  const title = films.find((film) => film.dir === job.dir)?.title ?? "Film";
  return `${tool ? `${tool.n} ${tool.name}` : job.tool} · ${title}`;
}

/** Tells where a search hit leads: nowhere more for a title hit, else the tool of its cue file. */
export function hitRoute(hit: CueHit): "translate" | "transcribe" | null {
  if (hit.file === null) return null;
  return hit.file.endsWith(".km.srt") ? "translate" : "transcribe";
}
