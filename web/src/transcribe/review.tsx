// The transcript review's state: one whole transcript, edited by value and saved by itself, with
// the selection, the filter, the player and the row actions that the strip (speaker_map), the
// cue list (review_list) and the right panel (review_side) draw from.

import { useCallback, useEffect, useMemo, useRef } from "react";
import { appStore } from "../lib/app_store";
import { api } from "../lib/commands";
import { pushHistory, redoHistory, startHistory, undoHistory, useHeaderUndo, useUndoKeys, type EditHistory } from "../shared/editing/edit_history";
import { errorText } from "../lib/errors";
import { createStore, sameItems, setChanged, useStore } from "../lib/store";
import type { FilmView, Job, Transcript, TranscriptLine } from "../lib/types";
import { createAutosave, filmWritten, type Autosave, type SaveState } from "../shared/editing/autosave";
import { TranscriptPlayer } from "./player";
import {
  confirmLine,
  cuesToCheck,
  filterCounts,
  mergeSpeakers,
  nextAfterConfirm,
  renameSpeaker,
  setLineSpeaker,
  setLineText,
  settleFilter,
  shownLines,
  speakerNumbers,
  splitLine,
  type ActiveFilter,
} from "./review_model";

export interface RowActions {
  select: (n: number, play: boolean) => void;
  setSpeaker: (n: number, s: number) => void;
  setText: (n: number, text: string) => void;
  split: (n: number, position?: number) => void;
  confirm: (n: number) => void;
}

/** What the review holds; the rest of `Review` is derived from it. */
interface ReviewState {
  history: EditHistory<Transcript> | null;
  saveState: SaveState;
  selected: number | null;
  filter: ActiveFilter;
  search: string;
  playing: number | null;
  player: TranscriptPlayer | null;
  /** Why the transcript could not be opened, until it is opened again. */
  openError: string | null;
  /** Counts the user's asks to open it again. */
  reopens: number;
}

export interface Review extends Omit<ReviewState, "history" | "reopens"> {
  transcript: Transcript | null;
  numbers: number[];
  shown: TranscriptLine[];
  counts: ReturnType<typeof filterCounts>;
  actions: RowActions;
  setFilter: (f: ActiveFilter) => void;
  setSearch: (s: string) => void;
  rename: (key: string, name: string) => void;
  merge: (from: number, to: number) => void;
  togglePlay: (id: number, start: number, end: number) => void;
  /** Opens the transcript again after it could not be. */
  reopen: () => void;
}

const emptyCounts = { speaker: 0, low_confidence: 0, very_short: 0 };

const initialReview: ReviewState = {
  history: null,
  saveState: "saved",
  selected: null,
  filter: "all",
  search: "",
  playing: null,
  player: null,
  openError: null,
  reopens: 0,
};

