// The preview's split screen back end: a 1500 s source cut into chunks of 600 s.

import type { Job } from "../lib/types";
import { emitJob, fail, type Args } from "./state";
import { deepCopy, sampleFacts } from "./sample";
import { hasSim, newJob, resumeSim, startSim } from "./sim";

function stemOfPath(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  const dot = name.lastIndexOf(".");
  return (dot > 0 ? name.slice(0, dot) : name) || "video";
}

function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? "" : path.slice(0, cut);
}

/** Answers the commands whose name contains `split`. */
export async function splitMock(name: string, args: Args): Promise<unknown> {
  switch (name) {
    case "split_source": {
      const video = String(args.video ?? "");
      return { facts: { ...sampleFacts(), duration_s: 1500, size_bytes: 880_000_000 }, default_out: `${folderOf(video)}/${stemOfPath(video)} chunks` };
    }
    case "start_split": {
      const settings = (args.settings ?? {}) as Args;
      const minutes = Number(settings.minutes);
      if (!Number.isFinite(minutes) || minutes * 60 < 1) fail("Minutes per chunk must be a number above 0 (one second at least).");
      const video = String(settings.video ?? "");
      const out = String(settings.out_dir ?? "");
      const id = `split-${(video.length * 7919 + out.length).toString(16).padStart(16, "0")}`;
      if (hasSim(id)) {
        const resumed = resumeSim(id);
        if (resumed && resumed.state !== "done") return deepCopy(resumed);
      }
      const job: Job = newJob(id, "split", out, 1, { inputs: [video], settings: { video, minutes, out_dir: out } });
      return deepCopy(
        startSim(job, {
          tickMs: 200,
          step: 0.1,
          emit: emitJob,
          note: () => "Cutting the video into chunks",
          onDone: (done) => {
            done.output = `${out}/${stemOfPath(video)}.chunks.json`;
          },
        }),
      );
    }
    case "split_result": {
      const manifest = String(args.manifest ?? "");
      const folder = folderOf(manifest);
      const stem = stemOfPath(stemOfPath(manifest));
      return {
        source: `${folderOf(folder)}/${stem}.mp4`,
        minutes: 10,
        chunks: [0, 600, 1200].map((start, index) => ({
          path: `${folder}/${stem} part-0${index + 1}.mp4`,
          start_s: start,
          duration_s: Math.min(600, 1500 - start),
        })),
      };
    }
    default:
      return fail(`No mock for ${name}`);
  }
}
