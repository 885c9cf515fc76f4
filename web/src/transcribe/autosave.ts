// Saves a document by itself a short while after its last change, and at once when asked.

export type SaveState = "saved" | "saving" | "failed";

export const saveDelayMs = 500;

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
  /** Writes a waiting change now, to the path it belongs to. */
  flush: () => Promise<void>;
}

export function createAutosave<T>(hooks: AutosaveHooks<T>, delayMs = saveDelayMs): Autosave<T> {
  let path: string | null = null;
  let lastSaved: T | undefined;
  let pending: { path: string; value: T } | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const clear = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  const write = async () => {
    clear();
    const job = pending;
    pending = null;
    if (job === null) return;
    try {
      await hooks.save(job.path, job.value);
      if (job.path === path) lastSaved = job.value;
      if (pending === null) hooks.onState("saved");
    } catch (error) {
      if (pending === null) hooks.onState("failed");
      hooks.onError(error);
    }
  };

  return {
    opened(nextPath, value) {
      path = nextPath;
      lastSaved = value;
    },
    changed(value) {
      if (path === null) return;
      clear();
      if (value === lastSaved) {
        pending = null;
        hooks.onState("saved");
        return;
      }
      pending = { path, value };
      hooks.onState("saving");
      timer = setTimeout(() => void write(), delayMs);
    },
    flush: write,
  };
}
