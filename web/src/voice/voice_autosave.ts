// Writes the voice draft and the changed texts to speak a moment after the last change, and at
// once, to the film they belong to, when that film's view is about to be dropped. The texts are
// the cues of the film's Khmer cue file, which Translate edits too: they wait in that file's one
// record, so an edit typed on either screen is the one the other shows and neither writes over it.
// The draft waits in a record of its own.

import { createAutosave, type DocumentParts, type SaveState } from "../shared/editing/autosave";
import type { Draft, VoiceView } from "../lib/types";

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
   * A film's view was opened, its texts read from the cue file at `srt`: what it holds counts as
   * saved, and nothing is written; answers the document to go on from, with every change of that
   * film still waiting (a failed write, a cue edited on Translate) laid in.
   */
  opened: (dir: string, srt: string, doc: VoiceDoc) => VoiceDoc;
  changed: (doc: VoiceDoc) => void;
  flush: () => Promise<boolean>;
}

/** The Khmer cue file as the texts to speak, by cue number. */
const textParts: DocumentParts<VoiceDoc> = {
  of: (doc) => doc.texts,
  lay: (doc, parts) => {
    const texts = { ...doc.texts };
    for (const n of Object.keys(texts)) if (typeof parts[n] === "string") texts[n] = parts[n];
    return { ...doc, texts };
  },
};

// The worse of the two records' states is the screen's.
const rank: Record<SaveState, number> = { saved: 0, saving: 1, failed: 2 };

export function createVoiceAutosave(hooks: VoiceSaveHooks, errorText: (reason: unknown) => string): VoiceAutosave {
  const states = { draft: "saved" as SaveState, texts: "saved" as SaveState };
  const tell = (which: keyof typeof states) => (state: SaveState) => {
    states[which] = state;
    hooks.onState(rank[states.draft] >= rank[states.texts] ? states.draft : states.texts);
  };
  const failure = (reason: unknown) => `Could not save. ${errorText(reason)}`;
  // The film each cue file belongs to, and the newest draft of each film, sent with its texts.
  const films = new Map<string, string>();
  const drafts = new Map<string, Draft>();

  const draftSaver = createAutosave<Draft>(
    "voice draft",
    {
      save: async (dir, draft) => {
        const view = await hooks.send(dir, draft, {});
        if (view) hooks.onView(dir, view);
      },
      onState: tell("draft"),
      failure,
    },
    voiceSaveDelayMs,
  );
  // The Khmer cue file is of the kind Translate's autosave gives it: one record, whichever screen.
  const textSaver = createAutosave<VoiceDoc>(
    "translation",
    {
      save: async (srt, doc, changed) => {
        const dir = films.get(srt) ?? srt;
        const texts = Object.fromEntries(Object.entries(changed).filter((entry): entry is [string, string] => typeof entry[1] === "string"));
        const view = await hooks.send(dir, drafts.get(dir) ?? doc.draft, texts);
        if (view) hooks.onView(dir, view);
        if (Object.keys(texts).length > 0) hooks.onTextsWritten();
      },
      onState: tell("texts"),
      failure,
      parts: textParts,
    },
    voiceSaveDelayMs,
  );
  let open: string | null = null;
  return {
    opened(dir, srt, doc) {
      open = dir;
      films.set(srt, dir);
      states.draft = "saved";
      states.texts = "saved";
      const draft = draftSaver.opened(dir, doc.draft, dir);
      drafts.set(dir, draft);
      return textSaver.opened(srt, { ...doc, draft }, dir);
    },
    changed(doc) {
      if (open !== null) drafts.set(open, doc.draft);
      draftSaver.changed(doc.draft);
      textSaver.changed(doc);
    },
    flush: async () => {
      const [draft, texts] = await Promise.all([draftSaver.flush(), textSaver.flush()]);
      return draft && texts;
    },
  };
}
