// A small observable object: the stores of the front end are built on it, and components read
// single fields (or lists derived from them) and redraw only when what they read changes.

import { useCallback, useRef, useSyncExternalStore } from "react";

export interface Store<T extends object> {
  get(): T;
  set(patch: Partial<T> | ((state: T) => Partial<T>)): void;
  subscribe(listener: () => void): () => void;
}

/** Makes a store holding `initial`; every `set` replaces the state with a new object. */
export function createStore<T extends object>(initial: T): Store<T> {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(patch) {
      const change = typeof patch === "function" ? patch(state) : patch;
      state = { ...state, ...change };
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

/**
 * Sets the fields of `patch` that differ from the state; a patch that changes nothing tells no
 * listener, as a React state setter given the value it holds draws nothing again.
 */
export function setChanged<T extends object>(store: Store<T>, patch: Partial<T>): void {
  const now = store.get();
  if ((Object.keys(patch) as (keyof T)[]).some((key) => !Object.is(now[key], patch[key]))) store.set(patch);
}

/** Compares two lists element by element (each with `Object.is`). */
export function sameItems<T>(a: readonly T[], b: readonly T[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (!Object.is(a[i], b[i])) return false;
  return true;
}

/**
 * Reads part of a store in a component. `equal` decides whether a newly derived value is the
 * same as the one shown (use `sameItems` for derived lists), so a change elsewhere in the
 * store does not redraw the component.
 */
export function useStore<T extends object, S>(
  store: Store<T>,
  select: (state: T) => S,
  equal: (a: S, b: S) => boolean = Object.is,
): S {
  const selectRef = useRef(select);
  const equalRef = useRef(equal);
  selectRef.current = select;
  equalRef.current = equal;
  const last = useRef<{ value: S } | null>(null);
  const snapshot = useCallback(() => {
    const value = selectRef.current(store.get());
    const seen = last.current;
    if (seen && equalRef.current(seen.value, value)) return seen.value;
    last.current = { value };
    return value;
  }, [store]);
  return useSyncExternalStore(store.subscribe, snapshot, snapshot);
}
