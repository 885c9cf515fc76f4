import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { ClipRow, Draft, VoiceOption, VoiceView } from "../../src/lib/types";
import {
  applyFixOption,
  applySexGuess,
  clipBox,
  draftKey,
  engineNotice,
  fixOptions,
  formatClock,
  formatPitch,
  geminiCost,
  geminiSeconds,
  kiriHost,
  leastUsedVoice,
  needsRun,
  ppsAt,
  previewSegment,
  settleFilter,
  sharedVoiceGroups,
  sharedVoiceText,
  stateCounts,
  stepSelection,
  stripCase,
  tickLabel,
  tickStep,
  ticksIn,
  timelineWidth,
  updateLabel,
  updateStatus,
  visibleWindow,
  finishedStatus,
  freshStatus,
  voiceAllLabel,
  wavePath,
  zoomedOffset,
  inWindow,
  staleMessage,
  staleRedoLabel,
  cueStatusText,
  fitMeter,
} from "../../src/voice/voice_model";
import { job } from "../support/records";
import { pinLocale } from "../translate/locale";

pinLocale();

const defaultDraft: Draft = {
  cast: { S1: { voice: "km-KH-PisethNeural", pitch_st: 0, pace: 1 }, S2: { voice: "km-KH-SreymomNeural", pitch_st: -4, pace: 1 } },
  max_speed: 1.15,
  overrun: "flag",
  fixes: {},
  per_speaker: true,
  clips: false,
};

const azure: VoiceOption[] = [
  { id: "km-KH-PisethNeural", label: "Piseth · male", gender: "male", styles: [] },
  { id: "km-KH-SreymomNeural", label: "Sreymom · female", gender: "female", styles: [] },
];

export function cue(fields: Partial<ClipRow> & Pick<ClipRow, "n">): ClipRow {
  return {
    start_ms: 0,
    end_ms: 2000,
    speaker: 1,
    text: "សួស្តី",
    state: "ready",
    voice_ms: 1800,
    speed: 1,
    over_ms: 0,
    gap_ms: 0,
    max_speed: 1.15,
    rule: "flag",
    peaks: [10, 50],
    clip: `/c/${fields.n}.wav`,
    reason: null,
    chars: 6,
    ...fields,
  };
}

function voiceView(fields: Partial<VoiceView> = {}): VoiceView {
  return {
    srt: "/lib/Film A/film-a.km.srt",
    out: "/lib/Film A/film-a.km.wav",
    out_exists: true,
    draft: defaultDraft,
    speakers: {},
    tags: ["S1", "S2"],
    cues: [cue({ n: 1 }), cue({ n: 2, speaker: 2 })],
    changed: [],
    total_ms: 10_000,
    voices: azure,
    engine: "azure_tts_neural",
    pitch_st: [-12, 7],
    pace: [0.8, 1.25],
    ...fields,
  };
}

describe("draftKey", () => {
  it("writes the draft's fields sorted, unquoted and without spaces", () => {
    expect(draftKey({ ...defaultDraft, fixes: { "3": { take: 1, max_speed: 1.2 } } })).toBe(
      "{cast:{S1:{pace:1,pitch_st:0,voice:\"km-KH-PisethNeural\"},S2:{pace:1,pitch_st:-4,voice:\"km-KH-SreymomNeural\"}}," +
        "clips:false,fixes:{3:{max_speed:1.2,take:1}},max_speed:1.15,overrun:\"flag\",per_speaker:true}",
    );
  });

  it.each([
    ["fixes absent and fixes {}", { ...defaultDraft, fixes: undefined }, defaultDraft],
    ["the job's own keys beside the draft's", { ...defaultDraft, engine: { kind: "fixture" }, out: "/x.km.wav", duration_ms: 5, srt_hash: "ab" }, defaultDraft],
    [
      "32-bit fields widened to 64 bits",
      {
        ...defaultDraft,
        max_speed: 1.149999976158142,
        cast: { ...defaultDraft.cast, S1: { ...defaultDraft.cast.S1, pace: 0.949999988079071 } },
        fixes: { "2": { max_speed: 1.2000000476837158, take: 0 } },
      },
      { ...defaultDraft, cast: { ...defaultDraft.cast, S1: { ...defaultDraft.cast.S1, pace: 0.95 } }, fixes: { "2": { max_speed: 1.2, take: 0 } } },
    ],
  ])("gives equal keys for %s", (_, a, b) => {
    expect(draftKey(a)).toBe(draftKey(b));
  });

  it("tells a changed speed limit apart", () => {
    expect(draftKey({ ...defaultDraft, max_speed: 1.2 })).not.toBe(draftKey(defaultDraft));
  });
});

