// The wait before a screen reads a running job's state again. A job may change more often than
// the wait (a cue voiced every 300 ms), so the wait starts at the first change not yet read and
// later changes do not put it off: the screen reads at most once a wait, and never falls silent.

import { useEffect, useMemo, useRef } from "react";

export interface FollowWait {
  /** Tells of a change: a read comes at most the wait after the first change not yet read. */
  changed: () => void;
  /** Drops a read still waiting. */
  cancel: () => void;
}

/** Makes a wait of `delayMs` that calls `read` once for the changes told during it. */
export function createFollowWait(delayMs: number, read: () => void): FollowWait {
  let timer: ReturnType<typeof setTimeout> | null = null;
  return {
    changed() {
      if (timer !== null) return;
      timer = setTimeout(() => {
        timer = null;
        read();
      }, delayMs);
    },
    cancel() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}

/**
 * Reads again at most `delayMs` after each change of `key` not yet read; a null key (no job to
 * follow) drops the waiting read, as does leaving the screen. `read` is taken as it stands when
 * the wait ends.
 */
export function useFollowWait(key: string | null, delayMs: number, read: () => void): void {
  const latest = useRef(read);
  latest.current = read;
  const wait = useMemo(() => createFollowWait(delayMs, () => latest.current()), [delayMs]);
  useEffect(() => () => wait.cancel(), [wait]);
  useEffect(() => {
    if (key === null) wait.cancel();
    else wait.changed();
  }, [key, wait]);
}
