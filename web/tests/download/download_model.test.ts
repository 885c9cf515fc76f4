import { describe, expect, it } from "vitest";
import {
  blockingReason,
  choicesOf,
  downloadJobs,
  downloadRowState,
  formatSectionTime,
  isPlaylistLink,
  languageName,
  linkHostLabel,
  outputFile,
  outputFileNote,
  parseTimeText,
  partError,
  pauseAll,
  pauseAllOrder,
  qualityAfterProbe,
  walkFinished,
  waitingNote,
  type ChoiceBoxes,
} from "../../src/download/download_model";
import type { Job } from "../../src/lib/types";
import { file, film, job } from "../support/records";
import { info } from "./info";

function dl(fields: Partial<Job> & Pick<Job, "id">): Job {
  return job({ tool: "download", parts_total: 1, ...fields });
}

const boxes: ChoiceBoxes = { quality: "1080", audioToo: true, captions: true, part: false, from: "0:00:00", to: "0:10:00", rights: true };

describe("parseTimeText and the part's errors", () => {
  it.each([
    ["1:02:03", 3723],
    ["62:03", 3723],
    ["3723", 3723],
    [" 90:00 ", 5400],
    ["0:00:00", 0],
    ["1:02.5", 62.5],
    ["1:60", null],
    ["1:75", null],
    ["1:2:3:4", null],
    ["", null],
    ["1:", null],
    ["-5", null],
    ["1.5.2", null],
    ["abc", null],
  ])("%j reads as %j", (text, seconds) => {
    expect(parseTimeText(text)).toBe(seconds);
  });

  it.each([
    ["1:75", "0:10:00", 600, "Write the times as 1:02:03, 62:03 or 3723."],
    ["0:00:00", "later", 600, "Write the times as 1:02:03, 62:03 or 3723."],
    ["1:02:03", "1:02:03", 7200, "The end must come after the start."],
    ["10", "5", 600, "The end must come after the start."],
    ["0", "601", 600, null],
    ["0", "601.5", 600, "The video is 0:10:00 long."],
    ["0", "99999", null, null],
  ])("from %j to %j of a %j-second video gives %j", (from, to, duration, error) => {
    expect(partError(from, to, duration)).toBe(error);
  });
});

describe("the small formatters", () => {
  it("writes section times always with the hours", () => {
    expect([3723, 75, 0, 59.6, 36000].map(formatSectionTime)).toEqual(["1:02:03", "0:01:15", "0:00:00", "0:01:00", "10:00:00"]);
  });

  it.each([
    ["https://www.youtube.com/watch?v=1", "youtube.com"],
    ["https://m.facebook.com/x", "m.facebook.com"],
    ["  http://127.0.0.1:8080/page  ", "127.0.0.1"],
    ["youtube.com/watch", "Web"],
    ["not a link", "Web"],
  ])("names the host of %j as %j", (link, host) => {
    expect(linkHostLabel(link)).toBe(host);
  });

  it("knows a playlist link by its list= key only", () => {
    expect(isPlaylistLink("https://youtube.com/watch?v=1&list=PL1")).toBe(true);
    expect(isPlaylistLink("https://youtube.com/playlist?list=PL1")).toBe(true);
    expect(isPlaylistLink("https://youtube.com/watch?v=1&blacklist=2")).toBe(false);
    expect(isPlaylistLink("https://example.com/list=1")).toBe(false);
  });

  it("names a language, and falls back to the code", () => {
    expect(languageName("en")).toBe("English");
    expect(languageName("zh")).toBe("Chinese");
    expect(languageName("qqq")).toBe("qqq");
    expect(languageName("not a code!")).toBe("not a code!");
  });

  it("notes the downloaded files in order, a thumbnail before the video, else by size", () => {
    const note = (name: string, size = 10) => outputFileNote({ ...file(name, "download"), size_bytes: size });
    expect(note("a.source-thumbnail.jpg")).toBe("The video's own thumbnail");
    expect(note("a.mp4")).toBe("The video, for 5 Combine");
    expect(note("a.m4a")).toBe("The sound by itself");
    expect(note("a.en.srt")).toBe("Uploader captions, no speaker labels");
    expect(note("a.info.json")).toBe("Title, channel, link and licence");
    expect(note("a.webp", 2_500_000)).toBe("2.5 MB");
  });
});