describe("the strip", () => {
  const doneJob = (settings: unknown) => job({ id: "voice-1", tool: "voice", state: "done", settings });

  it("reads Finished for a done job whose settings hold the widened default draft", () => {
    const settings = { ...defaultDraft, max_speed: 1.149999976158142, engine: { kind: "fixture" }, out: "/o.wav", duration_ms: 10_000, srt_hash: "00" };
    const view = voiceView();
    expect(needsRun(view, defaultDraft, doneJob(settings))).toBe(false);
    expect(stripCase(view, defaultDraft, doneJob(settings)).kind).toBe("finished");
    expect(stripCase(view, { ...defaultDraft, max_speed: 1.2 }, doneJob(settings)).kind).toBe("update");
  });

  it.each([
    ["failed", "failed"],
    ["paused", "paused"],
    ["queued", "running"],
    ["running", "running"],
  ] as const)("takes an active %s job first", (state, kind) => {
    expect(stripCase(voiceView(), defaultDraft, job({ id: "v", tool: "voice", state })).kind).toBe(kind);
  });

  it.each([
    ["no view", null, "none"],
    ["no track", voiceView({ out_exists: false }), "fresh"],
    ["a cue to voice", voiceView({ cues: [cue({ n: 1, state: "waiting", voice_ms: null, clip: null })] }), "update"],
    ["a changed cue", voiceView({ changed: [2] }), "update"],
    ["every cue voiced", voiceView(), "finished"],
  ] as const)("with %s", (_, view, kind) => {
    expect(stripCase(view, view === null ? null : defaultDraft, null).kind).toBe(kind);
  });

  it("writes its texts with counts and costs", () => {
    const quote = { cues: 3, chars: 90, engine: "Azure", estimate: { usd: 0.5, quantity: 0, rate: { engine: "", unit: "", usd: 15, listed_on: null }, under_dont_ask: false } };
    expect(updateStatus(3, quote)).toBe("3 to voice · ≈ $0.50");
    expect(updateStatus(0, quote)).toBe("Settings changed");
    expect(updateLabel(3)).toBe("Voice 3 cues");
    expect(updateLabel(1)).toBe("Voice 1 cue");
    expect(updateLabel(0)).toBe("Update the track");
    expect(voiceAllLabel(1)).toBe("Voice all 1 cues");
    expect(voiceAllLabel(1842)).toBe("Voice all 1,842 cues");
    expect(finishedStatus(1)).toBe("Finished · 1 cue voiced");
    expect(freshStatus(1842, null)).toBe("1,842 cues");
  });

  it("names the changed cues in the stale banner", () => {
    expect(staleMessage("a.km.srt", "3 Translate", 1)).toBe("a.km.srt changed in 3 Translate after these voices were made: 1 cue was changed.");
    expect(staleMessage("a.km.srt", null, 0)).toBe("a.km.srt changed after these voices were made: no cue's text, time or speaker changed.");
    expect([staleRedoLabel(0), staleRedoLabel(1), staleRedoLabel(4)]).toEqual(["Update the track", "Re-voice only that cue", "Re-voice only those 4 cues"]);
  });
});

