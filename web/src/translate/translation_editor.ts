// The translation editor's state: the document with its undo history, the automatic save, the
// proposals of a shorter-lines run, the filter, the selection and one cue's alternatives.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { appStore } from "../lib/app_store";
import { pushHistory, redoHistory, startHistory, undoHistory, useHeaderUndo, useLockedSteps, useUndoKeys, type EditHistory } from "../shared/editing/edit_history";
import { errorText } from "../lib/errors";
import type { Alternatives, TranslateView, TranslationDoc } from "../lib/types";
import { pageStorage, readStored, removeStored } from "../lib/page_storage";
import { focusCueKey } from "../lib/tools";
import { createAutosave, type Autosave, type DocumentParts, type SaveState } from "../shared/editing/autosave";
import {
  applyTexts,
  editsOf,
  emptySelection,
  filterCounts,
  handedCue,
  readHandedCue,
  selectOne,
  settleFilter,
  shownLines,
  type FilterCounts,
  type LineFilter,
  type RowSelection,
} from "./editor_model";
import { translateApi } from "./translate_api";

export interface AlternativesState {
  n: number;
  busy: boolean;
  alts: Alternatives | null;
  error: string | null;
}

export interface TranslationEditor {
  doc: TranslationDoc | null;
  saveStatus: SaveState;
  proposals: Record<string, string>;
  filter: LineFilter;
  setFilter: (filter: LineFilter) => void;
  counts: FilterCounts;
  shown: TranslationDoc["lines"];
  selection: RowSelection;
  setSelection: (selection: RowSelection) => void;
  alternatives: AlternativesState | null;
  setAlternatives: (state: AlternativesState | null) => void;
  /** Changes one line's Khmer; a change that changes nothing makes no undo step. */
  setLineText: (n: number, text: string) => void;
  /** Takes the ticked proposals as one change, then drops every proposal. */
  takeProposals: (texts: ReadonlyMap<number, string>) => void;
  discardProposals: () => void;
  /** Writes the present document now when it is not the one on disk; answers whether it is. */
  flushSave: () => Promise<boolean>;
}

const noCounts: FilterCounts = { long: 0, failed: 0, changed: 0, edited: 0 };

/**
 * The Khmer cue file as its cues' texts, by cue number: Voice edits the same texts, and each
 * screen's edits of a cue reach the other through them.
 */
export const cueTextParts: DocumentParts<TranslationDoc> = {
  of: (doc) => Object.fromEntries(doc.lines.map((line) => [String(line.n), line.text])),
  lay: (doc, parts) => {
    const texts = new Map<number, string>();
    for (const line of doc.lines) {
      const text = parts[String(line.n)];
      if (typeof text === "string" && text !== line.text) texts.set(line.n, text);
    }
    return applyTexts(doc, texts);
  },
};

/** The Translate screen's autosave of a Khmer cue file, which writes the cues changed since the disk. */
export function createTranslationAutosave(onState: (state: SaveState) => void): Autosave<TranslationDoc> {
  return createAutosave<TranslationDoc>("translation", {
    // The cues that differ from the disk, each as the document holds it.
    // Files made from the translation (the voice track, the export) are out of date once it lands.
    save: (path, doc, changed) =>
      translateApi.save(path, editsOf(doc, new Set(Object.keys(changed).map(Number)))).then(() => void appStore.refreshFilms()),
    onState,
    failure: (reason) => `Could not save the translation. ${errorText(reason)}`,
    parts: cueTextParts,
  });
}

/**
 * The editor of the film in `dir`, whose translation `view` holds once read (by a read of the
 * `readMark` given); while `locked` (a job of the film is queued or running) nothing changes its
 * lines, undo and redo included.
 */