describe("downloadRowState", () => {
  it.each([
    [{ state: "done", output: "/lib/A/a.mp4" }, "Done", "done", "transcribe", "Saved as a.mp4"],
    [{ state: "done", output: "C:\\lib\\A\\a.m4a" }, "Done", "done", "transcribe", "Saved as a.m4a"],
    [{ state: "done" }, "Done", "done", "transcribe", "Saved"],
    [{ state: "failed", error: "This video is private." }, "Failed", "failed", "retry", "This video is private."],
    [{ state: "failed" }, "Failed", "failed", "retry", "Stopped. Retry to continue."],
    [{ state: "paused", part_fraction: 0.426 }, "Paused", "paused", "resume", "Paused at 43%. Resume continues the partial file."],
    [{ state: "paused" }, "Paused", "paused", "resume", "Paused."],
    [{ state: "queued" }, "Waiting", "waiting", "pause", "Starts when the download before it finishes."],
    [{ state: "running", note: waitingNote }, "Waiting", "waiting", "pause", "Starts when the download before it finishes."],
    [{ state: "running", note: "12 of 400 MB", part_fraction: 0.03 }, "3%", "running", "pause", "12 of 400 MB"],
    [{ state: "running" }, "0%", "running", "pause", "Starting"],
    // Another window's download: followed here, paused only there.
    [{ state: "running", note: "12 of 400 MB", part_fraction: 0.03, in_another_window: true }, "3%", "running", null, "Running in another window of Morvell · 12 of 400 MB"],
    [{ state: "queued", in_another_window: true }, "Waiting", "waiting", null, "Running in another window of Morvell"],
    [{ state: "running", note: "12 of 400 MB", part_fraction: 0.03, on_another_computer: "studio-b" }, "3%", "running", null, "Running on another computer (studio-b) · 12 of 400 MB"],
  ] as [Partial<Job>, string, string, string | null, string][])("%j reads %j", (fields, text, tone, action, note) => {
    expect(downloadRowState(dl({ id: "a", ...fields }))).toEqual({ text, tone, action, note });
  });
});

describe("the queue", () => {
  it("holds the download jobs only, oldest first, equal times by id as text", () => {
    const jobs = [
      dl({ id: "download-b", created_at: 5 }),
      job({ id: "transcribe-a", created_at: 1 }),
      dl({ id: "download-c", created_at: 2 }),
      dl({ id: "download-a", created_at: 5 }),
      dl({ id: "download-10", created_at: 5 }),
    ];
    expect(downloadJobs(jobs).map((j) => j.id)).toEqual(["download-c", "download-10", "download-a", "download-b"]);
  });

  it("pauses the waiting downloads first in queue order, the running one last, each awaited", async () => {
    const jobs = [
      dl({ id: "done", state: "done" }),
      dl({ id: "moving", state: "running", note: "5 of 9 MB" }),
      dl({ id: "next", state: "running", note: waitingNote }),
      dl({ id: "paused", state: "paused" }),
      dl({ id: "last", state: "queued" }),
    ];
    expect(pauseAllOrder(jobs).map((j) => j.id)).toEqual(["next", "last", "moving"]);
    // Downloads that another window runs are left to it, the one moving there too.
    const there = [dl({ id: "there", state: "running", note: "1 of 9 MB", in_another_window: true }), dl({ id: "there-next", state: "queued", in_another_window: true })];
    expect(pauseAllOrder([...there, ...jobs]).map((j) => j.id)).toEqual(["next", "last", "moving"]);
    expect(pauseAllOrder(there)).toEqual([]);
    const events: string[] = [];
    await pauseAll(jobs, async (j) => {
      events.push(`ask ${j.id}`);
      await new Promise((done) => setTimeout(done, j.id === "next" ? 5 : 0));
      events.push(`done ${j.id}`);
    });
    expect(events).toEqual(["ask next", "done next", "ask last", "done last", "ask moving", "done moving"]);
  });

  it("sends at most one download per walk, and never one first seen done", () => {
    const a = dl({ id: "a", dir: "/lib/A", state: "running" });
    const b = dl({ id: "b", dir: "/lib/B", state: "running" });
    let walk = walkFinished(new Map(), [a, b, dl({ id: "c", dir: "/lib/C", state: "done" })], true);
    expect(walk.send).toBeNull();
    walk = walkFinished(walk.seen, [{ ...a, state: "done" }, { ...b, state: "done" }], true);
    expect(walk.send).toBe("/lib/A");
    // Both are now seen done: nothing more is sent, nor for the one that came in done.
    expect(walkFinished(walk.seen, [{ ...a, state: "done" }, { ...b, state: "done" }], true).send).toBeNull();
    // With the box off the change is still recorded, so ticking it later sends nothing.
    const off = walkFinished(new Map([["a", "running"]]), [{ ...a, state: "done" }], false);
    expect(off.send).toBeNull();
    expect(walkFinished(off.seen, [{ ...a, state: "done" }], true).send).toBeNull();
  });
});

