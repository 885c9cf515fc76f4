// Saves a document by itself a short while after its last change, and at once when asked. A write
// that failed stays waiting: it is tried again on the next change, on the next flush (a screen
// left, a run started) and when the page goes away, and the state stays "failed" until it lands.

export type SaveState = "saved" | "saving" | "failed";

export const saveDelayMs = 500;

// The flushes of every autosave that holds a change not yet on disk.
const waiting = new Set<() => Promise<boolean>>();

/** Counts a change waiting outside an autosave (a glossary's) among those written as the page goes, or no longer. */
export function setWaiting(flush: () => Promise<boolean>, isWaiting: boolean): void {
  if (isWaiting) waiting.add(flush);
  else waiting.delete(flush);
}

/** Writes every change still waiting in any autosave, as the page goes away. */
export function flushWaiting(): Promise<boolean[]> {
  return Promise.all([...waiting].map((flush) => flush()));
}

if (typeof window !== "undefined") window.addEventListener("pagehide", () => void flushWaiting());

export interface AutosaveHooks<T> {
  save: (path: string, value: T) => Promise<void>;
  onState: (state: SaveState) => void;
  onError: (error: unknown) => void;
}

export interface Autosave<T> {
  /** A document was opened at `path`: it counts as saved, and nothing is written. */
  opened: (path: string, value: T) => void;
  /** The document changed; it is written once no change has come for the delay. */
  changed: (value: T) => void;
  /**
   * Writes a waiting change now, to the path it belongs to, after any write already under way;
   * answers whether everything changed so far is on disk (a failure was already reported).
   */
  flush: () => Promise<boolean>;
}

export function createAutosave<T>(hooks: AutosaveHooks<T>, delayMs = saveDelayMs): Autosave<T> {
  let path: string | null = null;
  let lastSaved: T | undefined;
  // The document as last opened or changed.
  let current: T | undefined;
  let pending: { path: string; value: T } | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  // The writes under way, chained.
  let writing: Promise<void> = Promise.resolve();

  const clear = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const hold = (job: { path: string; value: T } | null) => {
    pending = job;
    if (job !== null) waiting.add(write);
    else waiting.delete(write);
  };

  const send = async (job: { path: string; value: T }): Promise<void> => {
    try {
      await hooks.save(job.path, job.value);
      if (job.path === path) lastSaved = job.value;
      // An undo back to the document on disk, made while this one was being written, was
      // taken as saved; the disk now holds this one, so the undone-to document is written again.
      if (pending === null && job.path === path && current !== undefined && current !== lastSaved) {
        hold({ path, value: current });
        timer = setTimeout(() => void write(), delayMs);
        return;
      }
      if (pending === null) {
        waiting.delete(write);
        hooks.onState("saved");
      }
    } catch (error) {
      // A newer change already waits and holds all of this one; else this one waits again.
      if (pending === null) {
        hold(job);
        hooks.onState("failed");
      }
      hooks.onError(error);
    }
  };

  // Writes one after another, so an older document never lands after a newer one.
  const write = async (): Promise<boolean> => {
    clear();
    const job = pending;
    pending = null;
    if (job !== null) writing = writing.then(() => send(job));
    await writing;
    return current === lastSaved;
  };

  return {
    opened(nextPath, value) {
      path = nextPath;
      lastSaved = value;
      current = value;
    },
    changed(value) {
      if (path === null) return;
      current = value;
      clear();
      if (value === lastSaved) {
        hold(null);
        hooks.onState("saved");
        return;
      }
      hold({ path, value });
      hooks.onState("saving");
      timer = setTimeout(() => void write(), delayMs);
    },
    flush: write,
  };
}
