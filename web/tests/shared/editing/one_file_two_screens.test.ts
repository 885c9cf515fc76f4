import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Draft, Edit, TranslationDoc } from "../../../src/lib/types";
import type { SaveState } from "../../../src/shared/editing/autosave";
import type { VoiceDoc } from "../../../src/voice/voice_autosave";
import { pushHistory, startHistory, undoHistory, type EditHistory } from "../../../src/shared/editing/edit_history";
import { applyTexts } from "../../../src/translate/editor_model";
import { setText } from "../../../src/voice/voice_model";
import { doc, line } from "../../translate/records";

// What waits to be written lives with the page: each test starts with a page of its own.
type Layer = typeof import("../../../src/shared/editing/autosave");
let layer: Layer;
let createTranslationAutosave: typeof import("../../../src/translate/translation_editor").createTranslationAutosave;
let createVoiceAutosave: typeof import("../../../src/voice/voice_autosave").createVoiceAutosave;
let translateApi: typeof import("../../../src/translate/translate_api").translateApi;
let appStore: typeof import("../../../src/lib/app_store").appStore;
let shownError: typeof import("../../../src/lib/app_store").shownError;
beforeEach(async () => {
  vi.resetModules();
  layer = await import("../../../src/shared/editing/autosave");
  ({ createTranslationAutosave } = await import("../../../src/translate/translation_editor"));
  ({ createVoiceAutosave } = await import("../../../src/voice/voice_autosave"));
  ({ translateApi } = await import("../../../src/translate/translate_api"));
  ({ appStore, shownError } = await import("../../../src/lib/app_store"));
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const refused = "Operation not permitted (os error 1)";
const draft: Draft = { cast: { S1: { voice: "a", pitch_st: 0, pace: 1 } }, max_speed: 1.15, overrun: "flag", fixes: {}, per_speaker: true, clips: false };
const khmer = ["ក", "ខ", "គ", "ឃ", "ង"];

/**
 * The disk of films whose Khmer cue files both screens write: Translate through its save of edits,
 * Voice through its save of texts. Writes go through at once unless the disk refuses them or a
 * film's writes are held (a folder that stopped answering).
 */
function disk() {
  const files = new Map<string, Record<string, string>>();
  const held = new Map<string, (() => void)[]>();
  const state = { refusing: false, holding: new Set<string>() };
  const fileOf = (dir: string) => `${dir}/f.km.srt`;
  const folderOf = (path: string) => path.slice(0, path.lastIndexOf("/"));
  for (const dir of ["/lib/A", "/lib/B"]) files.set(fileOf(dir), Object.fromEntries(khmer.map((text, i) => [String(i + 1), text])));

  const write = async (dir: string, texts: Record<string, string>) => {
    if (state.holding.has(dir)) await new Promise<void>((resolve) => held.set(dir, [...(held.get(dir) ?? []), resolve]));
    if (state.refusing) throw refused;
    Object.assign(files.get(fileOf(dir)) ?? {}, texts);
  };
  vi.spyOn(translateApi, "save").mockImplementation(async (path: string, edits: Edit[]) => {
    await write(folderOf(path), Object.fromEntries(edits.map((edit) => [String(edit.n), edit.text])));
    return null;
  });

  /** Translate's editor on a film: opens what the file holds now. */
  const translate = (dir: string) => {
    const states: SaveState[] = [];
    const saver = createTranslationAutosave((s) => states.push(s));
    const file = files.get(fileOf(dir)) ?? {};
    const opened = saver.opened(fileOf(dir), doc(Object.entries(file).map(([n, text]) => line(Number(n), { text }))), dir);
    let history: EditHistory<TranslationDoc> = startHistory(opened);
    const edit = (n: number, text: string) => {
      history = pushHistory(history, applyTexts(history.present, new Map([[n, text]])));
      saver.changed(history.present);
    };
    const undo = () => {
      history = undoHistory(history);
      saver.changed(history.present);
    };
    const shows = () => Object.fromEntries(history.present.lines.map((l) => [String(l.n), l.text]));
    return { saver, states, edit, undo, shows };
  };
  /** Voice's screen on a film: opens what the file holds now. */
  const voice = (dir: string) => {
    const states: SaveState[] = [];
    const saver = createVoiceAutosave(
      {
        send: async (forDir, _draft, texts) => (await write(forDir, texts), null),
        onView: () => undefined,
        onTextsWritten: () => undefined,
        onState: (s) => states.push(s),
      },
      String,
    );
    let present: VoiceDoc = saver.opened(dir, fileOf(dir), { draft, texts: { ...(files.get(fileOf(dir)) ?? {}) } });
    const edit = (n: number, text: string) => {
      present = { ...present, texts: setText(present.texts, n, text) };
      saver.changed(present);
    };
    return { saver, states, edit, shows: () => present.texts };
  };
  const release = (dir: string) => {
    state.holding.delete(dir);
    for (const go of held.get(dir) ?? []) go();
    held.delete(dir);
  };
  return { file: (dir: string) => files.get(fileOf(dir)), state, translate, voice, release };
}

describe("one Khmer cue file edited on Translate and on Voice", () => {
  it.each([
    ["Voice, then Translate", "voice", "translate"],
    ["Translate, then Voice", "translate", "voice"],
  ] as const)(
    "%s at once, the second opened before the first one's write lands: both edits shown, on disk after the close, and nothing older written over them",
    async (_name, first, second) => {
      const d = disk();
      d.state.holding.add("/lib/A");
      const one = d[first]("/lib/A");
      one.edit(2, "ខ edited first");
      // The screen is left: its flush starts the write, which the disk holds.
      void one.saver.flush();
      // The other screen reads the file before that write lands.
      const two = d[second]("/lib/A");
      expect(two.shows()["2"]).toBe("ខ edited first");
      two.edit(4, "ឃ edited second");
      d.release("/lib/A");
      expect(await layer.flushWaiting()).toEqual([true]);
      expect(d.file("/lib/A")).toMatchObject({ "2": "ខ edited first", "4": "ឃ edited second" });
      // The close found nothing left to write.
      expect(await layer.flushWaiting()).toEqual([]);
    },
  );

  it.each([
    ["Translate fails, then Voice", "translate", "voice"],
    ["Voice fails, then Translate", "voice", "translate"],
  ] as const)("%s: the failed edit shows on the other screen, and the close leaves both edits on disk", async (_name, failing, later) => {
    const d = disk();
    d.state.refusing = true;
    const one = d[failing]("/lib/A");
    one.edit(3, "គ not saved");
    await vi.advanceTimersByTimeAsync(600);
    expect(one.states.at(-1)).toBe("failed");
    expect(await one.saver.flush()).toBe(false);
    const two = d[later]("/lib/A");
    expect(two.shows()["3"]).toBe("គ not saved");
    expect(two.states.at(-1)).toBe("failed");
    d.state.refusing = false;
    two.edit(5, "ង saved");
    await vi.advanceTimersByTimeAsync(600);
    expect(two.states.at(-1)).toBe("saved");
    expect(d.file("/lib/A")).toMatchObject({ "3": "គ not saved", "5": "ង saved" });
    // The close writes nothing older over the later edit, and says all is on disk.
    expect((await layer.flushWaiting()).every(Boolean)).toBe(true);
    expect(d.file("/lib/A")).toMatchObject({ "3": "គ not saved", "5": "ង saved" });
  });

  it("a read of a film waits for that film's write under way, and answers with it", async () => {
    const d = disk();
    d.state.holding.add("/lib/A");
    const one = d.voice("/lib/A");
    one.edit(2, "ខ typed");
    void one.saver.flush();
    let read: Record<string, string> | null = null;
    void layer.filmWritten("/lib/A").then(() => (read = { ...d.file("/lib/A") }));
    await vi.advanceTimersByTimeAsync(0);
    expect(read).toBeNull();
    d.release("/lib/A");
    await vi.advanceTimersByTimeAsync(0);
    expect(read).toMatchObject({ "2": "ខ typed" });
  });

  it("a write of one film that never answers keeps the other film's read from nothing", async () => {
    const d = disk();
    d.state.holding.add("/lib/A");
    const a = d.voice("/lib/A");
    a.edit(1, "ក of A");
    void a.saver.flush();
    const b = d.voice("/lib/B");
    b.edit(1, "ក of B");
    void b.saver.flush();
    let bRead = false;
    void layer.filmWritten("/lib/B").then(() => (bRead = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(bRead).toBe(true);
    expect(d.file("/lib/B")).toMatchObject({ "1": "ក of B" });
    let aRead = false;
    void layer.filmWritten("/lib/A").then(() => (aRead = true));
    await vi.advanceTimersByTimeAsync(5000);
    expect(aRead).toBe(false);
  });
});

describe("one screen on two films", () => {
  it("the write of the film left that never answers keeps nothing of the film shown waiting: its flush answers once its own write lands", async () => {
    const d = disk();
    d.state.holding.add("/lib/A");
    const screen = d.voice("/lib/A");
    screen.edit(1, "ក of A");
    void screen.saver.flush();
    // The same screen, on the other film.
    const opened = screen.saver.opened("/lib/B", "/lib/B/f.km.srt", { draft, texts: { ...d.file("/lib/B") } });
    screen.saver.changed({ ...opened, texts: setText(opened.texts, 1, "ក of B") });
    let answer: boolean | null = null;
    void screen.saver.flush().then((onDisk) => (answer = onDisk));
    await vi.advanceTimersByTimeAsync(0);
    expect(answer).toBe(true);
    expect(d.file("/lib/B")).toMatchObject({ "1": "ក of B" });
    expect(d.file("/lib/A")).toMatchObject({ "1": "ក" });
  });
});

describe("the banner over one film's files", () => {
  const failure = `Could not save the translation. ${refused}`;

  it("leaves once an undo goes back to the text on disk", async () => {
    const d = disk();
    appStore.selectFilm("/lib/A");
    d.state.refusing = true;
    const t = d.translate("/lib/A");
    t.edit(2, "ខ not saved");
    await vi.advanceTimersByTimeAsync(600);
    expect(shownError(appStore.get())).toBe(failure);
    t.undo();
    expect(t.states.at(-1)).toBe("saved");
    expect(shownError(appStore.get())).toBeNull();
    expect(await layer.flushWaiting()).toEqual([]);
  });

  it("stays while the translation is not on disk though the glossary of the film lands", async () => {
    const d = disk();
    appStore.selectFilm("/lib/A");
    let glossaryRefused = true;
    const glossary = layer.createAutosave<Record<string, string>>("glossary", {
      save: async () => {
        if (glossaryRefused) throw refused;
      },
      onState: () => undefined,
      failure: (reason) => `Could not save the glossary. ${String(reason)}`,
    });
    glossary.opened("/lib/A", {}, "/lib/A");
    d.state.refusing = true;
    const t = d.translate("/lib/A");
    t.edit(2, "ខ not saved");
    glossary.changed({ hello: "សួស្តី" });
    await vi.advanceTimersByTimeAsync(600);
    expect(shownError(appStore.get())).not.toBeNull();
    glossaryRefused = false;
    expect(await glossary.flush()).toBe(true);
    expect(shownError(appStore.get())).toBe(failure);
    d.state.refusing = false;
    expect(await layer.flushWaiting()).toEqual([true]);
    expect(shownError(appStore.get())).toBeNull();
  });
});
