// An undo history over immutable document values, the window's undo keys, and the header's
// Undo and Redo lent to the screen whose history it is.

import { useEffect, useMemo, useRef } from "react";
import { appStore, type EditHistoryHandle } from "../../lib/app_store";

/** The most earlier states an edit keeps; the oldest goes first. */
export const historyLimit = 200;

export interface EditHistory<T> {
  /** Earlier values, oldest first. */
  past: T[];
  present: T;
  /** Undone values, the next one to redo first. */
  future: T[];
}

export function startHistory<T>(present: T): EditHistory<T> {
  return { past: [], present, future: [] };
}

/**
 * Makes `next` the present. An operation that answered the very value it was given changed
 * nothing, so it makes no step; any other value is a step, even when it equals the present.
 */
export function pushHistory<T>(history: EditHistory<T>, next: T): EditHistory<T> {
  if (next === history.present) return history;
  const past = [...history.past, history.present];
  if (past.length > historyLimit) past.splice(0, past.length - historyLimit);
  return { past, present: next, future: [] };
}

export function undoHistory<T>(history: EditHistory<T>): EditHistory<T> {
  if (history.past.length === 0) return history;
  return {
    past: history.past.slice(0, -1),
    present: history.past[history.past.length - 1],
    future: [history.present, ...history.future],
  };
}

export function redoHistory<T>(history: EditHistory<T>): EditHistory<T> {
  if (history.future.length === 0) return history;
  return {
    past: [...history.past, history.present],
    present: history.future[0],
    future: history.future.slice(1),
  };
}

export function canUndo(history: EditHistory<unknown> | null): boolean {
  return history !== null && history.past.length > 0;
}

export function canRedo(history: EditHistory<unknown> | null): boolean {
  return history !== null && history.future.length > 0;
}

/** What the undo keys do with a key press: "undo", "redo" or nothing. */
export function undoKeyAction(event: {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  target: EventTarget | null;
}): "undo" | "redo" | null {
  if (event.key.toLowerCase() !== "z" || !(event.ctrlKey || event.metaKey)) return null;
  const target = event.target as { tagName?: string } | null;
  const tag = typeof target?.tagName === "string" ? target.tagName.toUpperCase() : "";
  if (tag === "INPUT" || tag === "TEXTAREA") return null;
  return event.shiftKey ? "redo" : "undo";
}

/**
 * While `active`, Ctrl or Meta+Z anywhere outside an input or text area undoes, and with Shift
 * redoes; the key's own action is then suppressed.
 */
export function useUndoKeys(active: boolean, undo: () => void, redo: () => void): void {
  useEffect(() => {
    if (!active) return undefined;
    const onKey = (event: KeyboardEvent) => {
      const action = undoKeyAction(event);
      if (action === null) return;
      event.preventDefault();
      if (action === "undo") undo();
      else redo();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active, undo, redo]);
}

/** Undo and redo as a screen gives them out: each does nothing while `locked()` says so. */
export interface Steps {
  undo: () => void;
  redo: () => void;
}

export function lockedSteps(locked: () => boolean, undo: () => void, redo: () => void): Steps {
  return {
    undo: () => {
      if (!locked()) undo();
    },
    redo: () => {
      if (!locked()) redo();
    },
  };
}

/**
 * Undo and redo that follow the screen's lock: while a run holds the screen's file (`locked`),
 * they change nothing, whether pressed in the header or on the keys, so no edit is written
 * behind a list the user cannot change. The lock is read when they are called.
 */
export function useLockedSteps(locked: boolean, undo: () => void, redo: () => void): Steps {
  const lockedNow = useRef(locked);
  lockedNow.current = locked;
  return useMemo(() => lockedSteps(() => lockedNow.current, undo, redo), [undo, redo]);
}

/** The header's Undo and Redo for a history that can take these steps; both are off while `locked`. */
export function headerSteps(can: { undo: boolean; redo: boolean }, locked: boolean, steps: Steps): EditHistoryHandle {
  return { canUndo: can.undo && !locked, canRedo: can.redo && !locked, undo: steps.undo, redo: steps.redo };
}

/**
 * Lends the header's Undo and Redo to `history` while `active`, each enabled when it has a step
 * to take and the screen is not `locked`, and takes them back when the screen goes.
 */
export function useHeaderUndo(active: boolean, history: EditHistory<unknown> | null, steps: Steps, locked: boolean): void {
  const undoable = canUndo(history);
  const redoable = canRedo(history);
  useEffect(() => {
    appStore.set({ history: active ? headerSteps({ undo: undoable, redo: redoable }, locked, steps) : null });
  }, [active, undoable, redoable, locked, steps]);
  useEffect(() => () => appStore.set({ history: null }), []);
}
