import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pushHistory, startHistory, undoHistory } from "../../src/shared/editing/edit_history";
import type { Draft, VoiceView } from "../../src/lib/types";
import type { VoiceDoc } from "../../src/voice/voice_autosave";
import { setCast, setText } from "../../src/voice/voice_model";

const draft: Draft = { cast: { S1: { voice: "a", pitch_st: 0, pace: 1 } }, max_speed: 1.15, overrun: "flag", fixes: {}, per_speaker: true, clips: false };
const opened: VoiceDoc = { draft, texts: { "1": "ក", "2": "ខ" } };

// What waits to be written lives with the page: each test starts with a page of its own.
let createVoiceAutosave: typeof import("../../src/voice/voice_autosave").createVoiceAutosave;
let appStore: typeof import("../../src/lib/app_store").appStore;
beforeEach(async () => {
  vi.resetModules();
  ({ createVoiceAutosave } = await import("../../src/voice/voice_autosave"));
  ({ appStore } = await import("../../src/lib/app_store"));
});

function rig() {
  const sent: { dir: string; draft: Draft; texts: Record<string, string> }[] = [];
  const views: string[] = [];
  let written = 0;
  let failing: string | null = null;
  const saver = createVoiceAutosave(
    {
      send: async (dir, d, texts) => {
        if (failing !== null) throw failing;
        sent.push({ dir, draft: d, texts });
        return { srt: `${dir}/a.km.srt` } as VoiceView;
      },
      onView: (dir) => views.push(dir),
      onTextsWritten: () => (written += 1),
      onState: () => undefined,
    },
    String,
  );
  const banner = () => appStore.get().error;
  return { saver, sent, views, banner, written: () => written, fail: (why: string | null) => (failing = why) };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the voice autosave", () => {
  it("saves nothing on opening, and a cast edit 400 ms later with no texts", async () => {
    const { saver, sent, views, written } = rig();
    saver.opened("/f", "/f/a.km.srt", opened);
    saver.changed(opened);
    await vi.advanceTimersByTimeAsync(2000);
    expect(sent).toEqual([]);
    const edited = { ...opened, draft: setCast(draft, "S1", { pace: 1.1 }) };
    saver.changed(edited);
    await vi.advanceTimersByTimeAsync(399);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual([{ dir: "/f", draft: edited.draft, texts: {} }]);
    expect(views).toEqual(["/f"]);
    expect(written()).toBe(0);
  });

  it("sends an edited text alone, then only texts changed since, and saves again on undo to the opened state", async () => {
    const { saver, sent, written } = rig();
    saver.opened("/f", "/f/a.km.srt", opened);
    let history = startHistory(opened);
    history = pushHistory(history, { ...history.present, texts: setText(history.present.texts, 2, "គ") });
    saver.changed(history.present);
    await vi.advanceTimersByTimeAsync(400);
    expect(sent.map((s) => s.texts)).toEqual([{ "2": "គ" }]);
    expect(written()).toBe(1);
    history = undoHistory(history);
    saver.changed(history.present);
    await vi.advanceTimersByTimeAsync(400);
    expect(sent.map((s) => s.texts)).toEqual([{ "2": "គ" }, { "2": "ខ" }]);
  });

  it("writes a change made just before the film is dropped at once, to that film", async () => {
    const { saver, sent } = rig();
    saver.opened("/a", "/a/a.km.srt", opened);
    saver.changed({ ...opened, texts: setText(opened.texts, 1, "ឃ") });
    await vi.advanceTimersByTimeAsync(100);
    const flushed = saver.flush();
    saver.opened("/b", "/b/a.km.srt", opened);
    await flushed;
    expect(sent).toEqual([{ dir: "/a", draft, texts: { "1": "ឃ" } }]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(sent.length).toBe(1);
  });

  it("keeps failed texts unsaved, so the next change sends them again", async () => {
    const { saver, sent, banner, fail } = rig();
    saver.opened("/f", "/f/a.km.srt", opened);
    fail("The disk is full.");
    const first = { ...opened, texts: setText(opened.texts, 1, "ឃ") };
    saver.changed(first);
    await vi.advanceTimersByTimeAsync(400);
    expect(banner()).toBe("Could not save. The disk is full.");
    fail(null);
    saver.changed({ ...first, draft: { ...draft, max_speed: 1.2 } });
    await vi.advanceTimersByTimeAsync(400);
    // The draft is written by itself, with no texts; the failed text goes with the next write of the texts.
    expect(sent.map((s) => s.texts).filter((texts) => Object.keys(texts).length > 0)).toEqual([{ "1": "ឃ" }]);
  });

  it("a text whose write failed goes on in the next showing of the screen, and the cue file ends with both edits", async () => {
    // The film's cue file, as the writes leave it; the disk refuses them until mended.
    const file: Record<string, string> = { ...opened.texts };
    let refusing = true;
    const show = () =>
      createVoiceAutosave(
        {
          send: async (_dir, _draft, texts) => {
            if (refusing) throw "Operation not permitted (os error 1)";
            Object.assign(file, texts);
            return null;
          },
          onView: () => undefined,
          onTextsWritten: () => undefined,
          onState: () => undefined,
        },
        String,
      );
    const first = show();
    first.opened("/f", "/f/a.km.srt", opened);
    const edited = { ...opened, texts: setText(opened.texts, 2, "គ") };
    first.changed(edited);
    await vi.advanceTimersByTimeAsync(400);
    expect(await first.flush()).toBe(false);
    // Back on the screen: the view is read again from the file, which still holds the old text.
    const second = show();
    const shown = second.opened("/f", "/f/a.km.srt", { draft, texts: { ...file } });
    expect(shown.texts["2"]).toBe("គ");
    refusing = false;
    second.changed({ ...shown, texts: setText(shown.texts, 1, "ឃ") });
    await vi.advanceTimersByTimeAsync(400);
    expect(await second.flush()).toBe(true);
    expect(file).toEqual({ "1": "ឃ", "2": "គ" });
  });
});

