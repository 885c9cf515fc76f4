import { describe, expect, it } from "vitest";
import {
  concernedStep,
  currentStep,
  fileFactsLine,
  filmFactsLine,
  filmToContinue,
  formatCueTime,
  hitRoute,
  jobMark,
  jobNote,
  jobTitle,
  newestJobs,
  toolForFile,
  webLink,
} from "../../src/home/home_model";
import type { Chain, ChainState, MediaFacts } from "../../src/lib/types";
import { file, film, job } from "../support/records";

const facts: MediaFacts = {
  duration_s: 8048,
  size_bytes: 4_812_000_000,
  container: "matroska,webm",
  width: 1920,
  height: 1080,
  video_codec: "h264",
  fps: 23.976,
  audio_codec: "aac",
  audio_channels: 6,
  audio_sample_rate: 48_000,
};

function chain(state: ChainState): Chain {
  return { state, speakers_checked: true, confirmed_usd: {}, updated_at: 1 };
}

describe("formatCueTime", () => {
  it.each([
    [3_723_000, "1:02:03"],
    [5_000, "0:00:05"],
    [0, "0:00:00"],
    // Milliseconds are dropped, not rounded: a cue at 59.9 s still starts in second 59.
    [59_999, "0:00:59"],
    [36_000_000, "10:00:00"],
  ])("writes %s ms as %s", (ms, text) => {
    expect(formatCueTime(ms)).toBe(text);
  });
});

describe("toolForFile", () => {
  it.each([
    ["film.km.srt", "voice"],
    ["film.en.srt", "translate"],
    ["film.zh.srt", "translate"],
    ["film.km.wav", "combine"],
    ["film.km.mp4", "combine"],
    ["film.mkv", "transcribe"],
    ["poster.png", "transcribe"],
    ["film.en.speakers.json", "transcribe"],
    ["film.wav", "transcribe"],
  ])("sends %s to %s", (name, tool) => {
    expect(toolForFile(name)).toBe(tool);
  });
});

describe("facts lines", () => {
  it("sums up a film, leaving out what it lacks, and calls a film without media subtitles only", () => {
    expect(filmFactsLine(film({ facts }))).toBe("2:14:08 · 1080p · h264 · 5.1 sound · 4.8 GB");
    expect(filmFactsLine(film({ facts: { ...facts, height: null, width: null, video_codec: null, audio_channels: 2 } }))).toBe(
      "2:14:08 · audio only · stereo · 4.8 GB",
    );
    expect(filmFactsLine(film({ facts: null }))).toBe("subtitles only");
  });

  it("gives the source its height and sound, and every other file its size", () => {
    const withFacts = film({ facts, source: "film-a.mkv" });
    expect(fileFactsLine(withFacts, file("film-a.mkv", "imported"))).toBe("1080p · 5.1 sound");
    expect(fileFactsLine(film({ facts: { ...facts, height: null } }), file("film-a.mkv", "imported"))).toBe("5.1 sound");
    expect(fileFactsLine(withFacts, { ...file("film-a.en.srt", "transcribe"), size_bytes: 98_204 })).toBe("98.2 KB");
    // Without facts the source is a file like any other.
    expect(fileFactsLine(film({ facts: null }), file("film-a.mkv", "imported"))).toBe("10 B");
  });
});

describe("the film to continue", () => {
  it("is the first film with an unfinished full dub, else the first film", () => {
    const newer = film({ dir: "/lib/New", title: "New" });
    const older = film({ dir: "/lib/Old", title: "Old", chain: chain({ state: "paused", step: "voice" }) });
    expect(filmToContinue([newer, older])).toBe(older);
    const done = film({ dir: "/lib/Done", chain: chain({ state: "done" }) });
    expect(filmToContinue([newer, done])).toBe(newer);
    expect(filmToContinue([done, newer])).toBe(done);
    expect(filmToContinue([])).toBeNull();
  });

  it.each<[ChainState | null, string | null, string]>([
    [{ state: "running", step: "translate" }, "translate", "translate"],
    [{ state: "paused", step: "voice" }, "voice", "voice"],
    [{ state: "check_speakers" }, "transcribe", "transcribe"],
    [{ state: "confirm_cost", step: "voice", cost: { usd: 1, sends: "", basis: "" } }, "voice", "voice"],
    [{ state: "failed", step: "combine", error: "x" }, "combine", "combine"],
    [{ state: "done" }, null, "combine"],
  ])("in %o stands at %s and concerns %s", (state, current, concerned) => {
    expect(currentStep(state)).toBe(current);
    if (state) expect(concernedStep(state)).toBe(concerned);
  });
});

