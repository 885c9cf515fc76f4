import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  changeMix,
  defaultCombineDraft,
  draftToSettings,
  dropStoredDraft,
  levelAt,
  levelBars,
  loadStoredDraft,
  meterSegments,
  musicSource,
  redoMix,
  settingsToDraft,
  startMixHistory,
  storeDraft,
  undoMix,
  withChannel,
  withMusicSource,
  type CombineDraft,
} from "../../src/combine/mix_model";

const paths = { video: "/f/film.mkv", voice: "/f/film.km.wav", subs: "/f/film.km.srt", out: "/f/film.km.mp4" };
const draft = (patch: Partial<CombineDraft> = {}): CombineDraft => ({ ...defaultCombineDraft, ...patch });

describe("the music source", () => {
  it("mutes the original sound for every source but the original, keeping its gain", () => {
    const loud = withChannel(draft(), "original", { db: -9 });
    const cases = [
      { source: "file", path: "/m.wav", music: "/m.wav", split: false, mute: true },
      { source: "split", path: undefined, music: null, split: true, mute: true },
      { source: "none", path: undefined, music: null, split: false, mute: true },
      { source: "original", path: undefined, music: null, split: false, mute: false },
    ] as const;
    for (const c of cases) {
      const next = withMusicSource(withMusicSource(loud, "file", "/old.wav"), c.source, c.path);
      expect({ music: next.music, split: next.splitMusic, original: next.mix.original }).toEqual({
        music: c.music,
        split: c.split,
        original: { db: -9, mute: c.mute },
      });
      expect(musicSource(next)).toBe(c.source);
    }
  });

  it("reads a music file before a split, and a split before the original channel", () => {
    expect(musicSource(draft({ music: "/m.wav", splitMusic: true }))).toBe("file");
    expect(musicSource(draft({ splitMusic: true, mix: { ...defaultCombineDraft.mix, original: { db: -18, mute: false } } }))).toBe("split");
    expect(musicSource(draft())).toBe("none");
  });
});

describe("draftToSettings", () => {
  it("follows its rules for the voice, the music split, the picture and the subtitles", () => {
    const cases: { name: string; draft: CombineDraft; subs?: string | null; expect: Record<string, unknown> }[] = [
      { name: "defaults", draft: draft(), expect: { voice: paths.voice, split_music: false, picture: "copy", subs: { track: paths.subs } } },
      { name: "a chosen voice", draft: draft({ voice: "/mine.wav" }), expect: { voice: "/mine.wav" } },
      { name: "burned", draft: draft({ subsMode: "burn" }), expect: { picture: "reencode", subs: { burn: paths.subs } } },
      { name: "no subtitles file", draft: draft({ subsMode: "burn" }), subs: null, expect: { subs: "none", picture: "reencode" } },
      { name: "left out", draft: draft({ subsMode: "none" }), expect: { subs: "none" } },
      { name: "split without a file", draft: draft({ splitMusic: true }), expect: { split_music: true, music: null } },
      { name: "split with a file", draft: draft({ splitMusic: true, music: "/m.wav" }), expect: { split_music: false, music: "/m.wav" } },
    ];
    for (const c of cases) {
      const settings = draftToSettings(c.draft, { ...paths, subs: c.subs === undefined ? paths.subs : c.subs }, null);
      expect(settings, c.name).toMatchObject(c.expect);
    }
  });

  it("writes the keys in the back end's order, with the sample's start", () => {
    const settings = draftToSettings(draft({ offsetMs: -120, lufs: -23 }), paths, 600);
    expect(Object.keys(settings)).toEqual(["video", "voice", "music", "split_music", "mix", "lufs", "offset_ms", "picture", "tracks", "subs", "sample_from", "out"]);
    expect(Object.keys(settings.mix)).toEqual(["voice", "music", "original", "duck"]);
    expect(settings).toMatchObject({ lufs: -23, offset_ms: -120, sample_from: 600, out: paths.out });
  });

  it("comes back as the same draft, with the film's own voice as none", () => {
    const drafts = [
      draft(),
      draft({ voice: "/mine.wav", music: "/m.wav", offsetMs: 80, lufs: -14, tracks: "khmer_only", subsMode: "none" }),
      draft({ subsMode: "burn", picture: "reencode", splitMusic: true }),
    ];
    for (const d of drafts) expect(settingsToDraft(draftToSettings(d, paths, null), paths.voice)).toEqual(d);
  });
});

