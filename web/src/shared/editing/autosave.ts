// Saves documents by themselves a short while after their last change, and at once when asked.
// What waits to be written lives with the page, not with the screen showing it: each document, by
// its kind and path, keeps the document on disk, the change not yet written and the write under
// way, so leaving a screen, choosing another film or coming back never drops a change, and a screen
// that opens the document again goes on from it. The writes of one document go one at a time, in
// order. A write that failed stays waiting: it is tried again on the next change of its document,
// when the document is opened again, on every flush (a screen left, a film switched, a run started)
// and when the window closes or the page goes away, and the state stays "failed" until it lands.
// Its sentence shows in the banner while its film is the chosen one and leaves once a write lands.

import { appStore } from "../../lib/app_store";

export type SaveState = "saved" | "saving" | "failed";

export const saveDelayMs = 500;

export interface AutosaveHooks<T> {
  save: (path: string, value: T) => Promise<void>;
  /** The save state of the open document. */
  onState: (state: SaveState) => void;
  /** The sentence that tells the user a write failed. */
  failure: (error: unknown) => string;
}

/** The screen that shows a document: its hooks write it and hear of its state. */
interface Shower<T> {
  hooks: AutosaveHooks<T>;
  delayMs: number;
}

interface Document<T> {
  kind: string;
  path: string;
  /** The folder of the film the document belongs to. */
  film: string;
  /** The document last written or read. */
  saved: T | undefined;
  /** The change not yet handed to a write. */
  pending: T | undefined;
  /** The newest document handed to a write that has not ended. */
  underWay: T | undefined;
  /** The document as last opened or changed: what the disk is to hold once every write ends. */
  latest: T | undefined;
  /** The writes of this document, chained. */
  writing: Promise<void>;
  timer: ReturnType<typeof setTimeout> | null;
  /** The sentence of its last failed write, while no write has landed since. */
  failure: string | null;
  /** The screen that last opened it, whose save writes it. */
  writer: Shower<T>;
  /** The screen that shows it now, if any. */
  shownBy: Shower<T> | null;
}

const documents = new Map<string, Document<unknown>>();

// Changes waiting outside any document, written as the page goes.
const waiting = new Set<() => Promise<boolean>>();

/** Counts a change waiting outside an autosave among those written as the page goes, or no longer. */
export function setWaiting(flush: () => Promise<boolean>, isWaiting: boolean): void {
  if (isWaiting) waiting.add(flush);
  else waiting.delete(flush);
}

const onDisk = <T>(doc: Document<T>) => doc.pending === undefined && doc.underWay === undefined;

function clearTimer<T>(doc: Document<T>): void {
  if (doc.timer !== null) clearTimeout(doc.timer);
  doc.timer = null;
}

async function send<T>(doc: Document<T>, value: T): Promise<void> {
  try {
    await doc.writer.hooks.save(doc.path, value);
    doc.saved = value;
    if (doc.underWay === value) doc.underWay = undefined;
    if (doc.failure !== null) appStore.saveLanded(doc.film, doc.failure);
    doc.failure = null;
    if (!onDisk(doc)) return;
    // An undo back to the document on disk, made while this one was being written, was taken as
    // saved; the disk now holds this one, so the undone-to document is written again, whatever
    // screen or film is shown by now.
    if (doc.latest !== undefined && doc.latest !== value) {
      doc.pending = doc.latest;
      hand(doc);
    } else doc.shownBy?.hooks.onState("saved");
  } catch (error) {
    if (doc.underWay === value) doc.underWay = undefined;
    // A newer change already waits and holds all of this one; else this one waits again, unless
    // the user went back to what the disk still holds.
    if (onDisk(doc) && doc.latest !== doc.saved) {
      doc.pending = value;
      doc.shownBy?.hooks.onState("failed");
    } else if (onDisk(doc)) doc.shownBy?.hooks.onState("saved");
    doc.failure = doc.writer.hooks.failure(error);
    appStore.saveFailed(doc.film, doc.failure);
  }
}

