// The transcript review's state: one whole transcript, edited by value and saved by itself, with
// the selection, the filter, the player and the row actions that the strip (speaker_map), the
// cue list (review_list) and the right panel (review_side) draw from.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { appStore } from "../lib/app_store";
import { api } from "../lib/commands";
import { canRedo, canUndo, pushHistory, redoHistory, startHistory, undoHistory, useUndoKeys, type EditHistory } from "../shared/editing/edit_history";
import { errorText } from "../lib/errors";
import { sameItems } from "../lib/store";
import type { FilmView, Job, Transcript, TranscriptLine } from "../lib/types";
import { createAutosave, type SaveState } from "../shared/editing/autosave";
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

export interface Review {
  transcript: Transcript | null;
  saveState: SaveState;
  selected: number | null;
  filter: ActiveFilter;
  search: string;
  playing: number | null;
  player: TranscriptPlayer | null;
  numbers: number[];
  shown: TranscriptLine[];
  counts: ReturnType<typeof filterCounts>;
  actions: RowActions;
  setFilter: (f: ActiveFilter) => void;
  setSearch: (s: string) => void;
  rename: (key: string, name: string) => void;
  merge: (from: number, to: number) => void;
  togglePlay: (id: number, start: number, end: number) => void;
}

const emptyCounts = { speaker: 0, low_confidence: 0, very_short: 0 };

/** Opens the transcript at `path`, keeps its history and saves every change by itself. */
export function useTranscriptReview(path: string | null, film: FilmView | null, job: Job | null): Review {
  const [history, setHistory] = useState<EditHistory<Transcript> | null>(null);
  const [saveState, setSaveState] = useState<SaveState>("saved");
  const [selected, setSelected] = useState<number | null>(null);
  const [filter, setFilter] = useState<ActiveFilter>("all");
  const [search, setSearch] = useState("");
  const [playing, setPlaying] = useState<number | null>(null);
  const [player, setPlayer] = useState<TranscriptPlayer | null>(null);

  const saver = useMemo(
    () =>
      createAutosave<Transcript>({
        save: (p, t) => api.saveTranscript(p, t).then(() => undefined),
        onState: setSaveState,
        onError: (reason) => appStore.setError(`Could not save the transcript. ${errorText(reason)}`),
      }),
    [],
  );

  // A finished rerun reopens the transcript even when its path stays the same.
  const rerun = job !== null && job.state === "done" ? job.updated_at : null;
  const opening = useRef(0);
  useEffect(() => {
    const token = ++opening.current;
    setHistory(null);
    setSelected(null);
    if (path === null) return undefined;
    api.openTranscript(path).then(
      (t) => {
        if (token !== opening.current) return;
        saver.opened(path, t);
        setSaveState("saved");
        setHistory(startHistory(t));
      },
      (reason) => {
        if (token === opening.current) appStore.setError(`Could not open the transcript. ${errorText(reason)}`);
      },
    );
    // A change still waiting when the path changes or the screen closes is written at once.
    return () => void saver.flush();
  }, [path, rerun, saver]);

  const transcript = history?.present ?? null;
  useEffect(() => {
    if (transcript !== null) saver.changed(transcript);
  }, [transcript, saver]);

  // The player follows the transcript's sound.
  const audio = transcript?.audio ?? null;
  const hasTranscript = transcript !== null;
  useEffect(() => {
    if (!hasTranscript) return undefined;
    const made: TranscriptPlayer = new TranscriptPlayer(audio, () => setPlaying(made.playing));
    setPlayer(made);
    return () => {
      made.close();
      setPlaying(null);
      setPlayer(null);
    };
  }, [audio, hasTranscript]);

  const undo = useCallback(() => setHistory((h) => (h === null ? h : undoHistory(h))), []);
  const redo = useCallback(() => setHistory((h) => (h === null ? h : redoHistory(h))), []);
  useUndoKeys(history !== null, undo, redo);
  const undoable = canUndo(history);
  const redoable = canRedo(history);
  useEffect(() => {
    appStore.set({ history: hasTranscript ? { canUndo: undoable, canRedo: redoable, undo, redo } : null });
  }, [hasTranscript, undoable, redoable, undo, redo]);
  useEffect(() => () => appStore.set({ history: null }), []);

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
  }, [counts, filter, shown, selected]);

  const dir = film?.dir ?? null;
  const toCheck = transcript ? cuesToCheck(transcript) : null;
  useEffect(() => {
    if (dir === null || toCheck === null) return;
    appStore.set((s) => (s.toCheck[dir] === toCheck ? {} : { toCheck: { ...s.toCheck, [dir]: toCheck } }));
  }, [dir, toCheck]);

  // Row actions keep one identity; they read the current state through this reference.
  const now = useRef({ transcript, shown, player });
  now.current = { transcript, shown, player };
  const actions = useMemo<RowActions>(() => {
    const edit = (operation: (t: Transcript) => Transcript) =>
      setHistory((h) => (h === null ? h : pushHistory(h, operation(h.present))));
    return {
      select(n, play) {
        setSelected(n);
        const line = now.current.transcript?.lines.find((l) => l.n === n);
        if (play && line) now.current.player?.play(n, line.start_ms, line.end_ms);
      },
      setSpeaker: (n, s) => edit((t) => setLineSpeaker(t, n, s)),
      setText: (n, text) => edit((t) => setLineText(t, n, text)),
      split: (n, position) => edit((t) => splitLine(t, n, position)),
      confirm(n) {
        const before = now.current.shown;
        edit((t) => confirmLine(t, n));
        setSelected(nextAfterConfirm(before, n));
      },
    };
  }, []);

  const rename = useCallback((key: string, name: string) => setHistory((h) => (h === null ? h : pushHistory(h, renameSpeaker(h.present, key, name)))), []);
  const merge = useCallback((from: number, to: number) => setHistory((h) => (h === null ? h : pushHistory(h, mergeSpeakers(h.present, from, to)))), []);
  const togglePlay = useCallback(
    (id: number, start: number, end: number) => {
      if (!player) return;
      if (player.playing === id) player.stop();
      else player.play(id, start, end);
    },
    [player],
  );

  return { transcript, saveState, selected, filter, search, playing, player, numbers, shown, counts, actions, setFilter, setSearch, rename, merge, togglePlay };
}
