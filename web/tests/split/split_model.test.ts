import { describe, expect, it, vi } from "vitest";
import { chunkFollower, startSplit, type SplitSettings } from "../../src/split/split_api";
import { chunkCount, chunksLine, planRowLimit, planRows, splitLabel, stemOf, validMinutes } from "../../src/split/split_model";
import type { Job } from "../../src/lib/types";
import { job } from "../support/records";

describe("the minutes per chunk and the count they give", () => {
  // [minutes text, length in seconds, count]
  const cases: [string, number, number][] = [
    ["10", 1200, 2], // an exact multiple is that multiple, not one more
    ["10", 1500, 3],
    ["10", 240, 1],
    ["10", 1200.5, 3],
    [" 10 ", 1200, 2], // spaces around a number are read
    ["2.5", 600, 4],
    ["0.0167", 2, 2], // just above one second
    ["0.01", 600, 0], // 0.6 s is under a second
    ["0", 600, 0],
    ["-5", 600, 0],
    ["2,5", 600, 0], // a decimal comma does not read
    ["", 600, 0],
    ["   ", 600, 0],
    ["abc", 600, 0],
    ["Infinity", 600, 0],
    ["10", 0, 0], // a length the probe could not tell
    ["1", 360_000, 6000],
  ];
  it.each(cases)("%j minutes over %d s make %d chunks", (text, length, count) => {
    expect(chunkCount(length, validMinutes(text))).toBe(count);
  });

  it("reads the minutes as a plain number, or none", () => {
    expect(validMinutes(" 10 ")).toBe(10);
    expect(validMinutes("0.0167")).toBe(0.0167);
    expect(validMinutes("0.01")).toBeNull();
    expect(validMinutes("2,5")).toBeNull();
    expect(validMinutes("")).toBeNull();
  });

  it("labels the button with the count only when it is above one", () => {
    expect(splitLabel(3)).toBe("Split into 3 chunks");
    expect(splitLabel(1)).toBe("Split");
    expect(splitLabel(0)).toBe("Split");
  });
});

describe("the line under the minutes", () => {
  it.each([
    [1500, "10", "3 chunks of about 10:00; the last holds the remaining 5:00.", false],
    [1200, "10", "2 chunks of about 10:00; the last holds the remaining 10:00.", false],
    [240, "10", "The video is 4:00 long, shorter than one chunk of that length, so you get one chunk: a copy of the whole video.", false],
    [1500, "2,5", "Enter a number above 0, such as 10 or 2.5.", true],
    [0, "10", "ffmpeg cannot tell how long this file is, so it cannot be split.", true],
  ])("%d s at %j minutes", (length, text, line, error) => {
    expect(chunksLine(length, validMinutes(text))).toEqual({ text: line, error });
  });
});

describe("the plan", () => {
  it("starts each row a chunk after the last and gives the last what remains", () => {
    expect(planRows(3, 1500, 600)).toEqual([
      { n: 1, start_s: 0, length_s: 600 },
      { n: 2, start_s: 600, length_s: 600 },
      { n: 3, start_s: 1200, length_s: 300 },
    ]);
  });

  it("lists the first 200 rows of a plan of 6,000 chunks", () => {
    const count = chunkCount(360_000, 1);
    const rows = planRows(count, 360_000, 60);
    expect(count).toBe(6000);
    expect(rows).toHaveLength(planRowLimit);
    expect(rows[199]).toEqual({ n: 200, start_s: 199 * 60, length_s: 60 });
  });

  it("names the files after the video's name less its last extension", () => {
    expect(stemOf("/films/Lecture recording.final.mp4")).toBe("Lecture recording.final");
    expect(stemOf("C:\\Videos\\clip.mkv")).toBe("clip");
    expect(stemOf("/films/noext")).toBe("noext");
  });
});

describe("starting and following a split", () => {
  const settings: SplitSettings = { video: "/v/a.mp4", minutes: 10, out_dir: "/v/a chunks" };

  it("puts the start's answer in the job store only when the store has no record of it", async () => {
    for (const known of [false, true]) {
      const answer = job({ id: "split-00000000000000aa", tool: "split", state: "queued" });
      const put = vi.fn();
      const start = vi.fn(async () => answer);
      const id = await startSplit(settings, { start, has: () => known, put });
      expect(id).toBe(answer.id);
      expect(start).toHaveBeenCalledWith(settings);
      expect(put).toHaveBeenCalledTimes(known ? 0 : 1);
    }
  });

  it("reads the chunk list once the job is done with an output, and again after a new run", () => {
    const read = vi.fn();
    const see = chunkFollower(read);
    const at = (fields: Partial<Job>) => job({ id: "split-1", tool: "split", ...fields });
    see(null);
    see(at({ state: "queued" }));
    see(at({ state: "running", part_fraction: 0.2 }));
    see(at({ state: "running", part_fraction: 0.7 }));
    see(at({ state: "done", output: null })); // done without a list: nothing to read
    see(at({ state: "done", output: "/v/a chunks/a.chunks.json" }));
    see(at({ state: "done", output: "/v/a chunks/a.chunks.json", updated_at: 200 })); // the same end, seen again
    expect(read.mock.calls).toEqual([["/v/a chunks/a.chunks.json"]]);
    see(at({ state: "running" }));
    see(at({ state: "done", output: "/v/a chunks/a.chunks.json" }));
    see(at({ state: "failed", error: "x" }));
    expect(read).toHaveBeenCalledTimes(2);
  });
});
