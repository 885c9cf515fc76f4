// The Split screen's calls and records, starting a split into the job store, and the follower that
// reads a finished split's chunk list.

import { callCommand } from "../lib/commands";
import { jobStore } from "../lib/job_store";
import type { Job, MediaFacts } from "../lib/types";
import { chunkManifest } from "./split_model";

export interface SplitSettings {
  video: string;
  minutes: number;
  out_dir: string;
}

export interface SplitSource {
  facts: MediaFacts;
  default_out: string;
}

export interface Chunk {
  path: string;
  start_s: number;
  duration_s: number;
}

export interface Chunks {
  source: string;
  minutes: number;
  chunks: Chunk[];
}

export const splitApi = {
  source: (video: string) => callCommand<SplitSource>("split_source", { video }),
  start: (settings: SplitSettings) => callCommand<Job>("start_split", { settings }),
  result: (manifest: string) => callCommand<Chunks>("split_result", { manifest }),
};

export interface StartDeps {
  start: (settings: SplitSettings) => Promise<Job>;
  has: (id: string) => boolean;
  put: (job: Job) => void;
}

const storeDeps: StartDeps = {
  start: splitApi.start,
  has: (id) => jobStore.get().jobs.has(id),
  put: jobStore.put,
};

/**
 * Starts (or takes up again) the split of these settings and gives the id to follow. The answer
 * goes into the job store only when the store has no record of that id: a record there already
 * came from the job's own progress and is newer than the start's answer.
 */
export async function startSplit(settings: SplitSettings, deps: StartDeps = storeDeps): Promise<string> {
  const job = await deps.start(settings);
  if (!deps.has(job.id)) deps.put(job);
  return job.id;
}

/**
 * Follows one job's records and reads its chunk list whenever its state or output has changed and
 * it is done with an output; progress that changes neither reads nothing again.
 */
export function chunkFollower(read: (manifest: string) => void): (job: Job | null) => void {
  let seen: string | null = null;
  return (job) => {
    const key = job ? `${job.id}\n${job.state}\n${job.output ?? ""}` : null;
    if (key === seen) return;
    seen = key;
    const manifest = chunkManifest(job);
    if (manifest !== null) read(manifest);
  };
}