/** Opens the transcript at `path`, keeps its history and saves every change by itself. */
export function useTranscriptReview(path: string | null, film: FilmView | null, job: Job | null): Review {
  const store = useMemo(() => createStore<ReviewState>(initialReview), []);
  const { history, saveState, selected, filter, search, playing, player, openError, reopens } = useStore(store, (s) => s);
  const setHistory = useCallback(
    (next: (h: EditHistory<Transcript>) => EditHistory<Transcript>) => {
      const h = store.get().history;
      if (h === null) return;
      const changed = next(h);
      setChanged(store, { history: changed });
      // At once, not after the next render: a field left as the screen goes commits its change here.
      saverRef.current?.changed(changed.present);
    },
    [store],
  );
  const saverRef = useRef<Autosave<Transcript> | null>(null);
  const setFilter = useCallback((f: ActiveFilter) => setChanged(store, { filter: f }), [store]);
  const setSearch = useCallback((s: string) => setChanged(store, { search: s }), [store]);

  const saver = useMemo(
    () =>
      createAutosave<Transcript>("transcript", {
        // Files made from the transcript (the translation and what follows it) are out of date once it lands.
        save: (p, t) => api.saveTranscript(p, t).then(() => void appStore.refreshFilms()),
        onState: (state) => setChanged(store, { saveState: state }),
        failure: (reason) => `Could not save the transcript. ${errorText(reason)}`,
      }),
    [store],
  );
  saverRef.current = saver;

  // A finished rerun reopens the transcript even when its path stays the same.
  const rerun = job !== null && job.state === "done" ? job.updated_at : null;
  const opening = useRef(0);
  useEffect(() => {
    const token = ++opening.current;
    setChanged(store, { history: null, selected: null, openError: null });
    if (path === null) return undefined;
    // The transcript of the film shown when its path came.
    const forFilm = film?.dir ?? path;
    // Read once this film's writes under way have ended, so the answer holds them.
    filmWritten(forFilm)
      .then(() => api.openTranscript(path))
      .then(
        (t) => {
          if (token !== opening.current) return;
          setChanged(store, { saveState: "saved" });
          // A change of this transcript that is still waiting (a failed write) is what the editor goes on from.
          setChanged(store, { history: startHistory(saver.opened(path, t, forFilm)) });
        },
        (reason) => {
          if (token !== opening.current) return;
          // Shown in place of the transcript; the film list is read again in case its folder went.
          setChanged(store, { openError: `Could not open the transcript. ${errorText(reason)}` });
          void appStore.refreshFilms();
        },
      );
    // A change still waiting when the path changes or the screen closes is written at once.
    return () => void saver.flush();
  }, [path, rerun, reopens, saver, store]);

  const transcript = history?.present ?? null;
  useEffect(() => {
    if (transcript !== null) saver.changed(transcript);
  }, [transcript, saver]);

  // The player follows the transcript's sound.
  const audio = transcript?.audio ?? null;
  const hasTranscript = transcript !== null;
  useEffect(() => {
    if (!hasTranscript) return undefined;
    const made: TranscriptPlayer = new TranscriptPlayer(audio, () => setChanged(store, { playing: made.playing }));
    setChanged(store, { player: made });
    return () => {
      made.close();
      setChanged(store, { playing: null, player: null });
    };
  }, [audio, hasTranscript, store]);

  const undo = useCallback(() => setHistory(undoHistory), [setHistory]);
  const redo = useCallback(() => setHistory(redoHistory), [setHistory]);
  const steps = useMemo(() => ({ undo, redo }), [undo, redo]);
  useUndoKeys(history !== null, undo, redo);
  // No run holds a transcript under review, so its steps are never locked.
  useHeaderUndo(hasTranscript, history, steps, false);

  // The same numbers keep their identity, so an edit that changes none draws only its own row.
  const lastNumbers = useRef<number[]>([]);
  const numbers = useMemo(() => {
    const next = transcript ? speakerNumbers(transcript) : [];
    if (!sameItems(next, lastNumbers.current)) lastNumbers.current = next;
    return lastNumbers.current;
  }, [transcript]);
  const lines = transcript?.lines;
  const counts = useMemo(() => (lines ? filterCounts(lines) : emptyCounts), [lines]);
  const shown = useMemo(() => (lines ? shownLines(lines, filter, search) : []), [lines, filter, search]);

  useEffect(() => {
    const settled = settleFilter(filter, counts, shown, selected);
    if (settled !== filter) setFilter(settled);
  }, [counts, filter, shown, selected, setFilter]);

  const dir = film?.dir ?? null;
  const toCheck = transcript ? cuesToCheck(transcript) : null;
  useEffect(() => {
    if (dir === null || toCheck === null) return;
    appStore.set((s) => (s.toCheck[dir] === toCheck ? {} : { toCheck: { ...s.toCheck, [dir]: toCheck } }));
  }, [dir, toCheck]);

  // Row actions keep one identity; they read the current state from the store.
  const actions = useMemo<RowActions>(() => {
    const edit = (operation: (t: Transcript) => Transcript) => setHistory((h) => pushHistory(h, operation(h.present)));
    return {
      select(n, play) {
        setChanged(store, { selected: n });
        const { history: h, player: p } = store.get();
        const line = h?.present.lines.find((l) => l.n === n);
        if (play && line) p?.play(n, line.start_ms, line.end_ms);
      },
      setSpeaker: (n, s) => edit((t) => setLineSpeaker(t, n, s)),
      setText: (n, text) => edit((t) => setLineText(t, n, text)),
      split: (n, position) => edit((t) => splitLine(t, n, position)),
      confirm(n) {
        const { history: h, filter: f, search: q } = store.get();
        const before = h === null ? [] : shownLines(h.present.lines, f, q);
        edit((t) => confirmLine(t, n));
        setChanged(store, { selected: nextAfterConfirm(before, n) });
      },
    };
  }, [store, setHistory]);

  const rename = useCallback((key: string, name: string) => setHistory((h) => pushHistory(h, renameSpeaker(h.present, key, name))), [setHistory]);
  const merge = useCallback((from: number, to: number) => setHistory((h) => pushHistory(h, mergeSpeakers(h.present, from, to))), [setHistory]);
  const togglePlay = useCallback(
    (id: number, start: number, end: number) => {
      if (!player) return;
      if (player.playing === id) player.stop();
      else player.play(id, start, end);
    },
    [player],
  );

  const reopen = useCallback(() => store.set((s) => ({ reopens: s.reopens + 1 })), [store]);

  return {
    transcript,
    saveState,
    selected,
    filter,
    search,
    playing,
    player,
    openError,
    numbers,
    shown,
    counts,
    actions,
    setFilter,
    setSearch,
    rename,
    merge,
    togglePlay,
    reopen,
  };
}
