// What the page keeps in the browser's storage between visits (local storage) and hands from one
// screen to another (session storage), read and written in this one place. A stored value is
// only ever taken after its reader has checked it whole: a value that does not read (text that
// is not JSON, a field of the wrong type, one missing that has no default) is reported as
// dropped, and the screen goes on from its defaults, so a damaged store or one an older page left
// never reaches a screen as a value it cannot draw. Reading changes nothing, so it may be done
// while a screen is drawn; the screen that drops a value removes it. A storage that cannot be
// read or written counts as empty.

/** The part of the browser's `Storage` the page uses. */
export type StorageLike = Partial<Pick<Storage, "getItem" | "setItem" | "removeItem">>;

/** The page's local storage (kept between visits) or session storage, or none where it is closed. */
export function pageStorage(area: "local" | "session"): StorageLike | null {
  try {
    if (area === "local") return typeof localStorage === "undefined" ? null : localStorage;
    return typeof sessionStorage === "undefined" ? null : sessionStorage;
  } catch {
    return null;
  }
}

/** A stored value as read: none stored, the value it holds, or one that did not read and was dropped. */
export type StoredValue<T> = { state: "none" } | { state: "read"; value: T } | { state: "dropped" };

/** Reads `key`: `read` answers the value the stored text holds, or null when it does not read. */
export function readStored<T>(storage: StorageLike | null | undefined, key: string, read: (text: string) => T | null): StoredValue<T> {
  let text: string | null | undefined;
  try {
    text = storage?.getItem?.(key);
  } catch {
    return { state: "none" };
  }
  if (text === null || text === undefined) return { state: "none" };
  let value: T | null;
  try {
    value = read(text);
  } catch {
    value = null;
  }
  return value !== null ? { state: "read", value } : { state: "dropped" };
}

/** Keeps `text` under `key`; a storage that refuses it (full, closed) is let be. */
export function writeStored(storage: StorageLike | null | undefined, key: string, text: string): void {
  try {
    storage?.setItem?.(key, text);
  } catch {
    // The value then lasts only as long as the screen holds it.
  }
}

/** Removes `key`; a storage that refuses is let be. */
export function removeStored(storage: StorageLike | null | undefined, key: string): void {
  try {
    storage?.removeItem?.(key);
  } catch {
    // Left as it is; it is dropped again when next read.
  }
}

/** The value a JSON text holds, or undefined for text that is not JSON. */
export function jsonValue(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/** An object of JSON (not an array, not null), for a reader to check field by field. */
export function jsonObject(value: unknown): Record<string, unknown> | null {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}
