// Saves documents by themselves a short while after their last change, and at once when asked.
// Each document, by its path, keeps its own waiting write: opening another one (another film)
// never drops it. A write that failed stays waiting: it is tried again on the next change of its
// document, on every flush (a screen left, a film switched, a run started) and when the window
// closes or the page goes away, and the state stays "failed" until it lands.

export type SaveState = "saved" | "saving" | "failed";

export const saveDelayMs = 500;

// The flushes of every autosave that holds a change not yet on disk.
const waiting = new Set<() => Promise<boolean>>();

/** Counts a change waiting outside an autosave among those written as the page goes, or no longer. */
export function setWaiting(flush: () => Promise<boolean>, isWaiting: boolean): void {
  if (isWaiting) waiting.add(flush);
  else waiting.delete(flush);
}

/** Writes every change still waiting in any autosave, as the page goes away; each answers whether all of its own are on disk. */
export function flushWaiting(): Promise<boolean[]> {
  return Promise.all([...waiting].map((flush) => flush()));
}

if (typeof window !== "undefined") window.addEventListener("pagehide", () => void flushWaiting());

export interface AutosaveHooks<T> {
  save: (path: string, value: T) => Promise<void>;
  /** The save state of the open document. */
  onState: (state: SaveState) => void;
  onError: (error: unknown) => void;
}

export interface Autosave<T> {
  /**
   * A document was opened at `path`, and the editor goes on from the answer: the value, which
   * counts as saved, or, while a change of that document is still waiting or being written
   * (a failed write), that change, which stays waiting.
   */
  opened: (path: string, value: T) => T;
  /** The open document changed; it is written once no change has come for the delay. */
  changed: (value: T) => void;
  /**
   * Writes every waiting change now, each to the path it belongs to, after the writes already
   * under way; answers whether the open document is on disk (a failure was already reported).
   */
  flush: () => Promise<boolean>;
}

export function createAutosave<T>(hooks: AutosaveHooks<T>, delayMs = saveDelayMs): Autosave<T> {
  let path: string | null = null;
  // The open document as last opened or changed.
  let current: T | undefined;
  // By path: the document last written (or read), the change not yet handed to a write, and the
  // newest document handed to a write that has not ended.
  const saved = new Map<string, T>();
  const pending = new Map<string, T>();
  const underWay = new Map<string, T>();
  let timer: ReturnType<typeof setTimeout> | null = null;
  // The writes under way, chained.
  let writing: Promise<void> = Promise.resolve();

  const clear = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const allOnDisk = () => pending.size === 0 && underWay.size === 0;
  const count = () => setWaiting(flushAll, !allOnDisk());
  const openOnDisk = () => path === null || current === undefined || (!pending.has(path) && saved.get(path) === current);

  const send = async (to: string, value: T): Promise<void> => {
    try {
      await hooks.save(to, value);
      saved.set(to, value);
      if (underWay.get(to) === value) underWay.delete(to);
      // An undo back to the document on disk, made while this one was being written, was
      // taken as saved; the disk now holds this one, so the undone-to document is written again.
      if (to === path && !pending.has(to) && !underWay.has(to) && current !== undefined && current !== value) {
        pending.set(to, current);
        clear();
        timer = setTimeout(() => void writeOpen(), delayMs);
      } else if (to === path && !pending.has(to) && !underWay.has(to)) {
        hooks.onState("saved");
      }
    } catch (error) {
      if (underWay.get(to) === value) underWay.delete(to);
      // A newer change already waits and holds all of this one; else this one waits again.
      if (!pending.has(to) && !underWay.has(to)) {
        pending.set(to, value);
        if (to === path) hooks.onState("failed");
      }
      hooks.onError(error);
    } finally {
      count();
    }
  };

  // Writes one after another, so an older document never lands after a newer one.
  const hand = (to: string) => {
    const value = pending.get(to);
    if (value === undefined) return;
    pending.delete(to);
    underWay.set(to, value);
    writing = writing.then(() => send(to, value));
  };
  const writeOpen = async () => {
    clear();
    if (path !== null) hand(path);
    await writing;
  };
  const writeAll = async () => {
    clear();
    for (const to of [...pending.keys()]) hand(to);
    await writing;
  };
  async function flushAll(): Promise<boolean> {
    await writeAll();
    return allOnDisk();
  }

  return {
    opened(nextPath, value) {
      clear();
      path = nextPath;
      const edit = pending.get(nextPath) ?? underWay.get(nextPath);
      if (edit === undefined) saved.set(nextPath, value);
      current = edit ?? value;
      if (pending.has(nextPath)) {
        hooks.onState("failed");
        timer = setTimeout(() => void writeOpen(), delayMs);
      } else if (edit !== undefined) hooks.onState("saving");
      return current;
    },
    changed(value) {
      if (path === null) return;
      current = value;
      clear();
      // Back to what is on disk, or to what is being written there: nothing more to write.
      if (value === saved.get(path) || value === underWay.get(path)) {
        pending.delete(path);
        count();
        if (!underWay.has(path)) hooks.onState("saved");
        return;
      }
      pending.set(path, value);
      count();
      hooks.onState("saving");
      timer = setTimeout(() => void writeOpen(), delayMs);
    },
    flush: async () => {
      await writeAll();
      return openOnDisk();
    },
  };
}
