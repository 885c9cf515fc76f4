import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { CombineRecord, InputFacts } from "../../src/combine/combine_types";
import {
  canCopy,
  combineRecord,
  demoPath,
  exportedAgo,
  filmPaths,
  formatClock,
  formatGain,
  formatLevel,
  homeShortened,
  initialDraft,
  isLocked,
  lengthCheck,
  lengthSentence,
  measuredRecord,
  openJobOf,
  sampleStart,
  showsExport,
  staleExportMessage,
  typedOffset,
} from "../../src/combine/combine_model";
import { defaultCombineDraft, draftToSettings, storeDraft } from "../../src/combine/mix_model";
import type { FileView, MediaFacts } from "../../src/lib/types";
import { file, film, job } from "../support/records";

const facts = (duration_s: number): MediaFacts => ({
  duration_s,
  size_bytes: 1,
  container: "mov",
  width: null,
  height: null,
  video_codec: null,
  fps: null,
  audio_codec: null,
  audio_channels: null,
  audio_sample_rate: null,
});

function rendered(name: string, madeAt: number, sampleFrom: number | null, voice = "/lib/Film A/film-a.km.wav", folder = "/lib/Film A"): FileView {
  const settings = draftToSettings({ ...defaultCombineDraft, offsetMs: 80 }, { video: `${folder}/film-a.mkv`, voice, subs: null, out: `${folder}/${name}` }, sampleFrom);
  const record: CombineRecord = { settings, report: { took_s: 1, loudness: { input_i: -20, input_tp: -3, input_lra: 5, input_thresh: -30, output_i: -16, output_tp: -1.5, target_offset: 0, normalization_type: "dynamic" }, length: { video_s: 1, voice_s: 1, diff_s: 0, matches: true }, cues: null, speakers: null, overruns: 0, look: [] } };
  const base = file(name, "combine");
  return { ...base, record: { ...base.record!, made_at: madeAt, settings: record } };
}

describe("the film's paths and records", () => {
  it("finds the voice, subtitles, export and sample of a film, and only combine's own files", () => {
    const paths = filmPaths(film({ source: "film-a.mkv", files: [file("film-a.km.wav", "voice"), file("film-a.km.mp4", "imported")] }));
    expect(paths).toMatchObject({
      video: "/lib/Film A/film-a.mkv",
      defaultVoice: "/lib/Film A/film-a.km.wav",
      subtitles: null,
      exportOut: "/lib/Film A/film-a.km.mp4",
      sampleOut: "/lib/Film A/film-a.km.sample.mp4",
      exportFile: null,
    });
  });

  it("shows the export only with its record, when current, without an open job and while asked", () => {
    const exported = rendered("film-a.km.mp4", 10, null);
    const paths = filmPaths(film({ files: [exported] }));
    expect(showsExport(paths, null, true)).toBe(true);
    expect(showsExport(paths, null, false)).toBe(false);
    expect(showsExport(paths, job({ id: "c", state: "failed" }), true)).toBe(false);
    expect(showsExport(filmPaths(film({ files: [{ ...exported, stale_inputs: ["film-a.km.wav"] }] })), null, true)).toBe(false);
    expect(showsExport(filmPaths(film({ files: [file("film-a.km.mp4", "combine")] })), null, true)).toBe(false);
  });

  it("measures from the newer of the sample and the export", () => {
    const exported = rendered("film-a.km.mp4", 100, null);
    const older = rendered("film-a.km.sample.mp4", 50, 600);
    const newer = rendered("film-a.km.sample.mp4", 200, 600);
    expect(measuredRecord(filmPaths(film({ files: [exported, older] })))?.settings.sample_from).toBeNull();
    expect(measuredRecord(filmPaths(film({ files: [exported, newer] })))?.settings.sample_from).toBe(600);
    expect(measuredRecord(filmPaths(film({ files: [older] })))?.settings.sample_from).toBe(600);
    expect(measuredRecord(filmPaths(film()))).toBeNull();
    expect(combineRecord(file("x", "combine"))).toBeNull();
  });

  it("locks the controls while a job is queued, running or paused, and not once it failed", () => {
    const states = ["queued", "running", "paused", "failed", "done"] as const;
    expect(states.map((state) => isLocked(openJobOf(job({ id: "c", state }))))).toEqual([true, true, true, false, false]);
    expect(isLocked(openJobOf(null))).toBe(false);
  });
});

