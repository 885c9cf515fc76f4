// Saves documents by themselves a short while after their last change, and at once when asked.
// What waits to be written lives with the page, not with the screen showing it: each file on disk,
// by its kind and path, has one record, whichever screen edits it (Translate and Voice both edit a
// film's Khmer cue file), holding what the disk holds, the newest text of each of its parts (a cue,
// or the whole document) and the chain of its writes. Leaving a screen, choosing another film or
// coming back never drops a change, and a screen that opens the file again goes on from the newest
// of every part, whichever screen typed it. A write carries only the parts that differ from the
// disk, so it never puts back a part another screen changed since; the writes of one file go one
// at a time, in order. A write that failed stays waiting: it is tried again on the next change of
// its file, when the file is opened again, on every flush (a screen left, a film switched, a run
// started) and when the window closes or the page goes away. The sentence of a failed write shows
// in the banner while its film is the chosen one and one of that film's files is not on disk.

import { appStore } from "../../lib/app_store";

export type SaveState = "saved" | "saving" | "failed";

export const saveDelayMs = 500;

/** A document as the parts it is written by: a part is written whole, and compared by identity. */
export type Parts = Readonly<Record<string, unknown>>;

/** How a screen's document splits into the parts of its file, and takes them back. */
export interface DocumentParts<T> {
  of: (value: T) => Parts;
  /** The document with these parts in it, the rest as the screen holds it. */
  lay: (value: T, parts: Parts) => T;
}

// The document as one part: the file is written whole.
const whole: DocumentParts<unknown> = { of: (value) => ({ "": value }), lay: (_value, parts) => parts[""] };

export interface AutosaveHooks<T> {
  /**
   * Writes `changed`, the parts that differ from the disk; `value` is the document the file is to
   * hold, with every part's newest text.
   */
  save: (path: string, value: T, changed: Parts) => Promise<void>;
  /** The save state of the open document. */
  onState: (state: SaveState) => void;
  /** The sentence that tells the user a write failed. */
  failure: (error: unknown) => string;
  /** The parts of the document; without them the document is one part, written whole. */
  parts?: DocumentParts<T>;
}

/** The screen that shows a document: its hooks write it and hear of its state. */
interface Shower<T> {
  hooks: AutosaveHooks<T>;
  parts: DocumentParts<T>;
  delayMs: number;
}

interface Document<T> {
  path: string;
  /** The folder of the film the document belongs to. */
  film: string;
  /** The parts as the disk holds them: as last read or written. */
  disk: Parts;
  /** The newest of every part: what the disk is to hold once every write ends. */
  latest: Parts;
  /** The screen that last opened or changed it, whose save writes it, and its newest document. */
  writer: Shower<T>;
  value: T;
  /** The screen that shows it now, if any. */
  shownBy: Shower<T> | null;
  /** Writes handed that have not ended, and their chain. */
  writes: number;
  writing: Promise<void>;
  timer: ReturnType<typeof setTimeout> | null;
  /** The sentence of its last failed write, while no write has landed since. */
  failure: string | null;
  /** For each part, the count of landed writes (`landedWrites`) when its last write landed. */
  landedAt: Map<string, number>;
}

const documents = new Map<string, Document<unknown>>();

// Counts the writes that landed in the page, any document's: a read asked for at one count holds
// no part written after it.
let landedWrites = 0;

/**
 * The mark of a read of a file asked for now: given to `opened` with what the read answers, it
 * tells which parts were written while the read was under way, and so are older in its answer.
 */
export function readMark(): number {
  return landedWrites;
}

// Changes waiting outside any document, written as the page goes.
const waiting = new Set<() => Promise<boolean>>();

/** Counts a change waiting outside an autosave among those written as the page goes, or no longer. */
export function setWaiting(flush: () => Promise<boolean>, isWaiting: boolean): void {
  if (isWaiting) waiting.add(flush);
  else waiting.delete(flush);
}

/** The parts of `latest` that differ from `disk`. */
function changesOf(latest: Parts, disk: Parts): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, part] of Object.entries(latest)) if (part !== disk[key]) out[key] = part;
  return out;
}

const hasChanges = <T>(doc: Document<T>) => Object.keys(changesOf(doc.latest, doc.disk)).length > 0;
const onDisk = <T>(doc: Document<T>) => doc.writes === 0 && !hasChanges(doc);

