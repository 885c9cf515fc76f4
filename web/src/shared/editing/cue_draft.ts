// A field's copy of one cue's text while the user types. The copy belongs to the cue it was typed
// for: a field shows one cue for its whole life (give it that cue as its key), and a change it
// still holds when it goes away (another cue picked by pointer or key, a selection of several, the
// screen left) is written to that cue, exactly once, as Enter or leaving the field would.

import { useCallback, useLayoutEffect, useRef, useState } from "react";

export interface CueDraft {
  draft: string;
  /** The user typed. */
  type: (value: string) => void;
  /** Writes the copy when it holds a change (Enter, leaving the field). */
  commit: () => void;
  /** Drops the change and shows the cue's text again (Escape). */
  reset: () => void;
}

/**
 * Keeps a copy of `text` to type into. `write` gets the copy once per change; it decides whether
 * the copy differs from the cue's text and what to do when it does not.
 */
export function useCueDraft(text: string, write: (draft: string) => void): CueDraft {
  const [draft, setDraft] = useState(text);
  // The copy as typed and the writer as last given, read when the field goes away.
  const now = useRef({ draft: text, write, changed: false });
  now.current.write = write;

  // The cue's text changed from outside (undo, a proposal taken): the field shows it.
  const shown = useRef(text);
  if (shown.current !== text) {
    shown.current = text;
    now.current.draft = text;
    now.current.changed = false;
    if (draft !== text) setDraft(text);
  }

  const type = useCallback((value: string) => {
    now.current.draft = value;
    now.current.changed = true;
    setDraft(value);
  }, []);
  const commit = useCallback(() => {
    const held = now.current;
    if (!held.changed) return;
    held.changed = false;
    held.write(held.draft);
  }, []);
  const reset = useCallback(() => {
    now.current.changed = false;
    now.current.draft = shown.current;
    setDraft(shown.current);
  }, []);

  // Gone with a change still held: it is written before anything else reads the cues.
  useLayoutEffect(() => commit, [commit]);

  return { draft, type, commit, reset };
}
