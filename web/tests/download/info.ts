// A probe answer for the download tests: one ten-minute video offering 1080p and the sound.

import type { Info } from "../../src/download/download_api";

export function info(fields: Partial<Info> = {}): Info {
  return {
    url: "https://www.example.com/watch?v=1",
    title: "A video",
    channel: null,
    duration_s: 600,
    upload_date: null,
    license: null,
    language: null,
    thumbnail: null,
    captions: [],
    choices: [
      { quality: "1080", label: "1080p video", ext: ".mp4", size_bytes: 10 },
      { quality: "audio", label: "Audio only", ext: ".m4a", size_bytes: 2 },
    ],
    entries: [],
    ...fields,
  };
}
