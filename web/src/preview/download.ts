// The preview's downloads: link probing, download jobs (one at a time, oldest first) and the
// clearing of finished ones.

import type { FilmView, Job } from "../lib/types";
import { deepCopy, libraryDir, madeFile, sampleFacts, stemOf } from "./sample";
import { emitJob, fail, shared, wait, type Args } from "./state";
import { allSims, answerSimJobCommand, discardSim, hasSim, holdSim, log, newJob, resumeSim, startSim, type SimPlan } from "./sim";
import { switchValue } from "./switches";

const totalMb = 412;
const tickMs = 300;
const step = 0.03;

function isDownloading(job: Job): boolean {
  return job.tool === "download" && (job.state === "running" || job.state === "queued");
}

/** The oldest unfinished download is the one that moves; the others wait their turn. */
function mayRun(job: Job): boolean {
  const running = allSims().filter(isDownloading).sort((a, b) => a.created_at - b.created_at);
  return running[0]?.id === job.id;
}

function downloadPlan(film: FilmView): SimPlan {
  return {
    tickMs,
    step,
    emit: emitJob,
    mayRun,
    waitingNote: "Waiting for the download before it",
    note: (_part, job) => {
      const done = Math.round(job.part_fraction * totalMb);
      const left = Math.max(1, Math.round(((1 - job.part_fraction) / step) * (tickMs / 1000)));
      return `${done} of ${totalMb} MB · about ${left} seconds left`;
    },
    onDone: (job) => {
      const name = `${film.stem}.mp4`;
      film.source = name;
      film.facts = sampleFacts();
      film.files = [
        madeFile(`${film.stem}.info.json`, "download", 18_204, []),
        madeFile(name, "download", 412_000_000, []),
      ];
      job.output = `${film.dir}/${name}`;
    },
  };
}

function newFolderFilm(title: string): FilmView {
  let folder = title;
  for (let n = 2; shared.films.some((film) => film.dir === `${shared.settings.library_dir}/${folder}`); n += 1) {
    folder = `${title} ${n}`;
  }
  const film: FilmView = {
    dir: `${shared.settings.library_dir || libraryDir}/${folder}`,
    version: 1,
    title,
    stem: stemOf(title),
    source: null,
    facts: null,
    created_at: Date.now() / 1000,
    files: [],
    chain: null,
    dub_in_another_window: false,
    dub_on_another_computer: "",
  };
  shared.films.unshift(film);
  return film;
}

function hashOf(text: string): string {
  let h = 0x811c9dc5;
  for (const ch of text) h = Math.imul(h ^ ch.charCodeAt(0), 0x01000193) >>> 0;
  return (h.toString(16) + "00000000").slice(0, 8) + "0000";
}

let seeded = false;

function seedQueue(): void {
  if (seeded) return;
  seeded = true;
  if (switchValue("dl") !== "queue") return;
  const titles = ["River Market Tour", "Private Rehearsal", "Temple Festival Night", "Harbour at Dawn"];
  const [doneFilm, failedFilm, firstFilm, secondFilm] = titles.map(newFolderFilm);
  const at = Date.now() / 1000 - 60;
  const settingsOf = (title: string, duration_s: number, quality: string) => ({
    url: `https://www.youtube.com/watch?v=${hashOf(title).slice(0, 11)}`,
    title,
    duration_s,
    quality,
    audio_too: quality !== "audio",
    captions: true,
    section: null,
    rights: true,
  });

  const done = newJob(`download-${hashOf(titles[0])}`, "download", doneFilm.dir, 1, {
    created_at: at - 30,
    updated_at: at,
    settings: settingsOf(titles[0], 1312, "1080"),
  });
  downloadPlan(doneFilm).onDone?.(done);
  done.state = "done";
  done.parts_done = 1;
  done.note = "Finished";
  log(done, "Started");
  log(done, "Part 1 of 1 finished");
  emitJob(done);
  holdSim(done, downloadPlan(doneFilm));

  const failed = newJob(`download-${hashOf(titles[1])}`, "download", failedFilm.dir, 1, {
    created_at: at - 20,
    updated_at: at,
    settings: settingsOf(titles[1], 2460, "720"),
  });
  failed.state = "failed";
  failed.error = "This video is private. Ask the uploader for a copy or for access, then retry.";
  log(failed, "Started");
  emitJob(failed);
  holdSim(failed, downloadPlan(failedFilm));

  const first = newJob(`download-${hashOf(titles[2])}`, "download", firstFilm.dir, 1, { created_at: at - 10, settings: settingsOf(titles[2], 3725, "1080") });
  const second = newJob(`download-${hashOf(titles[3])}`, "download", secondFilm.dir, 1, { created_at: at, settings: settingsOf(titles[3], 845, "audio") });
  startSim(first, downloadPlan(firstFilm));
  first.part_fraction = 0.62;
  startSim(second, downloadPlan(secondFilm));
}