describe("stored drafts", () => {
  const items = new Map<string, string>();
  beforeEach(() => {
    items.clear();
    (globalThis as { localStorage?: unknown }).localStorage = {
      getItem: (key: string) => items.get(key) ?? null,
      setItem: (key: string, value: string) => void items.set(key, value),
      removeItem: (key: string) => void items.delete(key),
    };
  });
  afterEach(() => {
    delete (globalThis as { localStorage?: unknown }).localStorage;
  });

  it("keeps a draft per film folder and reads it back", () => {
    const d = draft({ offsetMs: 40, music: "/m.wav" });
    storeDraft("/films/A", d);
    expect([...items.keys()]).toEqual(["combine:/films/A"]);
    expect(loadStoredDraft("/films/A")).toEqual({ state: "read", value: d });
    expect(loadStoredDraft("/films/B")).toEqual({ state: "none" });
  });

  it("gives a missing field its default, takes a stored mix whole, and skips keys it does not know", () => {
    const mix = { voice: { db: 3, mute: false }, music: { db: -2, mute: true }, original: { db: -30, mute: false }, duck: false };
    items.set("combine:/a", JSON.stringify({ offsetMs: 200, mix, loudness: "old key" }));
    expect(loadStoredDraft("/a")).toEqual({ state: "read", value: draft({ offsetMs: 200, mix }) });
    // Reading changes nothing in the storage: the screen that drops a draft removes it.
    items.set("combine:/b", "{not json");
    expect(loadStoredDraft("/b")).toEqual({ state: "dropped" });
    expect(items.has("combine:/b")).toBe(true);
  });

  // A draft of the wrong shape (an older page, a damaged store) is dropped whole: the screen
  // never opens with a field it cannot draw.
  const channel = { db: 0, mute: false };
  const wholeMix = { voice: channel, music: channel, original: channel, duck: true };
  it.each<[string, string]>([
    ["text that is not JSON", "{not json"],
    ["JSON that is not an object", "[1,2]"],
    ["null", "null"],
    ["a mix without its channels", JSON.stringify({ mix: { voice: { db: 0, mute: false } } })],
    ["a mix without its ducking", JSON.stringify({ mix: { voice: channel, music: channel, original: channel } })],
    ["a channel's gain as text", JSON.stringify({ mix: { ...wholeMix, music: { db: "-6", mute: false } } })],
    ["a channel's gain that is not a number", JSON.stringify({ mix: { ...wholeMix, voice: { db: null, mute: false } } })],
    ["a mix that is a list", JSON.stringify({ mix: [] })],
    ["an offset as text", JSON.stringify({ offsetMs: "80" })],
    ["a loudness of null", JSON.stringify({ lufs: null })],
    ["a picture it does not know", JSON.stringify({ picture: "gif" })],
    ["tracks it does not know", JSON.stringify({ tracks: "all" })],
    ["a subtitle mode it does not know", JSON.stringify({ subsMode: "soft" })],
    ["a voice track that is a number", JSON.stringify({ voice: 3 })],
    ["a split choice as text", JSON.stringify({ splitMusic: "yes" })],
  ])("drops %s", (_name, text) => {
    items.set("combine:/c", text);
    expect(loadStoredDraft("/c")).toEqual({ state: "dropped" });
  });

  it.each<[string, Partial<CombineDraft>]>([
    ["no voice track chosen", { voice: null }],
    ["no music file", { music: null, splitMusic: true }],
    ["every field set", { voice: "/v.wav", music: "/m.wav", offsetMs: -120, lufs: -23, picture: "reencode", tracks: "khmer_only", subsMode: "burn" }],
  ])("reads a draft with %s", (_name, fields) => {
    items.set("combine:/d", JSON.stringify(fields));
    expect(loadStoredDraft("/d")).toEqual({ state: "read", value: draft(fields) });
  });

  it("leaves a storage that refuses alone", () => {
    (globalThis as { localStorage?: unknown }).localStorage = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("full");
      },
    };
    expect(() => storeDraft("/a", draft())).not.toThrow();
    expect(loadStoredDraft("/a")).toEqual({ state: "none" });
    expect(() => dropStoredDraft("/a")).not.toThrow();
  });

  it("drops a film's stored draft when asked", () => {
    items.set("combine:/e", "{not json");
    dropStoredDraft("/e");
    expect(items.has("combine:/e")).toBe(false);
  });
});

