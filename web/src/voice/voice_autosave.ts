// Writes the voice draft and the changed texts to speak a moment after the last change, and at
// once, to the film they belong to, when that film's view is about to be dropped. Like the
// draft's waiting write, what each film's cue file last took outlives the screen.

import { createAutosave, type SaveState } from "../shared/editing/autosave";
import type { Draft, VoiceView } from "../lib/types";
import { changedTexts } from "./voice_model";

/** What the edit history holds: the draft and the texts to speak, by cue number. */
export interface VoiceDoc {
  draft: Draft;
  texts: Record<string, string>;
}

/** How long after the last change the draft and texts are written. */
export const voiceSaveDelayMs = 400;

export interface VoiceSaveHooks {
  send: (dir: string, draft: Draft, texts: Record<string, string>) => Promise<VoiceView | null>;
  /** The view a save answered, for the film it was written to. */
  onView: (dir: string, view: VoiceView) => void;
  /** Some text went into the cue file. */
  onTextsWritten: () => void;
  onState: (state: SaveState) => void;
}

export interface VoiceAutosave {
  /**
   * A film's view was opened: what it holds counts as saved, and nothing is written; answers the
   * document to go on from, which is a change of that film still waiting (a failed write) if any.
   */
  opened: (dir: string, doc: VoiceDoc) => VoiceDoc;
  changed: (doc: VoiceDoc) => void;
  flush: () => Promise<boolean>;
}

// The texts as last written to each film's cue file.
const written = new Map<string, Record<string, string>>();

export function createVoiceAutosave(hooks: VoiceSaveHooks, errorText: (reason: unknown) => string): VoiceAutosave {
  const saver = createAutosave<VoiceDoc>(
    "voice",
    {
      save: async (dir, doc) => {
        const before = written.get(dir) ?? {};
        const texts = changedTexts(doc.texts, before);
        const view = await hooks.send(dir, doc.draft, texts);
        written.set(dir, { ...(written.get(dir) ?? before), ...texts });
        if (view) hooks.onView(dir, view);
        if (Object.keys(texts).length > 0) hooks.onTextsWritten();
      },
      onState: hooks.onState,
      failure: (reason) => `Could not save. ${errorText(reason)}`,
    },
    voiceSaveDelayMs,
  );
  return {
    opened(dir, doc) {
      written.set(dir, doc.texts);
      return saver.opened(dir, doc, dir);
    },
    changed: saver.changed,
    flush: saver.flush,
  };
}
