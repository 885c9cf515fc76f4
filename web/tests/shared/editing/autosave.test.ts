import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pushHistory, startHistory, undoHistory } from "../../../src/shared/editing/edit_history";
import type { SaveState } from "../../../src/shared/editing/autosave";
import { mergeSpeakers, setLineSpeaker, setLineText, splitLine } from "../../../src/transcribe/review_model";
import { cue, transcript } from "../../support/records";

// The documents waiting to be written live with the page: each test starts with a page of its own.
let createAutosave: typeof import("../../../src/shared/editing/autosave").createAutosave;
let flushWaiting: typeof import("../../../src/shared/editing/autosave").flushWaiting;
let setWaiting: typeof import("../../../src/shared/editing/autosave").setWaiting;
let readMark: typeof import("../../../src/shared/editing/autosave").readMark;
let appStore: typeof import("../../../src/lib/app_store").appStore;
let shownError: typeof import("../../../src/lib/app_store").shownError;
beforeEach(async () => {
  vi.resetModules();
  ({ createAutosave, flushWaiting, setWaiting, readMark } = await import("../../../src/shared/editing/autosave"));
  ({ appStore, shownError } = await import("../../../src/lib/app_store"));
});

/** The folder of a document, which stands for its film. */
const filmOf = (path: string) => path.slice(0, path.lastIndexOf("/"));

function rig(fail: string | null = null) {
  const saves: { path: string; value: unknown }[] = [];
  const states: SaveState[] = [];
  const errors: unknown[] = [];
  let failWith = fail;
  const saver = createAutosave<unknown>("transcript", {
    save: async (path, value) => {
      if (failWith !== null) throw failWith;
      saves.push({ path, value });
    },
    onState: (s) => states.push(s),
    failure: (e) => (errors.push(e), `Could not save the transcript. ${String(e)}`),
  });
  return { saver, saves, states, errors, succeed: () => (failWith = null) };
}