describe("the engines", () => {
  it("names the Kiri host the engine sends to", () => {
    const header = readFileSync(new URL("../../../core/engines/kiri.hpp", import.meta.url), "utf8");
    const root = /kiri_root\s*=\s*"([^"]+)"/.exec(header)?.[1];
    expect(new URL(root!).host).toBe(kiriHost);
    expect(engineNotice("kiritts")).toContain(`(${kiriHost})`);
  });

  it.each([
    ["voxcpm", "VoxCPM2 demo Space"],
    ["voxcpm_local", "Nothing leaves this computer"],
    ["fixture", "Microsoft Azure Speech"],
    ["azure_tts_neural", "Microsoft Azure Speech"],
  ])("takes the sheet's notice for %s by the view's engine", (engine, text) => {
    expect(engineNotice(engine)).toContain(text);
  });
});

describe("the cast", () => {
  it("picks the voice of that gender that the fewest other tags use, the first of equals", () => {
    const kiri: VoiceOption[] = ["a", "b", "c"].map((id) => ({ id, label: id, gender: "male", styles: [] }));
    const cast = { S1: { voice: "a", pitch_st: 0, pace: 1 }, S2: { voice: "b", pitch_st: 0, pace: 1 }, S3: { voice: "a", pitch_st: 0, pace: 1 } };
    expect(leastUsedVoice(cast, kiri, "male", "S3")).toBe("c");
    // S1's own use of "a" does not count against it.
    expect(leastUsedVoice({ S1: cast.S1 }, kiri, "male", "S1")).toBe("a");
    expect(leastUsedVoice(cast, kiri, "female", "S2")).toBe("b");
  });

  it("applies a guess as one change: two males on Azure both get Piseth and share it", () => {
    const draft: Draft = { ...defaultDraft, cast: { ...defaultDraft.cast, S3: { voice: "km-KH-SreymomNeural", pitch_st: 4, pace: 1 } } };
    const next = applySexGuess(draft, azure, { S3: { gender: "male" }, S2: { gender: "male" } });
    expect(next.cast.S2.voice).toBe("km-KH-PisethNeural");
    expect(next.cast.S3.voice).toBe("km-KH-PisethNeural");
    expect(next.cast.S1).toBe(draft.cast.S1);
    const groups = sharedVoiceGroups(next.cast);
    expect(groups).toEqual([{ voice: "km-KH-PisethNeural", tags: ["S1", "S2", "S3"] }]);
    expect(sharedVoiceText(groups[0].tags, groups[0].voice, azure, true)).toBe("S1, S2 and S3 use the same voice (Piseth). Pitch is the only difference.");
  });

  it("keeps a tag the guess leaves out and one whose voice has the guessed gender", () => {
    expect(applySexGuess(defaultDraft, azure, { S1: { gender: "male" } })).toBe(defaultDraft);
    expect(applySexGuess(defaultDraft, azure, {})).toBe(defaultDraft);
  });

  it("orders shared voices by first use and puts all first", () => {
    const cast = {
      S10: { voice: "x", pitch_st: 0, pace: 1 },
      S2: { voice: "x", pitch_st: 0, pace: 1 },
      all: { voice: "x", pitch_st: 0, pace: 1 },
      S3: { voice: "y", pitch_st: 0, pace: 1 },
    };
    expect(sharedVoiceGroups(cast)).toEqual([{ voice: "x", tags: ["all", "S2", "S10"] }]);
    expect(sharedVoiceText(["all", "S2"], "x", azure, false)).toBe("All and S2 use the same voice (x). This engine has no pitch control, so only pace sets them apart.");
  });

  it("previews a tag's longest voiced line, at its speed", () => {
    const cues = [cue({ n: 1, voice_ms: 900 }), cue({ n: 2, voice_ms: 2400, speed: 1.2, start_ms: 5000 }), cue({ n: 3, voice_ms: 3000, clip: null })];
    expect(previewSegment(cues, "S1")).toEqual({ path: "/c/2.wav", at: 5000, from: 0, dur: 2000 });
    expect(previewSegment(cues, "all")).toBeNull();
  });

  it("writes pitches with a true minus sign", () => {
    expect([formatPitch(3), formatPitch(-4), formatPitch(0)]).toEqual(["+3 st", "\u22124 st", "0 st"]);
  });

  it("gives the Gemini sheet's seconds and small costs", () => {
    const estimate = { usd: 0.004, quantity: 0.0125, rate: { engine: "gemini_listen", unit: "audio_hour", usd: 0.1, listed_on: "x" }, under_dont_ask: false };
    expect(geminiSeconds(estimate)).toBe(45);
    expect(geminiCost(estimate)).toBe("under $0.01");
    expect(geminiCost({ ...estimate, usd: 0.25 })).toBe("≈ $0.25");
  });
});

