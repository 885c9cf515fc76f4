// What the tabs and step cards say about a film per tool: made, out of date, running, failed.

import type { FilmView, Job } from "./types";

export type MarkKind = "done" | "running" | "attention" | "failed" | "waiting";

export interface ToolStatusMark {
  mark: MarkKind;
  label: string;
}

/** Gives, per tool id, the status of a film from its file records, its cues to check and its newest jobs. */
export function filmStatusMarks(
  film: FilmView | null | undefined,
  jobs: Iterable<Job>,
  toCheck = 0,
): Record<string, ToolStatusMark> {
  const marks: Record<string, ToolStatusMark> = {};
  if (!film) return marks;

  for (const file of film.files) {
    const tool = file.record?.tool;
    if (!tool || tool === "imported") continue;
    if (file.stale_inputs.length > 0) marks[tool] = { mark: "attention", label: "Out of date" };
    else if (!marks[tool]) marks[tool] = { mark: "done", label: "Done" };
  }

  if (toCheck > 0 && marks.transcribe?.mark === "done") {
    marks.transcribe = { mark: "attention", label: `${toCheck} ${toCheck === 1 ? "cue" : "cues"} to check` };
  }

  const newest = new Map<string, Job>();
  for (const job of jobs) {
    if (job.dir !== film.dir) continue;
    const seen = newest.get(job.tool);
    if (!seen || job.updated_at > seen.updated_at) newest.set(job.tool, job);
  }
  for (const [tool, job] of newest) {
    switch (job.state) {
      case "running":
      case "queued": {
        // Only finished parts count here; the bar elsewhere shows the part in progress too.
        const p = job.parts_total > 0 ? Math.floor((job.parts_done / job.parts_total) * 100) : 0;
        marks[tool] = { mark: "running", label: `Running: ${p}%` };
        break;
      }
      case "paused":
        marks[tool] = { mark: "attention", label: "Paused" };
        break;
      case "failed":
        marks[tool] = { mark: "failed", label: "Failed" };
        break;
      case "done":
        break;
    }
  }
  return marks;
}

/** Compares two status maps by their contents. */
export function sameMarks(a: Record<string, ToolStatusMark>, b: Record<string, ToolStatusMark>): boolean {
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => b[key] && a[key].mark === b[key].mark && a[key].label === b[key].label);
}

/** Each part's `data-state`: done below `parts_done`, the job's own state for the current one. */
export function partStates(job: Job, count = 3): string[] {
  return Array.from({ length: count }, (_, i) => i).map((i) => (i < job.parts_done ? "done" : i === job.parts_done ? job.state : "waiting"));
}

/** The mark a part shows: only a running or failed current part differs from the waiting ring. */
export function partMark(state: string): "done" | "running" | "failed" | "waiting" {
  return state === "done" || state === "running" || state === "failed" ? state : "waiting";
}