function stateOf<T>(doc: Document<T>): SaveState {
  if (doc.writes > 0) return "saving";
  if (!hasChanges(doc)) return "saved";
  return doc.failure !== null ? "failed" : "saving";
}

const tell = <T>(doc: Document<T>) => doc.shownBy?.hooks.onState(stateOf(doc));

// The failure each film shows in the banner, if any.
const shownFailure = new Map<string, string>();

/** The banner follows the files of a film: a failure shows while one of them is not on disk. */
function report(film: string): void {
  const failed = [...documents.values()].find((doc) => doc.film === film && doc.failure !== null && !onDisk(doc));
  const shown = shownFailure.get(film);
  if (failed !== undefined && failed.failure !== null) {
    shownFailure.set(film, failed.failure);
    appStore.saveFailed(film, failed.failure);
  } else if (shown !== undefined) {
    shownFailure.delete(film);
    appStore.saveLanded(film, shown);
  }
}

function clearTimer<T>(doc: Document<T>): void {
  if (doc.timer !== null) clearTimeout(doc.timer);
  doc.timer = null;
}

async function send<T>(doc: Document<T>): Promise<void> {
  // What differs from the disk now, once the writes before this one have ended.
  const changed = changesOf(doc.latest, doc.disk);
  if (Object.keys(changed).length === 0) {
    doc.writes -= 1;
    tell(doc);
    return;
  }
  const { writer } = doc;
  try {
    await writer.hooks.save(doc.path, writer.parts.lay(doc.value, doc.latest), changed);
    doc.disk = { ...doc.disk, ...changed };
    landedWrites += 1;
    for (const key of Object.keys(changed)) doc.landedAt.set(key, landedWrites);
    doc.failure = null;
    doc.writes -= 1;
    // An undo back to the text on disk, made while this write was under way, was taken as saved;
    // the disk now holds this write, so the undone-to text is written again, whatever screen or
    // film is shown by now.
    if (doc.writes === 0 && doc.timer === null && hasChanges(doc)) hand(doc);
    else tell(doc);
  } catch (error) {
    doc.writes -= 1;
    doc.failure = writer.hooks.failure(error);
    tell(doc);
  }
  report(doc.film);
}

// Writes one after another, so an older text never lands after a newer one.
function hand<T>(doc: Document<T>): void {
  clearTimer(doc);
  doc.writes += 1;
  doc.writing = doc.writing.then(() => send(doc));
}

/** Writes the document's waiting change now, after the writes under way; answers whether it is on disk. */
async function writeNow<T>(doc: Document<T>): Promise<boolean> {
  if (hasChanges(doc) && (doc.writes === 0 || doc.timer !== null)) hand(doc);
  // A write that lands may hand another (an undo back to the text it replaced): that one is waited for too.
  let last: Promise<void> | null = null;
  while (last !== doc.writing) {
    last = doc.writing;
    await last;
  }
  return onDisk(doc);
}

const notOnDisk = (keep: (doc: Document<unknown>) => boolean = () => true) =>
  [...documents.values()].filter((doc) => keep(doc) && !onDisk(doc));

/** Writes every change still waiting in the page, as it goes away; each answers whether its own is on disk. */
export function flushWaiting(): Promise<boolean[]> {
  return Promise.all([...[...waiting].map((flush) => flush()), ...notOnDisk().map(writeNow)]);
}

/**
 * Writes the waiting changes of the film in `film` now and waits for its writes under way, and for
 * those only: a read of its files after this holds every write, and a write of another film that
 * never answers keeps nothing waiting here. Answers whether all of them are on disk.
 */
export async function filmWritten(film: string): Promise<boolean> {
  const written = await Promise.all(notOnDisk((doc) => doc.film === film).map(writeNow));
  return written.every(Boolean);
}

if (typeof window !== "undefined") window.addEventListener("pagehide", () => void flushWaiting());