/**
 * A back end whose saves answer only when released, in any order: each save writes the draft it
 * carries and its texts when it answers, as voice_save does, and answers the view of that draft.
 */
function heldBackEnd() {
  const disk = { draft, texts: { ...opened.texts } };
  const held: { voice: string; go: () => void }[] = [];
  // The voice of the draft in each view the screen was given, in order.
  const views: string[] = [];
  const states: string[] = [];
  const saver = createVoiceAutosave(
    {
      send: async (_dir, d, texts) => {
        await new Promise<void>((go) => held.push({ voice: d.cast.S1.voice, go }));
        disk.draft = d;
        Object.assign(disk.texts, texts);
        return { srt: "/f/a.km.srt", draft: d } as VoiceView;
      },
      onView: (_dir, view) => views.push(view.draft.cast.S1.voice),
      onTextsWritten: () => undefined,
      onState: (state) => states.push(state),
    },
    String,
  );
  /** Answers the held saves, the oldest or the newest first each time, until none is left. */
  const answerAll = async (first: "oldest" | "newest") => {
    await vi.advanceTimersByTimeAsync(0);
    while (held.length > 0) {
      const save = first === "oldest" ? held.shift() : held.pop();
      save?.go();
      await vi.advanceTimersByTimeAsync(0);
    }
  };
  return { saver, disk, held, views, states, answerAll };
}

describe("the voice saves of one film", () => {
  const typed = { ...opened, texts: setText(opened.texts, 2, "គ") };
  const other = { ...typed, draft: setCast(draft, "S1", { voice: "b" }) };
  type Saver = ReturnType<typeof heldBackEnd>["saver"];
  // What the user does until a text write is under way and the screen is left, and the voice then shown.
  const cases = [
    {
      name: "another voice chosen while a text write is under way",
      shown: "b",
      act: async (saver: Saver) => {
        saver.changed(typed);
        await vi.advanceTimersByTimeAsync(400);
        saver.changed(other);
      },
    },
    {
      name: "another voice chosen, then taken back while a text write is under way",
      shown: "a",
      act: async (saver: Saver) => {
        saver.changed(typed);
        await vi.advanceTimersByTimeAsync(100);
        saver.changed(other);
        // The text's wait ends first; the voice's is still running when it is taken back.
        await vi.advanceTimersByTimeAsync(300);
        saver.changed(typed);
      },
    },
  ];
  const orders = ["oldest", "newest"] as const;

  it.each(cases.flatMap((c) => orders.map((first) => [c.name, first, c] as const)))(
    "%s, the screen left, the saves answered %s first: the voice shown is on disk and in the view",
    async (_name, first, { act, shown }) => {
      const b = heldBackEnd();
      b.saver.opened("/f", "/f/a.km.srt", opened);
      await act(b.saver);
      expect(b.held.length).toBe(1);
      const left = b.saver.flush();
      await b.answerAll(first);
      expect(await left).toBe(true);
      expect(b.disk.draft.cast.S1.voice).toBe(shown);
      expect(b.disk.texts["2"]).toBe("គ");
      expect(b.views.at(-1)).toBe(shown);
      expect(b.states.at(-1)).toBe("saved");
    },
  );
});