describe("webLink", () => {
  it.each([
    ["https://www.youtube.com/watch?v=abc", "https://www.youtube.com/watch?v=abc"],
    ["  https://fb.watch/x1  \n", "https://fb.watch/x1"],
    ["http://example.com", "http://example.com"],
    ["www.youtube.com/watch?v=abc", null],
    ["https://example.com/a b", null],
    ["ftp://example.com/film.mp4", null],
    ["https://", null],
    ["", null],
  ])("takes %j as %j", (text, link) => {
    expect(webLink(text)).toBe(link);
  });
});

describe("job cards", () => {
  it("lists the six newest jobs of any state", () => {
    const jobs = ["done", "failed", "paused", "running", "queued", "done", "done", "failed"].map((state, i) =>
      job({ id: `j${i}`, state: state as never, updated_at: 100 + ((i * 5) % 8) }),
    );
    expect(newestJobs(jobs).map((j) => j.id)).toEqual(["j3", "j6", "j1", "j4", "j7", "j2"]);
  });

  it.each([
    [job({ id: "a", state: "running", note: "Building cues" }), "running", "Building cues"],
    [job({ id: "a", state: "queued" }), "running", "queued"],
    [job({ id: "a", state: "paused", note: "" }), "attention", "paused"],
    [job({ id: "a", state: "failed", error: "Add your key first." }), "failed", "Failed: Add your key first."],
    [job({ id: "a", state: "done", problems: 3, note: "Finished" }), "done", "Finished · 3 to check"],
    [job({ id: "a", state: "done", problems: 0, note: "Whatever" }), "done", "Finished"],
    [job({ id: "a", state: "running", note: "Voicing cue 12", in_another_window: true }), "running", "Running in another window of Morvell · Voicing cue 12"],
    [job({ id: "a", state: "queued", in_another_window: true }), "running", "Running in another window of Morvell"],
    [job({ id: "a", state: "running", note: "Voicing cue 12", on_another_computer: "studio-b" }), "running", "Running on another computer (studio-b) · Voicing cue 12"],
    [job({ id: "a", state: "queued", on_another_computer: "studio-b" }), "running", "Running on another computer (studio-b)"],
    [job({ id: "a", state: "paused", note: "", on_another_computer: "" }), "attention", "paused"],
    [
      job({ id: "a", state: "running", note: "Taken over by studio-b while this computer was away.", on_another_computer: "studio-b", taken_over: true }),
      "running",
      "Taken over by studio-b while this computer was away.",
    ],
  ])("marks %o as %s with the note %j", (record, mark, note) => {
    expect(jobMark(record)).toBe(mark);
    expect(jobNote(record)).toBe(note);
  });

  it("names the tool and the film, or the raw tool and Film", () => {
    const films = [film({ dir: "/lib/Film A", title: "Film A" })];
    expect(jobTitle(job({ id: "a", tool: "voice" }), films)).toBe("4 Voice · Film A");
    expect(jobTitle(job({ id: "a", tool: "sharpen", dir: "/lib/Gone" }), films)).toBe("sharpen · Film");
  });
});

describe("hitRoute", () => {
  it("sends Khmer cues to translate, other cues to transcribe, and a title nowhere more", () => {
    const hit = { dir: "/lib/A", title: "A", n: 4, start_ms: 1000, text: "x" };
    expect(hitRoute({ ...hit, file: "a.km.srt" })).toBe("translate");
    expect(hitRoute({ ...hit, file: "a.en.srt" })).toBe("transcribe");
    expect(hitRoute({ ...hit, file: null, n: null, start_ms: null })).toBeNull();
  });
});