describe("fixOptions", () => {
  const long = (voice_ms: number, fields: Partial<ClipRow> = {}) =>
    cue({ n: 7, state: "too_long", voice_ms, speed: 1.15, over_ms: Math.round(voice_ms / 1.15) - 2000, ...fields });
  const labels = (row: ClipRow) => fixOptions(row).map((o) => [o.id, o.label, o.disabled]);

  it.each([
    [2700, "Speed this line up (it would need 1.35×, over the 1.30× limit)", true, 1.35],
    [2500, "Speed this line up to 1.25×", false, 1.25],
    // The back end lays 2.2 s in 2.0 s at 1.10×, and the offer is what it applies.
    [2200, "Speed this line up to 1.10×", false, 1.1],
  ])("offers the speed for %i ms in a 2 s cue", (voice, label, disabled, speed) => {
    const option = fixOptions(long(voice)).find((o) => o.id === "speed")!;
    expect([option.label, option.disabled, option.speed]).toEqual([label, disabled, speed]);
  });

  it.each([
    ["no gap", { gap_ms: 0 }, null],
    ["the rule already gap", { gap_ms: 5000, rule: "gap" as const }, null],
    ["room in the gap", { gap_ms: 500, over_ms: 300 }, ["gap", "Let it run 0.3 s into the next gap", false]],
    ["too little room", { gap_ms: 200, over_ms: 300 }, ["gap", "Let it run into the next gap (only 0.2 s free)", true]],
  ])("with %s", (_, fields, gap) => {
    const got = labels(long(2500, fields));
    expect(got[0]).toEqual(["shorter", "Use a shorter translation", false]);
    expect(got[got.length - 1]).toEqual(["regenerate", "Regenerate the same text", false]);
    expect(got.find((o) => o[0] === "gap") ?? null).toEqual(gap);
  });

  it("sets one fix at a time, merging into the cue's entry", () => {
    const [, speed, gap, regenerate] = fixOptions(long(2500, { gap_ms: 900, over_ms: 300 }));
    let draft = applyFixOption(defaultDraft, 7, speed);
    expect(draft.fixes).toEqual({ "7": { max_speed: 1.25 } });
    draft = applyFixOption(draft, 7, gap);
    draft = applyFixOption(draft, 7, regenerate);
    draft = applyFixOption(draft, 7, regenerate);
    expect(draft.fixes).toEqual({ "7": { max_speed: 1.25, rule: "gap", take: 2 } });
  });
});

describe("cue texts", () => {
  it.each([
    [cue({ n: 1 }), false, "Ready"],
    [cue({ n: 1, speed: 1.12 }), false, "Ready · sped up 1.12×"],
    [cue({ n: 1, state: "too_long", over_ms: 450 }), false, "Too long by 0.5 s"],
    [cue({ n: 1, state: "cut", over_ms: 300 }), false, "Cut 0.3 s short at the cue end"],
    [cue({ n: 1, state: "failed" }), false, "Failed: no reason given"],
    [cue({ n: 1, state: "waiting" }), true, "Waiting: the text changed"],
    [cue({ n: 1, state: "waiting" }), false, "Waiting its turn"],
  ])("%#: %s", (row, changed, text) => {
    expect(cueStatusText(row, changed)).toBe(text);
  });

  it("measures a sped-up clip against its cue", () => {
    const meter = fitMeter(cue({ n: 1, state: "too_long", voice_ms: 2760, speed: 1.15, over_ms: 400 }));
    expect(meter).toMatchObject({ slot: 2000, fitted: 2400, scale: 2400, verdict: "0.4 s too long", long: true });
    expect(meter.foot).toBe("cue 2.0 s · voice 2.8 s → 2.4 s at 1.15×");
    expect(fitMeter(cue({ n: 1, state: "waiting", voice_ms: null })).verdict).toBe("No voice yet");
  });
});