/** A saver whose every write waits for `release()`; after `failNext()` a release fails the write. */
function heldRig() {
  const saves: unknown[] = [];
  const states: SaveState[] = [];
  let release: () => void = () => undefined;
  let failing = false;
  const saver = createAutosave<unknown>("transcript", {
    save: (_path, value) =>
      new Promise<void>((resolve, reject) => {
        // Each release ends the one write held; with none held it does nothing.
        release = () => {
          release = () => undefined;
          if (failing) reject("disk full");
          else (saves.push(value), resolve());
        };
      }),
    onState: (s) => states.push(s),
    failure: (e) => `Could not save the transcript. ${String(e)}`,
  });
  return { saver, saves, states, release: () => release(), failNext: () => (failing = true) };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("autosave", () => {
  it("writes once, 500 ms after the last change, and nothing on opening", async () => {
    const { saver, saves, states } = rig();
    const a = transcript([cue(1), cue(2)]);
    saver.opened("/f/a.srt", a, "/f");
    await vi.advanceTimersByTimeAsync(2000);
    expect(saves).toEqual([]);
    const b = setLineSpeaker(a, 1, 2);
    const c = setLineSpeaker(b, 2, 2);
    saver.changed(b);
    await vi.advanceTimersByTimeAsync(499);
    saver.changed(c);
    await vi.advanceTimersByTimeAsync(499);
    expect(saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toEqual([{ path: "/f/a.srt", value: c }]);
    expect(states).toEqual(["saving", "saving", "saved"]);
  });

  it.each([
    ["a split that cannot be made", (t: ReturnType<typeof transcript>) => splitLine(t, 1), 0],
    ["a merge of a speaker into itself", (t: ReturnType<typeof transcript>) => mergeSpeakers(t, 1, 1), 0],
    ["the speaker a cue already has", (t: ReturnType<typeof transcript>) => setLineSpeaker(t, 1, 1), 1],
  ])("%s makes %s history steps and saves", async (_name, edit, want) => {
    const { saver, saves } = rig();
    const t = transcript([cue(1, { text: "word" })]);
    saver.opened("/f/a.srt", t, "/f");
    const history = pushHistory(startHistory(t), edit(t));
    saver.changed(history.present);
    await vi.advanceTimersByTimeAsync(500);
    expect(history.past).toHaveLength(want);
    expect(saves).toHaveLength(want);
  });

  it("writes again after an undo back to the opened state once a later one was saved", async () => {
    const { saver, saves } = rig();
    const a = transcript([cue(1)]);
    saver.opened("/f/a.srt", a, "/f");
    let h = pushHistory(startHistory(a), setLineSpeaker(a, 1, 2));
    saver.changed(h.present);
    await vi.advanceTimersByTimeAsync(500);
    h = undoHistory(h);
    saver.changed(h.present);
    await vi.advanceTimersByTimeAsync(500);
    expect(saves.map((s) => s.value)).toEqual([h.future[0], a]);
  });

  it("an undo back to what is on disk within the wait writes nothing", async () => {
    const { saver, saves, states } = rig();
    const a = transcript([cue(1)]);
    saver.opened("/f/a.srt", a, "/f");
    saver.changed(setLineSpeaker(a, 1, 2));
    saver.changed(a);
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves).toEqual([]);
    expect(states).toEqual(["saving", "saved"]);
  });

  it("reports a failed save, and the next change sends the whole present", async () => {
    const { saver, saves, states, errors, succeed } = rig("disk full");
    const a = transcript([cue(1), cue(2)]);
    saver.opened("/f/a.srt", a, "/f");
    const b = setLineSpeaker(a, 1, 2);
    saver.changed(b);
    await vi.advanceTimersByTimeAsync(500);
    expect(states.at(-1)).toBe("failed");
    expect(errors).toEqual(["disk full"]);
    succeed();
    const c = setLineSpeaker(b, 2, 3);
    saver.changed(c);
    await vi.advanceTimersByTimeAsync(500);
    expect(saves).toEqual([{ path: "/f/a.srt", value: c }]);
    expect(states.at(-1)).toBe("saved");
  });

  it.each([
    ["a flush", (saver: { flush: () => Promise<boolean> }) => saver.flush()],
    ["the page going away", () => flushWaiting()],
  ])("keeps a failed save waiting, and %s writes it", async (_, retry) => {
    const { saver, saves, states, errors, succeed } = rig("disk full");
    const a = transcript([cue(1), cue(2)]);
    saver.opened("/f/a.srt", a, "/f");
    const b = setLineSpeaker(a, 1, 2);
    saver.changed(b);
    expect(await saver.flush()).toBe(false);
    await vi.advanceTimersByTimeAsync(5000);
    expect(states.at(-1)).toBe("failed");
    expect(errors).toEqual(["disk full"]);
    succeed();
    await retry(saver);
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toEqual([{ path: "/f/a.srt", value: b }]);
    expect(states.at(-1)).toBe("saved");
    expect(await saver.flush()).toBe(true);
    expect(saves).toHaveLength(1);
  });

  describe("with two documents, the first on a disk that refuses writes", () => {
    const first = "/lib/A/a.km.srt";
    const second = "/lib/B/b.km.srt";
    /** A saver whose writes into the folders in `refusing` fail. */
    function twoFilms() {
      const refusing = new Set(["/lib/A"]);
      const made = rig();
      const saver = createAutosave<unknown>("transcript", {
        save: async (path, value) => {
          if (refusing.has(filmOf(path))) throw "Operation not permitted (os error 1)";
          made.saves.push({ path, value });
        },
        onState: (s) => made.states.push(s),
        failure: (e) => (made.errors.push(e), `Could not save the transcript. ${String(e)}`),
      });
      return { ...made, saver, mend: () => refusing.clear() };
    }
    const a = transcript([cue(1), cue(2)]);
    const edited = setLineSpeaker(a, 1, 2);
    const b = transcript([cue(7)]);

    it.each([
      ["a flush", (saver: { flush: () => Promise<boolean> }) => saver.flush()],
      ["the close", () => flushWaiting()],
    ])("a change of the second keeps the first's failed write, and %s writes it once the disk takes it", async (_, retry) => {
      const { saver, saves, states, errors, mend } = twoFilms();
      saver.opened(first, a, filmOf(first));
      saver.changed(edited);
      await vi.advanceTimersByTimeAsync(500);
      expect(states.at(-1)).toBe("failed");
      saver.opened(second, b, filmOf(second));
      const other = setLineSpeaker(b, 7, 3);
      saver.changed(other);
      await vi.advanceTimersByTimeAsync(500);
      expect(saves).toEqual([{ path: second, value: other }]);
      expect(states.at(-1)).toBe("saved");
      // The open film is on disk, the first is not: a run of the second may start, the window may not close.
      expect(await saver.flush()).toBe(true);
      expect(await flushWaiting()).toEqual([false]);
      expect(errors).toHaveLength(3);
      mend();
      await retry(saver);
      expect(saves).toEqual([
        { path: second, value: other },
        { path: first, value: edited },
      ]);
      expect(await flushWaiting()).toEqual([]);
    });

    it("reopening the first goes on from its failed change, which is written again", async () => {
      const { saver, saves, states, mend } = twoFilms();
      saver.opened(first, a, filmOf(first));
      saver.changed(edited);
      await vi.advanceTimersByTimeAsync(500);
      saver.opened(second, b, filmOf(second));
      const reread = transcript([cue(1), cue(2)]);
      expect(saver.opened(first, reread, filmOf(first))).toBe(edited);
      expect(states.at(-1)).toBe("failed");
      mend();
      await vi.advanceTimersByTimeAsync(500);
      expect(saves).toEqual([{ path: first, value: edited }]);
      expect(states.at(-1)).toBe("saved");
      expect(await flushWaiting()).toEqual([]);
    });
  });

  it("a reopen while the change is being written goes on from the change and never writes the reread document over it", async () => {
    const { saver, saves, states, release } = heldRig();
    const a = transcript([cue(1)]);
    const b = setLineSpeaker(a, 1, 2);
    saver.opened("/f/a.srt", a, "/f");
    saver.changed(b);
    await vi.advanceTimersByTimeAsync(500);
    // Read while the write was under way: the file still held the document before the change.
    const reread = transcript([cue(1)]);
    expect(saver.opened("/f/a.srt", reread, "/f")).toBe(b);
    saver.changed(b);
    release();
    await vi.advanceTimersByTimeAsync(2000);
    expect(saves).toEqual([b]);
    expect(states.at(-1)).toBe("saved");
    expect(await saver.flush()).toBe(true);
    expect(await flushWaiting()).toEqual([]);
  });

  it("a read asked for before a write landed goes on from the write, not from what the read found", async () => {
    const { saver, saves, states } = rig();
    const a = transcript([cue(1)]);
    const b = setLineSpeaker(a, 1, 2);
    saver.opened("/f/a.srt", a, "/f");
    saver.changed(b);
    // The file is read again, and the change is written before the answer comes.
    const mark = readMark();
    await vi.advanceTimersByTimeAsync(500);
    expect(saves).toEqual([{ path: "/f/a.srt", value: b }]);
    const stale = transcript([cue(1)]);
    expect(saver.opened("/f/a.srt", stale, "/f", mark)).toBe(b);
    expect(states.at(-1)).toBe("saved");
    // A read asked for once the write had landed is what the disk holds.
    const fresh = transcript([cue(1, { text: "changed outside" })]);
    expect(saver.opened("/f/a.srt", fresh, "/f", readMark())).toBe(fresh);
    await vi.advanceTimersByTimeAsync(2000);
    expect(saves).toHaveLength(1);
  });

  it("takes a part written during the read as written, and every other part as the read found it", async () => {
    const saves: Record<string, unknown>[] = [];
    const parts = {
      of: (doc: Record<string, string>) => doc,
      lay: (doc: Record<string, string>, laid: Record<string, unknown>) => ({ ...doc, ...(laid as Record<string, string>) }),
    };
    const saver = createAutosave<Record<string, string>>("cues", {
      save: async (_path, _value, changed) => void saves.push(changed),
      onState: () => undefined,
      failure: String,
      parts,
    });
    saver.opened("/f/a.km.srt", { "1": "ក", "2": "ខ" }, "/f");
    saver.changed({ "1": "ក", "2": "ខថ្មី" });
    const mark = readMark();
    await vi.advanceTimersByTimeAsync(500);
    // The run rewrote cue 1 before the read; the read still has cue 2 from before its write.
    const opened = saver.opened("/f/a.km.srt", { "1": "កថ្មី", "2": "ខ" }, "/f", mark);
    expect(opened).toEqual({ "1": "កថ្មី", "2": "ខថ្មី" });
    await vi.advanceTimersByTimeAsync(2000);
    expect(saves).toEqual([{ "2": "ខថ្មី" }]);
  });

  it("writes a change counted from outside an autosave as the page goes, until it is taken out", async () => {
    let writes = 0;
    const write = async () => {
      writes += 1;
      return writes > 1;
    };
    setWaiting(write, true);
    expect(await flushWaiting()).toEqual([false]);
    expect(await flushWaiting()).toEqual([true]);
    setWaiting(write, false);
    expect(await flushWaiting()).toEqual([]);
    expect(writes).toBe(2);
  });

  it("flushes a waiting change at once to the path it belongs to, even after another opens", async () => {
    const { saver, saves } = rig();
    const a = transcript([cue(1)]);
    saver.opened("/f/a.srt", a, "/f");
    const b = setLineSpeaker(a, 1, 2);
    saver.changed(b);
    const flushed = saver.flush();
    saver.opened("/g/b.srt", transcript([cue(9)]), "/g");
    await flushed;
    expect(saves).toEqual([{ path: "/f/a.srt", value: b }]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves).toHaveLength(1);
  });

  it("a flush waits for the write under way and tells whether the present is on disk", async () => {
    const { saver, saves, release, failNext } = heldRig();
    const a = transcript([cue(1)]);
    const b = setLineSpeaker(a, 1, 2);
    saver.opened("/f/a.srt", a, "/f");
    saver.changed(b);
    await vi.advanceTimersByTimeAsync(500);
    let answer: boolean | null = null;
    void saver.flush().then((ok) => (answer = ok));
    await vi.advanceTimersByTimeAsync(0);
    expect(answer).toBeNull();
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(answer).toBe(true);
    expect(saves).toEqual([b]);

    failNext();
    saver.changed(setLineSpeaker(b, 1, 3));
    const failed = saver.flush();
    await vi.advanceTimersByTimeAsync(0);
    release();
    expect(await failed).toBe(false);
  });

  it("an undo back to the saved state while a later one is being written writes the undone-to state", async () => {
    const { saver, saves, states, release } = heldRig();
    const a = transcript([cue(1)]);
    const b = setLineSpeaker(a, 1, 2);
    saver.opened("/f/a.srt", a, "/f");
    saver.changed(b);
    await vi.advanceTimersByTimeAsync(500);
    saver.changed(a);
    release();
    await vi.advanceTimersByTimeAsync(500);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toEqual([b, a]);
    expect(states.at(-1)).toBe("saved");
  });
});

describe("a document through the screens that show it", () => {
  const library = "/lib/A";
  const path = `${library}/a.km.srt`;
  const refused = "Operation not permitted (os error 1)";
  const a = transcript([cue(1, { text: "one" }), cue(2, { text: "two" })]);
  const edited = setLineText(a, 1, "first edit");

  /** The disk, which refuses writes until mended, and one screen's autosave for each call of `show`. */
  function page() {
    const saves: { path: string; value: unknown }[] = [];
    let refusing = true;
    const show = () => {
      const states: SaveState[] = [];
      const saver = createAutosave<unknown>("translation", {
        save: async (to, value) => {
          if (refusing) throw refused;
          saves.push({ path: to, value });
        },
        onState: (s) => states.push(s),
        failure: (e) => `Could not save the translation. ${String(e)}`,
      });
      return { saver, states };
    };
    return { saves, show, mend: () => (refusing = false) };
  }

  it.each([
    ["the disk is back before the later edit", true],
    ["the disk is back only for the close", false],
  ])(
    "a failed change goes on in the next showing of the screen, and the close leaves the newest change on disk: %s",
    async (_, mendFirst) => {
      const { saves, show, mend } = page();
      const first = show();
      first.saver.opened(path, a, library);
      first.saver.changed(edited);
      await vi.advanceTimersByTimeAsync(500);
      expect(first.states.at(-1)).toBe("failed");
      // The screen is left: its flush fails as well, and the screen goes.
      expect(await first.saver.flush()).toBe(false);
      // Shown again: the file still holds the text before the edit, and the edit is what shows.
      const second = show();
      const reread = transcript([cue(1, { text: "one" }), cue(2, { text: "two" })]);
      expect(second.saver.opened(path, reread, library)).toBe(edited);
      expect(second.states).toEqual(["failed"]);
      second.saver.changed(edited);
      if (mendFirst) mend();
      const later = setLineText(edited, 2, "later edit");
      second.saver.changed(later);
      await vi.advanceTimersByTimeAsync(500);
      expect(second.states.at(-1)).toBe(mendFirst ? "saved" : "failed");
      mend();
      expect((await flushWaiting()).every(Boolean)).toBe(true);
      // The newest change, written once; nothing older after it.
      expect(saves).toEqual([{ path, value: later }]);
      expect(await flushWaiting()).toEqual([]);
    },
  );

  it("an undo back to the text on disk, made while a write is under way, is written though another film is shown when it lands", async () => {
    const { saver, saves, release } = heldRig();
    saver.opened(path, a, library);
    saver.changed(edited);
    await vi.advanceTimersByTimeAsync(500);
    saver.changed(a);
    saver.opened("/lib/B/b.km.srt", transcript([cue(7)]), "/lib/B");
    release();
    await vi.advanceTimersByTimeAsync(0);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toEqual([edited, a]);
    expect(await flushWaiting()).toEqual([]);
  });

  it("a close during the write waits for it and for the undo written after it, and says all is on disk", async () => {
    const { saver, saves, release } = heldRig();
    saver.opened(path, a, library);
    saver.changed(edited);
    await vi.advanceTimersByTimeAsync(500);
    saver.changed(a);
    let answer: boolean[] | null = null;
    void flushWaiting().then((all) => (answer = all));
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toEqual([edited]);
    expect(answer).toBeNull();
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toEqual([edited, a]);
    expect(answer).toEqual([true]);
  });

  it("shows a failed save with its film only, and takes it away once that film's write lands", async () => {
    const { saver, succeed } = rig(refused);
    const failure = `Could not save the transcript. ${refused}`;
    const banner = () => shownError(appStore.get());
    appStore.selectFilm(library);
    saver.opened(path, a, library);
    saver.changed(edited);
    await vi.advanceTimersByTimeAsync(500);
    expect(banner()).toBe(failure);
    // Another film: its saves are fine, and the first film's failure is not shown as if it were its own.
    appStore.selectFilm("/lib/B");
    saver.opened("/lib/B/b.srt", transcript([cue(7)]), "/lib/B");
    expect(banner()).toBeNull();
    expect(await flushWaiting()).toEqual([false]);
    appStore.selectFilm(library);
    expect(banner()).toBe(failure);
    succeed();
    expect(await flushWaiting()).toEqual([true]);
    expect(banner()).toBeNull();
  });

  it("leaves an error of no film in the banner, under every film, whatever the failed write does after it", async () => {
    const { saver, succeed } = rig(refused);
    appStore.selectFilm(library);
    saver.opened(path, a, library);
    saver.changed(edited);
    await vi.advanceTimersByTimeAsync(500);
    appStore.setError("Could not add that file. It is not a video.");
    appStore.selectFilm("/lib/B");
    expect(shownError(appStore.get())).toBe("Could not add that file. It is not a video.");
    // Tried again under the other film, the failure does not put away what the banner shows.
    expect(await flushWaiting()).toEqual([false]);
    expect(shownError(appStore.get())).toBe("Could not add that file. It is not a video.");
    succeed();
    expect(await flushWaiting()).toEqual([true]);
    expect(shownError(appStore.get())).toBe("Could not add that file. It is not a video.");
  });
});