describe("what may be queued and what is sent", () => {
  it("gives the blocking reasons in order", () => {
    const missing = { name: "yt-dlp", path: null, version: null };
    const found = { name: "yt-dlp", path: "/usr/bin/yt-dlp", version: "1" };
    expect(blockingReason(missing, info(), boxes)).toBe("yt-dlp is needed first");
    expect(blockingReason(found, null, boxes)).toBe("Paste a link first");
    expect(blockingReason(null, info(), { ...boxes, rights: false })).toBe(
      "Tick “I own this video or have permission to reuse it” first",
    );
    expect(blockingReason(found, info(), { ...boxes, rights: false, part: true, to: "x" })).toBe(
      "Tick “I own this video or have permission to reuse it” first",
    );
    expect(blockingReason(found, info(), { ...boxes, part: true, to: "x" })).toBe("Write the times as 1:02:03, 62:03 or 3723.");
    expect(blockingReason(found, info({ entries: [{ url: "u", title: "t", duration_s: 1 }] }), { ...boxes, part: true, to: "x" })).toBeNull();
    expect(blockingReason(found, info(), boxes)).toBeNull();
  });

  it("sends audio_too false for the sound alone, and the part only when it applies", () => {
    expect(choicesOf(info(), { ...boxes, quality: "audio" })).toEqual({ quality: "audio", audio_too: false, captions: true, rights: true });
    expect(choicesOf(info(), { ...boxes, part: true, from: "1:00", to: "2:00" })).toEqual({
      quality: "1080",
      audio_too: true,
      captions: true,
      rights: true,
      section: { from_s: 60, to_s: 120 },
    });
    const playlist = info({ entries: [{ url: "u", title: "t", duration_s: 1 }] });
    expect(choicesOf(playlist, { ...boxes, part: true, from: "1:00", to: "2:00" })).not.toHaveProperty("section");
  });

  it("keeps the chosen quality when the answer offers it, else takes the first", () => {
    expect(qualityAfterProbe(info(), "audio")).toBe("audio");
    expect(qualityAfterProbe(info(), "720")).toBe("1080");
    expect(qualityAfterProbe(info({ choices: [] }), "720")).toBe("720");
  });

  it("names the output file from the source, else from the job's quality", () => {
    const downloaded = film({ stem: "clip", source: "clip.mp4", files: [file("clip.mp4", "download")] });
    expect(outputFile(downloaded, null)).toBe("clip.mp4");
    const waiting = film({ stem: "clip", source: null, files: [] });
    expect(outputFile(waiting, dl({ id: "a", settings: { quality: "audio" } }))).toBe("clip.m4a");
    expect(outputFile(waiting, dl({ id: "a", settings: { quality: "720" } }))).toBe("clip.mp4");
    expect(outputFile(film({ source: "film-a.mkv" }), null)).toBeNull();
    expect(outputFile(null, null)).toBeNull();
  });
});