describe("MixHistory", () => {
  const gain = (db: number) => withChannel(draft(), "voice", { db });

  it("makes one step of a drag, and one of each key press", () => {
    let h = startMixHistory(draft());
    for (const db of [0.5, 1, 1.5, 2]) h = changeMix(h, gain(db), "voice-100");
    expect(h.past).toHaveLength(1);
    expect(h.present.mix.voice.db).toBe(2);
    h = changeMix(h, gain(2.5), "voice-200");
    h = changeMix(h, gain(3), "voice-300");
    expect(h.past.map((d) => d.mix.voice.db)).toEqual([0, 2, 2.5]);
  });

  it("makes one step of typed offsets, and of each click apart", () => {
    let h = startMixHistory(draft());
    for (const offsetMs of [1, 12, 120]) h = changeMix(h, draft({ offsetMs }), "offset-typed");
    h = changeMix(h, draft({ offsetMs: 160 }));
    h = changeMix(h, draft({ offsetMs: 200 }));
    expect(h.past.map((d) => d.offsetMs)).toEqual([0, 120, 160]);
  });

  it("adds no step for a change that leaves the draft as it was", () => {
    const h = startMixHistory(draft());
    expect(changeMix(h, { ...draft(), mix: { ...draft().mix } })).toBe(h);
  });

  it("undoes and redoes, a new change empties the redo list, and the ends do nothing", () => {
    let h = startMixHistory(draft());
    expect(undoMix(h)).toBe(h);
    h = changeMix(h, gain(1), "voice-1");
    h = changeMix(h, gain(2), "voice-2");
    h = undoMix(h);
    expect(h.present.mix.voice.db).toBe(1);
    expect(h.lastKey).toBeNull();
    // After an undo the same gesture key starts a step of its own.
    h = changeMix(h, gain(4), "voice-1");
    expect(h.past).toHaveLength(2);
    expect(h.future).toEqual([]);
    expect(redoMix(h)).toBe(h);
    h = undoMix(undoMix(h));
    expect(h.present.mix.voice.db).toBe(0);
    h = redoMix(h);
    expect(h.present.mix.voice.db).toBe(1);
  });
});

describe("levels", () => {
  it("lights meter segments from the level and the gain", () => {
    const cases: [number | null, number, boolean, number][] = [
      [-48, 0, false, 0],
      [0, 0, false, 22],
      [-60, 6, false, 0],
      [-24, 0, false, 11],
      [-6, 6, false, 22],
      [-12, 0, true, 0],
      [null, 0, false, 0],
    ];
    for (const [level, g, off, lit] of cases) expect(meterSegments(level, g, off), `${level} ${g} ${off}`).toBe(lit);
  });

  it("reads the level at a time, with silence outside the file before and after", () => {
    const levels = { step_ms: 100, db: [-10, -20, -30] };
    expect([0, 99, 100, 250, 300, -1, -500].map((t) => levelAt(levels, t))).toEqual([-10, -10, -20, -30, -60, -60, -60]);
    expect(levelAt({ step_ms: 100, db: [] }, 0)).toBeNull();
    expect(levelAt(null, 0)).toBeNull();
  });

  it("reduces levels to bars of their loudest entries, repeating entries over more bars than there are", () => {
    expect(levelBars({ step_ms: 100, db: [-60, -30, -45, -15, -6, -60] }, 3)).toEqual([0.5, 0.75, 0.9]);
    expect(levelBars({ step_ms: 100, db: [-30, 0] }, 4)).toEqual([0.5, 0.5, 1, 1]);
    expect(levelBars({ step_ms: 100, db: [] }, 160)).toEqual([]);
    expect(levelBars({ step_ms: 100, db: Array.from({ length: 1000 }, () => -12) }, 160)).toHaveLength(160);
  });
});
