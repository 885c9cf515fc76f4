// Writes the voice draft and the changed texts to speak a moment after the last change, and at
// once, to the film they belong to, when that film's view is about to be dropped. The texts are
// the cues of the film's Khmer cue file, which Translate edits too: they wait in that file's one
// record, so an edit typed on either screen is the one the other shows and neither writes over it.
// The draft waits in a record of its own. Every write of either record is one voice save, which
// writes the draft it carries: a film's saves go one at a time, in the order they were made, and a
// text write carries the draft as the disk holds it, so the draft on disk is the one its own record
// wrote last, and a view answered is that of the newest save.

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

// Page-wide, as the records are: the saves of each film, one after another (the back end runs two
// at once on two threads, and the later to land would be the draft that stays), and each film's
// draft as the disk holds it: as its view was read, then as each write of the draft left it.
const turns = new Map<string, Promise<void>>();
const draftsOnDisk = new Map<string, Draft>();

/** Runs a save of the film in `dir` once the film's saves before it have ended, landed or failed. */
function inTurn(dir: string, save: () => Promise<void>): Promise<void> {
  const mine = (turns.get(dir) ?? Promise.resolve()).then(save);
  const ended = mine.catch(() => undefined);
  turns.set(dir, ended);
  void ended.then(() => {
    if (turns.get(dir) === ended) turns.delete(dir);
  });
  return mine;
}

export function createVoiceAutosave(hooks: VoiceSaveHooks, errorText: (reason: unknown) => string): VoiceAutosave {
  const states = { draft: "saved" as SaveState, texts: "saved" as SaveState };
  const tell = (which: keyof typeof states) => (state: SaveState) => {
    states[which] = state;
    hooks.onState(rank[states.draft] >= rank[states.texts] ? states.draft : states.texts);
  };
  const failure = (reason: unknown) => `Could not save. ${errorText(reason)}`;
  // The film each cue file belongs to.
  const films = new Map<string, string>();

  const draftSaver = createAutosave<Draft>(
    "voice draft",
    {
      save: (dir, draft) =>
        inTurn(dir, async () => {
          const view = await hooks.send(dir, draft, {});
          draftsOnDisk.set(dir, draft);
          if (view) hooks.onView(dir, view);
        }),
      onState: tell("draft"),
      failure,
    },
    voiceSaveDelayMs,
  );
  // The Khmer cue file is of the kind Translate's autosave gives it: one record, whichever screen.
  const textSaver = createAutosave<VoiceDoc>(
    "translation",
    {
      save: (srt, doc, changed) => {
        const dir = films.get(srt) ?? srt;
        const texts = Object.fromEntries(Object.entries(changed).filter((entry): entry is [string, string] => typeof entry[1] === "string"));
        // The draft is written again as it stands on disk: a newer one is its own record's to write.
        return inTurn(dir, async () => {
          const view = await hooks.send(dir, draftsOnDisk.get(dir) ?? doc.draft, texts);
          if (view) hooks.onView(dir, view);
          if (Object.keys(texts).length > 0) hooks.onTextsWritten();
        });
      },
      onState: tell("texts"),
      failure,
      parts: textParts,
    },
    voiceSaveDelayMs,
  );
  return {
    opened(dir, srt, doc) {
      films.set(srt, dir);
      states.draft = "saved";
      states.texts = "saved";
      draftsOnDisk.set(dir, doc.draft);
      const draft = draftSaver.opened(dir, doc.draft, dir);
      return textSaver.opened(srt, { ...doc, draft }, dir);
    },
    changed(doc) {
      draftSaver.changed(doc.draft);
      textSaver.changed(doc);
    },
    flush: async () => {
      const [draft, texts] = await Promise.all([draftSaver.flush(), textSaver.flush()]);
      return draft && texts;
    },
  };
}
