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