function checkLink(url: unknown): string {
  const text = typeof url === "string" ? url.trim() : "";
  if (!/^https?:\/\//.test(text) || text.length <= 10 || /\s/.test(text)) {
    fail("That is not a link. Paste the full address, starting with https://.");
  }
  if (/private/i.test(text)) fail("This video is private. Ask the uploader for a copy or for access, then retry.");
  return text;
}

function videoInfo(url: string, title: string, duration: number) {
  return {
    url,
    title,
    channel: "Sample Channel",
    duration_s: duration,
    upload_date: "2026-10-12",
    license: null,
    language: "en",
    thumbnail: null,
    captions: [{ code: "en", name: "English" }],
    choices: [
      { quality: "1080", label: "1080p video", ext: ".mp4", size_bytes: 412_000_000 },
      { quality: "720", label: "720p video", ext: ".mp4", size_bytes: 214_000_000 },
      { quality: "audio", label: "Audio only", ext: ".m4a", size_bytes: 38_000_000 },
    ],
    entries: [] as { url: string; title: string; duration_s: number }[],
  };
}

async function info(args: Args) {
  await wait(500);
  const url = checkLink(args.url);
  if (/list=|playlist/i.test(url) && args.playlist !== false) {
    const entries = ["Episode 1", "Episode 2", "Episode 3"].map((title, index) => ({
      url: `https://www.youtube.com/watch?v=sample${index + 1}`,
      title: `Sample Series · ${title}`,
      duration_s: 1500 + index * 60,
    }));
    return {
      ...videoInfo(url, "Sample Series", entries.reduce((sum, entry) => sum + entry.duration_s, 0)),
      choices: [
        { quality: "1080", label: "Up to 1080p video", ext: ".mp4", size_bytes: null },
        { quality: "720", label: "Up to 720p video", ext: ".mp4", size_bytes: null },
        { quality: "audio", label: "Audio only", ext: ".m4a", size_bytes: null },
      ],
      entries,
    };
  }
  return videoInfo(url, "Sample Video", 1312);
}

function start(req: Args): Job[] {
  if (req.rights !== true) fail("Tick “I own this video or have permission to reuse it” first. Nothing was downloaded.");
  const given = (req.info ?? {}) as ReturnType<typeof videoInfo>;
  const videos = given.entries && given.entries.length > 0 ? given.entries : [{ url: given.url, title: given.title, duration_s: given.duration_s }];
  return videos.map((video) => {
    const url = checkLink(video.url);
    const id = `download-${hashOf([url, req.quality, req.audio_too, req.captions, JSON.stringify(req.section ?? null)].join("|"))}`;
    const known = shared.jobs.get(id);
    if (known && known.state === "done") {
      emitJob(known);
      return deepCopy(known);
    }
    if (known && hasSim(id)) return deepCopy(resumeSim(id) ?? known);
    const film = newFolderFilm(video.title || "Video");
    const job = newJob(id, "download", film.dir, 1, {
      settings: { url, title: video.title, duration_s: video.duration_s, quality: req.quality, audio_too: req.audio_too, captions: req.captions, section: req.section ?? null, rights: true },
    });
    return deepCopy(startSim(job, downloadPlan(film)));
  });
}

/** Answers the `download_*` commands and the pause, resume and discard of download jobs. */
export async function mockDownload(name: string, args: Args): Promise<unknown> {
  seedQueue();
  switch (name) {
    case "download_tool":
      return switchValue("ytdlp") === "missing"
        ? { name: "yt-dlp", path: null, version: null }
        : { name: "yt-dlp", path: "/usr/bin/yt-dlp", version: "2026.10.26" };
    case "download_info":
      return info(args);
    case "download_start":
      return start((args.req ?? {}) as Args);
    case "download_clear": {
      for (const pair of (args.jobs ?? []) as [string, string][]) {
        const job = shared.jobs.get(pair[1]);
        if (job && job.tool === "download" && job.state === "done" && job.dir === pair[0]) {
          shared.jobs.delete(job.id);
          discardSim(job.id);
        }
      }
      return null;
    }
    case "pause_job":
    case "resume_job":
      return answerSimJobCommand(name, args);
    case "discard_job":
      shared.jobs.delete(String(args.id));
      return answerSimJobCommand(name, args);
    default:
      return fail(`No download mock for ${name}`);
  }
}