export function useTranslationEditor(view: TranslateView | null, mark: number | undefined, dir: string | null, locked: boolean): TranslationEditor {
  const [history, setHistoryState] = useState<EditHistory<TranslationDoc> | null>(null);
  // The history as last set, read by a change made as the screen goes (a field left by a click on
  // a tab), when no render follows.
  const historyNow = useRef<EditHistory<TranslationDoc> | null>(null);
  const [saveStatus, setSaveStatus] = useState<SaveState>("saved");
  const [proposals, setProposals] = useState<Record<string, string>>({});
  const [filter, setFilter] = useState<LineFilter>("all");
  const [selection, setSelection] = useState<RowSelection>(emptySelection);
  const [alternatives, setAlternatives] = useState<AlternativesState | null>(null);

  const saver = useMemo(() => createTranslationAutosave(setSaveStatus), []);

  // A change reaches the autosave at once, not after the next render.
  const setHistory = useCallback(
    (next: EditHistory<TranslationDoc> | null | ((h: EditHistory<TranslationDoc> | null) => EditHistory<TranslationDoc> | null)) => {
      const before = historyNow.current;
      const after = typeof next === "function" ? next(before) : next;
      if (after === before) return;
      historyNow.current = after;
      setHistoryState(after);
      if (after !== null && before !== null) saver.changed(after.present);
    },
    [saver],
  );

  // Each view starts a fresh history from the file as it now stands.
  useEffect(() => {
    const doc = view?.doc ?? null;
    setSaveStatus("saved");
    setAlternatives(null);
    if (view === null || doc === null) {
      setHistory(null);
      setProposals({});
      return undefined;
    }
    // A change of this file that is still waiting (a failed write) is what the editor goes on from.
    // The view is read for the film shown, so the film at its arrival is the film it belongs to.
    setHistory(startHistory(saver.opened(view.out, doc, dir ?? view.out, mark)));
    setProposals(doc.proposals ?? {});
    // A hand-off for another file stays for that file's screen; one that does not read is none.
    const session = pageStorage("session");
    const stored = readStored(session, focusCueKey, readHandedCue);
    const handed = handedCue(stored.state === "read" ? stored.value : null, view.out, doc);
    if (handed !== null) {
      removeStored(session, focusCueKey);
      setFilter("all");
      setSelection(selectOne(handed));
    }
    // A change still waiting when another view arrives or the screen closes is written at once.
    return () => void saver.flush();
  }, [view, mark, saver, setHistory]);

  const doc = history?.present ?? null;
  useEffect(() => {
    if (doc !== null) saver.changed(doc);
  }, [doc, saver]);

  const undo = useCallback(() => setHistory((h) => (h === null ? h : undoHistory(h))), [setHistory]);
  const redo = useCallback(() => setHistory((h) => (h === null ? h : redoHistory(h))), [setHistory]);
  const hasDoc = doc !== null;
  const steps = useLockedSteps(locked, undo, redo);
  useUndoKeys(hasDoc, steps.undo, steps.redo);
  useHeaderUndo(hasDoc, history, steps, locked);

  const counts = useMemo(() => (doc ? filterCounts(doc) : noCounts), [doc]);
  const settled = settleFilter(filter, counts);
  useEffect(() => {
    if (settled !== filter) setFilter(settled);
  }, [settled, filter]);
  const shown = useMemo(() => (doc ? shownLines(doc, settled) : []), [doc, settled]);

  const setLineText = useCallback(
    (n: number, text: string) => setHistory((h) => (h === null ? h : pushHistory(h, applyTexts(h.present, new Map([[n, text]]))))),
    [setHistory],
  );

  const out = view?.out ?? null;
  const clear = useCallback(() => {
    setProposals({});
    if (out === null) return;
    translateApi.clearProposals(out).catch((reason) => appStore.setError(errorText(reason)));
  }, [out]);

  const takeProposals = useCallback(
    (texts: ReadonlyMap<number, string>) => {
      setHistory((h) => (h === null ? h : pushHistory(h, applyTexts(h.present, texts))));
      clear();
    },
    [clear, setHistory],
  );

  const flushSave = useCallback(() => saver.flush(), [saver]);

  return {
    doc,
    saveStatus,
    proposals,
    filter: settled,
    setFilter,
    counts,
    shown,
    selection,
    setSelection,
    alternatives,
    setAlternatives,
    setLineText,
    takeProposals,
    discardProposals: clear,
    flushSave,
  };
}