describe("the timeline's geometry", () => {
  it.each([
    [1, 2, 60],
    [6, 32.8, 5],
    [10, 307.9, 1],
  ])("at zoom %d draws %d px a second with ticks every %d s", (zoom, pps, step) => {
    expect(ppsAt(zoom)).toBeCloseTo(pps, 1);
    expect(tickStep(ppsAt(zoom))).toBe(step);
  });

  it("lays a 90-minute film 10,800 px wide at zoom 1 with hour labels from one hour", () => {
    expect(timelineWidth(5_400_000, ppsAt(1))).toBe(10_800);
    const ticks = ticksIn({ start: 3_500_000, end: 3_700_000 }, 60, 5_400_000);
    expect(ticks.map(tickLabel)).toEqual(["58:00", "59:00", "1:00:00", "1:01:00"]);
    expect(tickStep(0.001)).toBe(3600);
  });

  it("draws a 0.1 s cue 6 px wide, without text or waveform", () => {
    const box = clipBox(cue({ n: 1, start_ms: 1000, end_ms: 1100 }), ppsAt(6));
    expect(box).toMatchObject({ width: 6, showText: false, showWave: false });
    expect(clipBox(cue({ n: 1, start_ms: 0, end_ms: 500 }), ppsAt(6))).toMatchObject({ showText: false, showWave: true });
    expect(clipBox(cue({ n: 1, state: "failed" }), ppsAt(6)).showWave).toBe(false);
    expect(clipBox(cue({ n: 1, state: "too_long", over_ms: 1000 }), 10).over).toBe(10);
  });

  it("keeps the playhead's screen column across a zoom change", () => {
    const position = 40_000;
    const oldPps = ppsAt(6);
    const oldOffset = 1000;
    const column = (position / 1000) * oldPps - oldOffset;
    const offset = zoomedOffset(position, oldPps, ppsAt(10), oldOffset);
    expect((position / 1000) * ppsAt(10) - offset).toBeCloseTo(column, 6);
  });

  it("draws the cues of three viewports around the scroll offset", () => {
    const w = visibleWindow(1000, 500, 10);
    expect(w).toEqual({ start: 50_000, end: 200_000 });
    expect(visibleWindow(0, 500, 10).start).toBe(0);
    expect(inWindow(cue({ n: 1, start_ms: 48_000, end_ms: 49_000, over_ms: 1000 }), w)).toBe(true);
    expect(inWindow(cue({ n: 1, start_ms: 48_000, end_ms: 49_000 }), w)).toBe(false);
    expect(inWindow(cue({ n: 1, start_ms: 200_001, end_ms: 201_000 }), w)).toBe(false);
  });

  it("draws a bar per peak", () => {
    expect(wavePath([0, 50])).toBe("M0.5 12V10.5M1.5 12V6");
  });

  it("writes the clock with cut tenths", () => {
    expect(formatClock(3_723_999)).toBe("01:02:03.9");
    expect(formatClock(0)).toBe("00:00:00.0");
  });
});

describe("the list", () => {
  const list = [cue({ n: 1 }), cue({ n: 4 }), cue({ n: 9 })];

  it("steps the selection without passing either end", () => {
    expect(stepSelection(list, null, 1)).toBe(1);
    expect(stepSelection(list, 1, -1)).toBe(1);
    expect(stepSelection(list, 4, 1)).toBe(9);
    expect(stepSelection(list, 9, 1)).toBe(9);
  });

  it("returns to All once the filter's cues are gone", () => {
    expect(settleFilter("failed", stateCounts(list))).toBe("all");
    expect(settleFilter("failed", stateCounts([cue({ n: 1, state: "failed" })]))).toBe("failed");
  });
});
