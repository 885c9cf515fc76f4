// The download calls and the records they exchange with the back end.

import { callCommand } from "../lib/commands";
import type { Job, ToolStatus } from "../lib/types";

export type Quality = "1080" | "720" | "audio";

export interface Caption {
  code: string;
  name: string;
}

export interface Choice {
  quality: Quality;
  label: string;
  ext: string;
  size_bytes: number | null;
}

export interface Entry {
  url: string;
  title: string;
  duration_s: number | null;
}

/** What a link holds, as `download_info` answers it; sent back to `download_start` unchanged. */
export interface Info {
  url: string;
  title: string;
  channel: string | null;
  duration_s: number | null;
  upload_date: string | null;
  license: string | null;
  language: string | null;
  thumbnail: string | null;
  captions: Caption[];
  choices: Choice[];
  entries: Entry[];
}

export interface Section {
  from_s: number;
  to_s: number;
}

/** The user's choice of what to fetch, sent beside the probe's answer. */
export interface Choices {
  quality: Quality;
  audio_too: boolean;
  captions: boolean;
  /** Only when a part of one video is asked for; the key is left out otherwise. */
  section?: Section;
  rights: boolean;
}

export interface DownloadApi {
  tool(): Promise<ToolStatus>;
  /** Installs yt-dlp for this user and answers its state afterwards. */
  installTool(): Promise<ToolStatus>;
  info(url: string, playlist: boolean): Promise<Info>;
  start(info: Info, choices: Choices): Promise<Job[]>;
  clear(jobs: Job[]): Promise<null>;
}

export const downloadApi: DownloadApi = {
  tool: () => callCommand<ToolStatus>("download_tool"),
  installTool: () => callCommand<ToolStatus>("install_tool", { name: "yt-dlp" }),
  info: (url, playlist) => callCommand<Info>("download_info", { url, playlist }),
  start: (info, choices) => callCommand<Job[]>("download_start", { req: { info, ...choices } }),
  clear: (jobs) => callCommand<null>("download_clear", { jobs: jobs.map((job) => [job.dir, job.id]) }),
};