describe("the draft a film opens with", () => {
  const items = new Map<string, string>();
  beforeEach(() => {
    items.clear();
    (globalThis as { localStorage?: unknown }).localStorage = {
      getItem: (key: string) => items.get(key) ?? null,
      setItem: (key: string, value: string) => void items.set(key, value),
    };
  });
  afterEach(() => {
    delete (globalThis as { localStorage?: unknown }).localStorage;
  });

  it("is the stored draft, else the export's settings when the film has its voice track, else the defaults", () => {
    const exported = rendered("film-a.km.mp4", 10, null);
    const withVoice = film({ files: [file("film-a.km.wav", "voice"), exported] });
    expect(initialDraft(withVoice).draft).toMatchObject({ offsetMs: 80, voice: null });
    expect(initialDraft(film({ files: [exported] }))).toEqual({ draft: defaultCombineDraft, reset: false });
    storeDraft(withVoice.dir, { ...defaultCombineDraft, lufs: -23 });
    expect(initialDraft(withVoice).draft.lufs).toBe(-23);
    expect(initialDraft(film({ dir: "/lib/Other" }))).toEqual({ draft: defaultCombineDraft, reset: false });
  });

  it("opens with the defaults when the export's record was made for another folder, as in a copied film folder", () => {
    const copied = rendered("film-a.km.mp4", 10, null, "/lib/Film A/film-a.km.wav", "/lib/Film A");
    const copy = film({ dir: "/lib/Film A copy", files: [file("film-a.km.wav", "voice"), copied] });
    expect(initialDraft(copy)).toEqual({ draft: defaultCombineDraft, reset: false });
    // The same record in the folder it names is taken.
    const own = rendered("film-a.km.mp4", 10, null, "/lib/Film A copy/film-a.km.wav", "/lib/Film A copy");
    expect(initialDraft({ ...copy, files: [file("film-a.km.wav", "voice"), own] }).draft).toMatchObject({ offsetMs: 80, voice: null });
  });

  it("says a stored draft that does not read was reset, and opens from the export or the defaults", () => {
    const exported = rendered("film-a.km.mp4", 10, null);
    const withVoice = film({ files: [file("film-a.km.wav", "voice"), exported] });
    items.set(`combine:${withVoice.dir}`, JSON.stringify({ mix: { voice: { db: 0, mute: false } } }));
    const opened = initialDraft(withVoice);
    expect(opened.reset).toBe(true);
    expect(opened.draft).toMatchObject({ offsetMs: 80, voice: null });
    items.set("combine:/lib/Other", "{not json");
    expect(initialDraft(film({ dir: "/lib/Other" }))).toEqual({ draft: defaultCombineDraft, reset: true });
  });
});

describe("the screen's numbers", () => {
  it("starts a sample at the playhead, two minutes before the end at the latest, and not before 0", () => {
    expect(sampleStart(600, 3600)).toBe(600);
    expect(sampleStart(3540, 3600)).toBe(3480);
    expect(sampleStart(30, 90)).toBe(0);
  });

  it("counts lengths within half a second as matching, the offset included", () => {
    const inputs = (voice: number, video: number): InputFacts => ({ video: facts(video), voice: facts(voice), music: null, subs: null, can_burn: false });
    expect(lengthCheck(inputs(100.5, 100), 0)).toEqual({ diff: 0.5, matches: true });
    expect(lengthCheck(inputs(100, 100), -600)?.matches).toBe(false);
    expect(lengthCheck(inputs(99.5, 100), 1000)).toEqual({ diff: 0.5, matches: true });
    expect(lengthCheck({ ...inputs(1, 1), voice: null }, 0)).toBeNull();
    expect(lengthSentence(-3)).toBe("The voice track ends 3.0 s before the video");
    expect(lengthSentence(0.6)).toBe("The voice track runs 0.6 s past the end of the video");
  });

  it("copies the picture only for the codecs an .mp4 holds, or when the codec is not known", () => {
    expect(["h264", "hevc", "av1", "vp9", "mpeg4", null, "prores", "vp8"].map(canCopy)).toEqual([true, true, true, true, true, true, false, false]);
  });

  it("writes times ago at their boundaries", () => {
    const cases: [number, string][] = [
      [89, "just now"],
      [90, "2 min ago"],
      [3599, "60 min ago"],
      [3600, "1 h ago"],
      [86_399, "24 h ago"],
      [86_400, "yesterday"],
      [172_800, "2 days ago"],
    ];
    for (const [ago, text] of cases) expect(exportedAgo(1000, 1000 + ago)).toBe(text);
  });

  it("names what made the export out of date, the voice track first", () => {
    const message = (stale: string[]) => staleExportMessage("film-a.km.mp4", stale, "film-a");
    expect(message(["film-a.km.srt", "film-a.km.wav"])).toBe("film-a.km.mp4 was exported before the Khmer voice track changed in 4 Voice. Export again to include the change.");
    expect(message(["film-a.km.srt"])).toBe("film-a.km.mp4 was exported before the translation changed in 3 Translate. Export again to include the change.");
    expect(message(["film-a.mkv", "music.wav"])).toBe("film-a.km.mp4 was exported before film-a.mkv and music.wav changed. Export again to include the change.");
  });

  it("formats gains, clocks, levels and paths", () => {
    expect([formatGain(1.5), formatGain(-6), formatGain(0), formatGain(3, true)]).toEqual(["+1.5 dB", "−6.0 dB", "0.0 dB", "Muted"]);
    expect([formatClock(0), formatClock(3_723_999), formatClock(101 * 3_600_000)]).toEqual(["00:00:00", "01:02:03", "01:00:00"]);
    expect([formatLevel(-16.14), formatLevel(0), formatLevel(2)]).toEqual(["−16.1", "0.0", "2.0"]);
    expect(homeShortened("/home/dara/Movies/a.km.mp4")).toBe("~/Movies/a.km.mp4");
    expect(homeShortened("/Users/dara/a.km.mp4")).toBe("~/a.km.mp4");
    expect(homeShortened("/media/home/x.mp4")).toBe("/media/home/x.mp4");
    expect(demoPath("Khmer voice track", ["wav", "flac"])).toBe("/demo/khmer-voice-track.wav");
    expect(demoPath("Music and effects", ["wav"])).toBe("/demo/music-and-effects.wav");
  });

  it("sets the offset the field shows: a text that is not a plain number is 0, shown as 0", () => {
    const cases: [string, number, string][] = [
      ["", 0, "0"],
      ["abc", 0, "0"],
      ["1e4", 0, "0"],
      ["12abc", 0, "0"],
      ["-50", -50, "-50"],
      ["120", 120, "120"],
      ["12.6", 13, "13"],
      ["-0", 0, "0"],
      // On the way to a number: the sign or the point stays, the value is what is there so far.
      ["-", 0, "-"],
      ["12.", 12, "12."],
    ];
    for (const [text, offsetMs, shown] of cases) expect([text, typedOffset(text)]).toEqual([text, { offsetMs, shown }]);
  });
});
