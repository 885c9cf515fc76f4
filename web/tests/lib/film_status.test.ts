import { describe, expect, it } from "vitest";
import { filmStatusMarks } from "../../src/lib/film_status";
import { film, file, job } from "../support/records";

describe("filmStatusMarks", () => {
  it("gives nothing without a film", () => {
    expect(filmStatusMarks(null, [job({ id: "t" })])).toEqual({});
  });

  it("marks made files done and leaves imported ones out", () => {
    const marks = filmStatusMarks(film({ files: [file("a.mkv", "imported"), file("a.en.srt", "transcribe"), file("notes.txt", null)] }), []);
    expect(marks).toEqual({ transcribe: { mark: "done", label: "Done" } });
  });

  it("lets one out-of-date file mark its tool whatever the order", () => {
    const stale = file("a.km.srt", "translate", ["a.en.srt"]);
    const current = file("b.km.srt", "translate");
    for (const files of [[stale, current], [current, stale]]) {
      expect(filmStatusMarks(film({ files }), []).translate).toEqual({ mark: "attention", label: "Out of date" });
    }
  });

  it("counts cues to check only on a done transcript", () => {
    const done = film({ files: [file("a.en.srt", "transcribe")] });
    expect(filmStatusMarks(done, [], 3).transcribe).toEqual({ mark: "attention", label: "3 cues to check" });
    expect(filmStatusMarks(done, [], 1).transcribe).toEqual({ mark: "attention", label: "1 cue to check" });
    expect(filmStatusMarks(done, [], 0).transcribe).toEqual({ mark: "done", label: "Done" });
    const stale = film({ files: [file("a.en.srt", "transcribe", ["a.mkv"])] });
    expect(filmStatusMarks(stale, [], 3).transcribe).toEqual({ mark: "attention", label: "Out of date" });
  });

  it("shows a running job's finished parts only", () => {
    const running = job({ id: "tr", tool: "translate", parts_done: 2, parts_total: 5, part_fraction: 0.9 });
    expect(filmStatusMarks(film(), [running]).translate).toEqual({ mark: "running", label: "Running: 40%" });
    const queued = job({ id: "q", tool: "voice", state: "queued", parts_total: 0 });
    expect(filmStatusMarks(film(), [queued]).voice).toEqual({ mark: "running", label: "Running: 0%" });
  });

  it("lets the newest job per tool decide, the first among equals", () => {
    const files = [file("a.en.srt", "transcribe")];
    const failed = job({ id: "old", state: "failed", updated_at: 10 });
    const done = job({ id: "new", state: "done", updated_at: 20 });
    // A done job after a failed one leaves the mark the files give.
    expect(filmStatusMarks(film({ files }), [failed, done]).transcribe).toEqual({ mark: "done", label: "Done" });
    expect(filmStatusMarks(film({ files }), [done, failed]).transcribe).toEqual({ mark: "done", label: "Done" });

    const paused = job({ id: "p", state: "paused", updated_at: 30 });
    const alsoFailed = job({ id: "f", state: "failed", updated_at: 30 });
    expect(filmStatusMarks(film(), [paused, alsoFailed]).transcribe).toEqual({ mark: "attention", label: "Paused" });
    expect(filmStatusMarks(film(), [alsoFailed, paused]).transcribe).toEqual({ mark: "failed", label: "Failed" });
  });

  it("ignores jobs of other films", () => {
    const other = job({ id: "x", dir: "/lib/Film B", state: "failed" });
    expect(filmStatusMarks(film(), [other])).toEqual({});
  });
});