// Writes one after another, so an older document never lands after a newer one.
function hand<T>(doc: Document<T>): void {
  clearTimer(doc);
  const value = doc.pending;
  if (value === undefined) return;
  doc.pending = undefined;
  doc.underWay = value;
  doc.writing = doc.writing.then(() => send(doc, value));
}

/** Writes the document's waiting change now, after the writes under way; answers whether it is on disk. */
async function writeNow<T>(doc: Document<T>): Promise<boolean> {
  hand(doc);
  // A write that lands may hand another (an undo back to the document it replaced): that one is waited for too.
  let last: Promise<void> | null = null;
  while (last !== doc.writing) {
    last = doc.writing;
    await last;
  }
  return onDisk(doc);
}

const notOnDisk = (kind?: string) => [...documents.values()].filter((doc) => (kind === undefined || doc.kind === kind) && !onDisk(doc));

/** Writes every change still waiting in the page, as it goes away; each answers whether its own is on disk. */
export function flushWaiting(): Promise<boolean[]> {
  return Promise.all([...[...waiting].map((flush) => flush()), ...notOnDisk().map(writeNow)]);
}

if (typeof window !== "undefined") window.addEventListener("pagehide", () => void flushWaiting());

export interface Autosave<T> {
  /**
   * A document of the film in `film` was opened at `path`, and the editor goes on from the answer:
   * the value, which counts as saved, or, while a change of that document is still waiting or
   * being written (a failed write, a screen left before it landed), that change, which stays waiting.
   */
  opened: (path: string, value: T, film: string) => T;
  /** The open document changed; it is written once no change has come for the delay. */
  changed: (value: T) => void;
  /**
   * Writes every waiting change of this kind of document now, each to the path it belongs to,
   * after the writes already under way; answers whether the open document is on disk (a
   * failure was already reported).
   */
  flush: () => Promise<boolean>;
}

/** The autosave of one screen for one kind of document; the documents themselves outlive it. */
export function createAutosave<T>(kind: string, hooks: AutosaveHooks<T>, delayMs = saveDelayMs): Autosave<T> {
  const self: Shower<T> = { hooks, delayMs };
  let open: Document<T> | null = null;

  const documentAt = (path: string, film: string): Document<T> => {
    const key = `${kind}\n${path}`;
    let doc = documents.get(key) as Document<T> | undefined;
    if (doc === undefined) {
      doc = {
        kind,
        path,
        film,
        saved: undefined,
        pending: undefined,
        underWay: undefined,
        latest: undefined,
        writing: Promise.resolve(),
        timer: null,
        failure: null,
        writer: self,
        shownBy: null,
      };
      documents.set(key, doc as Document<unknown>);
    }
    return doc;
  };
  const schedule = (doc: Document<T>) => {
    clearTimer(doc);
    doc.timer = setTimeout(() => hand(doc), doc.writer.delayMs);
  };

  return {
    opened(path, value, film) {
      if (open !== null && open.shownBy === self) open.shownBy = null;
      const doc = documentAt(path, film);
      open = doc;
      doc.film = film;
      doc.writer = self;
      doc.shownBy = self;
      const edit = doc.pending ?? doc.underWay;
      if (edit === undefined) doc.saved = value;
      doc.latest = edit ?? value;
      if (doc.pending !== undefined) {
        hooks.onState(doc.failure !== null ? "failed" : "saving");
        schedule(doc);
      } else if (edit !== undefined) hooks.onState("saving");
      return doc.latest;
    },
    changed(value) {
      const doc = open;
      // The document as opened, or a change already waiting: nothing new.
      if (doc === null || doc.shownBy !== self || value === doc.latest) return;
      doc.latest = value;
      clearTimer(doc);
      // Back to what is on disk, or to what is being written there: nothing more to write.
      if (value === doc.saved || value === doc.underWay) {
        doc.pending = undefined;
        if (doc.underWay === undefined) hooks.onState("saved");
        return;
      }
      doc.pending = value;
      hooks.onState("saving");
      schedule(doc);
    },
    flush: async () => {
      await Promise.all(notOnDisk(kind).map(writeNow));
      return open === null || onDisk(open);
    },
  };
}