export interface Autosave<T> {
  /**
   * A document of the film in `film` was opened at `path`, and the editor goes on from the answer:
   * the value, which counts as what the disk holds, with every part of that file still waiting or
   * being written (a failed write, a change made on another screen) laid in, which stays waiting.
   * With the `readMark` taken when the read was asked for, a part whose write landed while the
   * read was under way is taken as written, not as the read found it.
   */
  opened: (path: string, value: T, film: string, mark?: number) => T;
  /** The open document changed; it is written once no change has come for the delay. */
  changed: (value: T) => void;
  /**
   * Writes every waiting change of the files this screen opened now, each to the path it belongs
   * to, after the writes already under way; waits for the open document's writes alone and
   * answers whether it is on disk (a failure was already reported).
   */
  flush: () => Promise<boolean>;
}

/**
 * The autosave of one screen for one kind of file; the records of the files outlive it. Screens
 * that edit the same file give it the same kind, and share its record.
 */
export function createAutosave<T>(kind: string, hooks: AutosaveHooks<T>, delayMs = saveDelayMs): Autosave<T> {
  const self: Shower<T> = { hooks, parts: hooks.parts ?? (whole as DocumentParts<T>), delayMs };
  let open: Document<T> | null = null;
  // The parts of the open document as this screen last gave or took them.
  let shown: Parts = {};
  const mine = new Set<Document<T>>();

  const schedule = (doc: Document<T>) => {
    clearTimer(doc);
    doc.timer = setTimeout(() => hand(doc), doc.writer.delayMs);
  };

  return {
    opened(path, value, film, mark) {
      if (open !== null && open.shownBy === self) open.shownBy = null;
      const read = self.parts.of(value);
      const key = `${kind}\n${path}`;
      let doc = documents.get(key) as Document<T> | undefined;
      // What was not on disk before this read stays waiting over what the read found, and a part
      // written while the read was under way is on disk as it was written.
      const waitingBefore = doc === undefined ? {} : changesOf(doc.latest, doc.disk);
      const writtenSince: Record<string, unknown> = {};
      if (doc !== undefined && mark !== undefined)
        for (const [part, at] of doc.landedAt) if (at > mark && part in doc.disk) writtenSince[part] = doc.disk[part];
      const parts = { ...read, ...writtenSince };
      if (doc === undefined) {
        doc = {
          path,
          film,
          disk: parts,
          latest: parts,
          writer: self,
          value,
          shownBy: null,
          writes: 0,
          writing: Promise.resolve(),
          timer: null,
          failure: null,
          landedAt: new Map(),
        };
        documents.set(key, doc as Document<unknown>);
      }
      mine.add(doc);
      open = doc;
      doc.film = film;
      doc.disk = parts;
      doc.latest = { ...parts, ...waitingBefore };
      doc.writer = self;
      doc.value = value;
      doc.shownBy = self;
      shown = doc.latest;
      if (hasChanges(doc) && doc.writes === 0) schedule(doc);
      else if (!hasChanges(doc)) clearTimer(doc);
      if (!onDisk(doc)) tell(doc);
      report(film);
      const unchanged = Object.keys(waitingBefore).length === 0 && Object.keys(writtenSince).every((part) => writtenSince[part] === read[part]);
      return unchanged ? value : self.parts.lay(value, doc.latest);
    },
    changed(value) {
      const doc = open;
      if (doc === null || doc.shownBy !== self) return;
      const parts = self.parts.of(value);
      const edits = changesOf(parts, shown);
      shown = parts;
      const another = value !== doc.value;
      doc.writer = self;
      doc.value = value;
      if (Object.keys(edits).length === 0) {
        // Another change of the screen's document tries a failed write again.
        if (another && doc.failure !== null && hasChanges(doc) && doc.writes === 0 && doc.timer === null) schedule(doc);
        // Else the document as opened, or a change already taken: nothing new.
        return;
      }
      doc.latest = { ...doc.latest, ...edits };
      clearTimer(doc);
      // Back to what is on disk: nothing more to write, unless a write under way lands other text.
      if (!hasChanges(doc)) {
        tell(doc);
        report(doc.film);
        return;
      }
      hooks.onState("saving");
      schedule(doc);
    },
    flush: async () => {
      // The other files' writes start too, but only the open one is waited for: a write of
      // another film that never answers holds nothing up here.
      const current = open;
      for (const doc of mine) if (doc !== current && !onDisk(doc)) void writeNow(doc);
      return current === null || (await writeNow(current));
    },
  };
}
