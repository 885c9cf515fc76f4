// The voice screen's state: the film's cue view and its draft with their history, saved by
// themselves; the engine and its key; the quote and the runs; the selection, the filter and the
// players. The strip (voice_strip), the left panel (voice_settings), the timeline and cue list
// (voice_center) and the right panel (voice_side) draw from it.

import { useCallback, useEffect, useMemo, useRef, useSyncExternalStore, type RefObject } from "react";
import { appStore, currentFilm } from "../lib/app_store";
import { inApp } from "../lib/bridge";
import { api, fileNameOf } from "../lib/commands";
import { errorText } from "../lib/errors";
import { useFollowWait } from "../lib/follow_wait";
import { jobStore, latestJob } from "../lib/job_store";
import { createStore, setChanged, useStore } from "../lib/store";
import type { AddonStatus, ClipRow, Draft, Estimate, FilmView, Job, VoiceQuote, VoiceView } from "../lib/types";
import { filmWritten, type SaveState } from "../shared/editing/autosave";
import { saveDontAsk } from "../shared/cost_sheet";
import { pushHistory, redoHistory, startHistory, undoHistory, undoKeyAction, useHeaderUndo, useLockedSteps, type EditHistory } from "../shared/editing/edit_history";
import { ClipPlayer } from "./clip_player";
import { voiceApi, type SexGuessWith } from "./voice_api";
import { createVoiceAutosave, type VoiceDoc } from "./voice_autosave";
import {
  applySexGuess,
  voiceLocked,
  draftKey,
  engineChoiceOf,
  engineInfo,
  filteredCues,
  originalCaption,
  settleFilter,
  stateCounts,
  stepSelection,
  textsOf,
  toVoiceOf,
  voicedOf,
  watchLines,
  zoomStart,
  keyMissing as isKeyMissing,
  type EngineChoice,
  type Segment,
  type StateFilter,
} from "./voice_model";

/** What the Gemini or pitch guess of each speaker's sex stands at: asking, failed, or the pitch heard. */
export type SexGuess = "busy" | string | Record<string, number | null> | null;

export interface LocalEngine {
  status: AddonStatus | null;
  busy: boolean;
  error: string | null;
}

/** What the screen holds; the rest of `Voice` is derived from it. */
interface VoiceState {
  engine: EngineChoice | null;
  keySaved: boolean | null;
  // undefined while opening; null when the film has no Khmer cue file.
  view: VoiceView | null | undefined;
  /** Why the cues could not be opened, until they are opened again. */
  openError: string | null;
  /** Counts the user's asks to open them again. */
  reopens: number;
  history: EditHistory<VoiceDoc> | null;
  saveState: SaveState;
  quote: VoiceQuote | null;
  sheet: VoiceQuote | null;
  dontAsk: boolean;
  selected: number | null;
  filter: StateFilter;
  zoom: number;
  logOpen: boolean;
  guess: SexGuess;
  geminiQuote: Estimate | null;
  local: LocalEngine;
  caption: string | null;
}

const initialVoice: VoiceState = {
  engine: null,
  keySaved: null,
  view: undefined,
  openError: null,
  reopens: 0,
  history: null,
  saveState: "saved",
  quote: null,
  sheet: null,
  dontAsk: false,
  selected: null,
  filter: "all",
  zoom: zoomStart,
  logOpen: false,
  guess: null,
  geminiQuote: null,
  local: { status: null, busy: false, error: null },
  caption: null,
};

export interface Voice extends VoiceState {
  film: FilmView | null;
  films: FilmView[];
  dir: string | null;
  latest: Job | null;
  /** The job not finished yet, if any. */
  active: Job | null;
  running: boolean;
  /** The view once it is read and the film has a cue file. */
  loaded: VoiceView | null;
  draft: Draft | null;
  texts: Record<string, string> | null;
  counts: ReturnType<typeof stateCounts>;
  toVoice: number;
  allCues: number;
  voiced: number;
  shownFilter: StateFilter;
  shown: readonly ClipRow[];
  srtName: string;
  outName: string;
  /** The cue file labels its speakers. */
  labels: boolean;
  keyMissing: boolean;
  /** The film's own video, played from the left panel. */
  source: string | null;
  player: ClipPlayer;
  playing: string | null;
  video: RefObject<HTMLVideoElement | null>;
  readKey: () => void;
  change: (edit: (doc: VoiceDoc) => VoiceDoc) => void;
  changeDraft: (edit: (d: Draft) => Draft) => void;
  setFilter: (filter: StateFilter) => void;
  setZoom: (zoom: number) => void;
  setDontAsk: (on: boolean) => void;
  toggleLog: () => void;
  closeSheet: () => void;
  closeGeminiSheet: () => void;
  startRun: (confirmed: number | null, ticked: boolean) => Promise<void>;
  resumeRun: (job: Job) => Promise<void>;
  voiceAction: () => Promise<void>;
  runGuess: (withWhat: SexGuessWith, usd: number | null) => Promise<void>;
  askGemini: () => Promise<void>;
  confirmGemini: () => Promise<void>;
  chooseEngine: (choice: EngineChoice) => Promise<void>;
  installLocal: (update: boolean) => Promise<void>;
  keep: () => Promise<void>;
  toggleTrack: () => void;
  toggleCue: (cue: ClipRow) => void;
  playSegments: (id: string, segments: (Segment | null)[]) => void;
  playOriginal: (cue: ClipRow, extra?: string | null) => void;
  onVideoTime: () => void;
  watch: (tag: string) => void;
  selectOnly: (n: number) => void;
  onRow: (n: number) => void;
  onRowPlay: (cue: ClipRow) => void;
  seek: (ms: number) => void;
  /** Opens the cues again after they could not be. */
  reopen: () => void;
}

function usePlayer(): [ClipPlayer, string | null] {
  const player = useMemo(() => new ClipPlayer(), []);
  useEffect(() => () => player.close(), [player]);
  const subscribe = useCallback((listen: () => void) => player.onChange(listen), [player]);
  const playing = useSyncExternalStore(subscribe, () => player.playing);
  return [player, playing];
}

/** Opens the current film's Khmer cues for voicing and follows its job; the screen's parts draw from it. */
export function useVoiceScreen(): Voice {
  const film = useStore(appStore, (s) => currentFilm(s));
  const films = useStore(appStore, (s) => s.films);
  const dir = film?.dir ?? null;
  const latest = useStore(jobStore, () => (dir !== null ? latestJob(dir, "voice") : null));

  const store = useMemo(() => createStore<VoiceState>(initialVoice), []);
  const state = useStore(store, (s) => s);
  const { engine, view, history, filter, dontAsk, geminiQuote } = state;
  const [player, playing] = usePlayer();
  const video = useRef<HTMLVideoElement>(null);
  const stopAt = useRef<number | null>(null);
  const watchAt = useRef(new Map<string, number>());

  const present = history?.present ?? null;
  const draft = present?.draft ?? null;
  const texts = present?.texts ?? null;
  const loaded = view !== undefined && view !== null ? view : null;
  /** The draft as it stands now, for runs that start after a write. */
  const draftNow = useCallback(() => store.get().history?.present.draft ?? null, [store]);
  const viewNow = useCallback(() => store.get().view ?? null, [store]);

  // ---- Settings, engine and key ----
  useEffect(() => {
    api.getSettings().then(
      (s) => setChanged(store, { engine: engineChoiceOf(s.voice_engine) }),
      () => setChanged(store, { engine: "azure" }),
    );
  }, [store]);
  const keyId = engine === null ? null : engineInfo[engine].keyId;
  const readKey = useCallback(() => {
    if (keyId === null) return;
    api.keyStatuses().then(
      (keys) => setChanged(store, { keySaved: keys[keyId] === true }),
      () => undefined,
    );
  }, [keyId, store]);
  useEffect(() => {
    setChanged(store, { keySaved: null });
    readKey();
  }, [readKey, store]);
  useEffect(() => {
    if (engine !== "voxcpm_local") return;
    voiceApi.localStatus().then(
      (status) => store.set((s) => ({ local: { ...s.local, status } })),
      () => undefined,
    );
  }, [engine, store]);

  // ---- Opening and saving ----
  const opening = useRef(0);
  const saver = useMemo(
    () =>
      createVoiceAutosave(
        {
          send: voiceApi.save,
          // The answer replaces the view only while that film's view shows.
          onView: (forDir, answer) => {
            if (forDir === (currentFilm(appStore.get())?.dir ?? null) && store.get().view) setChanged(store, { view: answer });
          },
          onTextsWritten: () => void appStore.refreshFilms(),
          onState: (saveState) => setChanged(store, { saveState }),
        },
        errorText,
      ),
    [store],
  );

  const doneMark = latest !== null && latest.state === "done" ? latest.updated_at : 0;
  // A Khmer cue file written while the screen shows (a translation that ends, a full dub) is
  // taken up as soon as the film's files are read again, without leaving the screen.
  const hasKhmer = film !== null && film.files.some((file) => file.name === `${film.stem}.km.srt`);
  const reopens = state.reopens;
  useEffect(() => {
    setChanged(store, { view: undefined, openError: null, history: null, selected: null, saveState: "saved" });
    if (dir === null || engine === null) return undefined;
    const token = ++opening.current;
    // The view is read once this film's writes under way have ended, so it holds them (another
    // film's are not waited for); a change whose write failed is taken over from the autosave.
    filmWritten(dir)
      .then(() => voiceApi.open(dir))
      .then(
        (answer) => {
          if (token !== opening.current) return;
          if (answer === null) {
            setChanged(store, { view: null });
            return;
          }
          const opened = saver.opened(dir, answer.srt, { draft: answer.draft, texts: textsOf(answer.cues) });
          setChanged(store, { view: answer, history: startHistory(opened) });
        },
        (reason) => {
          if (token !== opening.current) return;
          // Shown in place of the cues; the film list is read again in case its folder went.
          setChanged(store, { openError: `Could not open the Khmer subtitles. ${errorText(reason)}` });
          void appStore.refreshFilms();
        },
      );
    // A change still waiting is written at once, to the film it belongs to.
    return () => {
      opening.current += 1;
      void saver.flush();
    };
  }, [dir, engine, doneMark, hasKhmer, reopens, saver, store]);

  useEffect(() => {
    if (present !== null) saver.changed(present);
  }, [present, saver]);

  const setHistory = useCallback(
    (next: (h: EditHistory<VoiceDoc>) => EditHistory<VoiceDoc>) => {
      const h = store.get().history;
      if (h === null) return;
      const changed = next(h);
      setChanged(store, { history: changed });
      // At once, not after the next render: a field left as the screen goes commits its change here.
      saver.changed(changed.present);
    },
    [store, saver],
  );
  const change = useCallback((edit: (doc: VoiceDoc) => VoiceDoc) => setHistory((h) => pushHistory(h, edit(h.present))), [setHistory]);
  const changeDraft = useCallback(
    (edit: (d: Draft) => Draft) =>
      change((doc) => {
        const next = edit(doc.draft);
        return next === doc.draft ? doc : { ...doc, draft: next };
      }),
    [change],
  );
  // ---- Following the job ----
  const active = latest !== null && latest.state !== "done" ? latest : null;
  const running = voiceLocked(latest);

  // While a run voices the cue file, its text field and the draft's controls are off, and so are
  // undo and redo: they would write the file behind the run.
  const undoStep = useCallback(() => setHistory(undoHistory), [setHistory]);
  const redoStep = useCallback(() => setHistory(redoHistory), [setHistory]);
  const steps = useLockedSteps(running, undoStep, redoStep);
  const { undo, redo } = steps;
  const hasHistory = history !== null;
  useHeaderUndo(hasHistory, history, steps, running);
  const progressKey = active && dir !== null ? `${dir}|${active.parts_done}:${active.state}` : null;
  useFollowWait(progressKey, 900, () => {
    if (dir === null) return;
    const token = opening.current;
    voiceApi.open(dir).then(
      (answer) => {
        if (token === opening.current && answer && store.get().view) setChanged(store, { view: answer });
      },
      () => undefined,
    );
  });

  // ---- The quote ----
  const counts = useMemo(() => stateCounts(loaded?.cues ?? []), [loaded]);
  const toVoice = toVoiceOf(counts);
  const allCues = loaded?.cues.length ?? 0;
  const voiced = voicedOf(counts, allCues);
  const quoteKey = draft && loaded && dir ? `${draftKey(draft)}|${toVoice}|${loaded.engine}` : null;
  useEffect(() => {
    if (quoteKey === null || dir === null) {
      setChanged(store, { quote: null });
      return undefined;
    }
    let live = true;
    const timer = setTimeout(() => {
      const d = draftNow();
      if (d === null) return;
      voiceApi.quote(dir, d).then(
        (answer) => live && setChanged(store, { quote: answer }),
        () => live && setChanged(store, { quote: null }),
      );
    }, 300);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [quoteKey, dir, draftNow, store]);

  // ---- Runs ----
  async function startRun(confirmed: number | null, ticked: boolean) {
    setChanged(store, { sheet: null });
    if (dir === null || draftNow() === null) return;
    // The run reads the cue file: what is typed goes there first, and a failed write (already
    // reported) starts nothing.
    if (!(await saver.flush())) return;
    try {
      if (ticked) await saveDontAsk();
      await voiceApi.start(dir, draftNow()!, confirmed);
    } catch (reason) {
      appStore.setError(errorText(reason));
    }
  }
  /** Takes a stopped run up again once what is typed is in the cue file it reads. */
  async function resumeRun(job: Job) {
    if (await saver.flush()) await jobStore.resume(job);
  }
  async function voiceAction() {
    if (dir === null || draftNow() === null) return;
    // The quote counts the lines to voice from the cue file, so it is written first too.
    if (!(await saver.flush())) return;
    let answer: VoiceQuote;
    try {
      answer = await voiceApi.quote(dir, draftNow()!);
    } catch (reason) {
      appStore.setError(errorText(reason));
      return;
    }
    setChanged(store, { quote: answer });
    if (answer.estimate && !answer.estimate.under_dont_ask) setChanged(store, { dontAsk: false, sheet: answer });
    else await startRun(null, dontAsk);
  }

  async function runGuess(withWhat: SexGuessWith, usd: number | null) {
    if (dir === null) return;
    setChanged(store, { geminiQuote: null, guess: "busy" });
    try {
      const answer = await voiceApi.guessSex(dir, withWhat, usd);
      const hz: Record<string, number | null> = {};
      for (const [tag, g] of Object.entries(answer)) hz[tag] = g.hz;
      setChanged(store, { guess: hz });
      const voices = viewNow()?.voices ?? [];
      changeDraft((d) => applySexGuess(d, voices, answer));
    } catch (reason) {
      setChanged(store, { guess: errorText(reason) });
    }
  }
  async function askGemini() {
    if (dir === null) return;
    try {
      const estimate = await voiceApi.sexQuote(dir);
      if (estimate && !estimate.under_dont_ask) setChanged(store, { geminiQuote: estimate });
      else await runGuess("gemini", estimate?.usd ?? null);
    } catch (reason) {
      setChanged(store, { guess: errorText(reason) });
    }
  }
  async function confirmGemini() {
    const estimate = geminiQuote;
    if (estimate === null) return;
    if (dontAsk) {
      try {
        await saveDontAsk();
      } catch (reason) {
        setChanged(store, { guess: errorText(reason) });
        return;
      }
    }
    await runGuess("gemini", estimate.usd);
  }

  async function chooseEngine(choice: EngineChoice) {
    if (choice === engine) return;
    try {
      const settings = await api.getSettings();
      await api.setSettings({ ...settings, voice_engine: choice });
    } catch (reason) {
      appStore.setError(errorText(reason));
      return;
    }
    setChanged(store, { engine: choice });
  }
  async function installLocal(update: boolean) {
    store.set((s) => ({ local: { ...s.local, busy: true, error: null } }));
    try {
      const status = await (update ? voiceApi.localUpdate() : voiceApi.localInstall());
      setChanged(store, { local: { status, busy: false, error: null } });
    } catch (reason) {
      store.set((s) => ({ local: { ...s.local, busy: false, error: errorText(reason) } }));
    }
  }
  async function keep() {
    if (dir === null) return;
    try {
      await voiceApi.keep(dir);
      const answer = await voiceApi.open(dir);
      if (answer) setChanged(store, { view: answer });
      await appStore.refreshFilms();
    } catch (reason) {
      appStore.setError(errorText(reason));
    }
  }

  // ---- Playing ----
  const source = film?.source ? `${film.dir}/${film.source}` : null;
  const toggleTrack = useCallback(() => {
    const v = viewNow();
    if (!v) return;
    if (player.playing === "track") {
      player.stop();
      return;
    }
    const from = player.position >= v.total_ms ? 0 : player.position;
    player.play("track", [{ path: v.out_exists ? v.out : null, at: from, from, dur: v.total_ms - from }]);
  }, [player, viewNow]);
  const toggleCue = useCallback(
    (cue: ClipRow) => {
      const id = `cue-${cue.n}`;
      if (player.playing === id) {
        player.stop();
        return;
      }
      const dur = cue.voice_ms ? cue.voice_ms / cue.speed : cue.end_ms - cue.start_ms;
      player.play(id, [{ path: cue.clip, at: cue.start_ms, from: 0, dur }]);
    },
    [player],
  );
  const playSegments = (id: string, segments: (Segment | null)[]) => {
    if (player.playing === id) player.stop();
    else if (segments.every((s) => s !== null)) player.play(id, segments as Segment[]);
  };
  const playOriginal = useCallback(
    (cue: ClipRow, extra: string | null = null) => {
      setChanged(store, { caption: originalCaption(cue, extra) });
      player.stop();
      const el = video.current;
      if (!el) return;
      stopAt.current = cue.end_ms / 1000;
      el.currentTime = cue.start_ms / 1000;
      el.play().catch(() => undefined);
    },
    [player, store],
  );
  const onVideoTime = () => {
    const el = video.current;
    if (el && stopAt.current !== null && el.currentTime >= stopAt.current) {
      el.pause();
      stopAt.current = null;
    }
  };
  const watch = (tag: string) => {
    const v = viewNow();
    if (!v) return;
    const lines = watchLines(v.cues, tag);
    if (lines.length === 0) return;
    const at = ((watchAt.current.get(tag) ?? -1) + 1) % lines.length;
    watchAt.current.set(tag, at);
    playOriginal(lines[at], `line ${at + 1} of ${lines.length}`);
  };

  const select = useCallback(
    (n: number, play = false) => {
      setChanged(store, { selected: n });
      const cue = viewNow()?.cues.find((c) => c.n === n);
      if (!cue) return;
      if (player.playing !== null) player.stop();
      player.seek(cue.start_ms);
      if (play) toggleCue(cue);
      requestAnimationFrame(() => document.getElementById(`vcue-${n}`)?.scrollIntoView({ block: "nearest" }));
    },
    [player, toggleCue, store, viewNow],
  );
  const selectOnly = useCallback((n: number) => select(n, false), [select]);
  const onRow = useCallback((n: number) => select(n, true), [select]);
  const onRowPlay = useCallback(
    (cue: ClipRow) => {
      setChanged(store, { selected: cue.n });
      if (cue.clip !== null || !inApp) toggleCue(cue);
      else playOriginal(cue);
    },
    [toggleCue, playOriginal, store],
  );
  const seek = useCallback(
    (ms: number) => {
      const wasPlaying = player.playing === "track";
      player.stop();
      player.seek(ms);
      if (wasPlaying) toggleTrack();
    },
    [player, toggleTrack],
  );

  // ---- Filters and keys ----
  const shownFilter = settleFilter(filter, counts);
  useEffect(() => {
    if (shownFilter !== filter) setChanged(store, { filter: shownFilter });
  }, [shownFilter, filter, store]);
  const shown = useMemo(() => filteredCues(loaded?.cues ?? [], shownFilter), [loaded, shownFilter]);
  useEffect(() => {
    if (!hasHistory) return undefined;
    const onKey = (event: KeyboardEvent) => {
      const target = event.target as HTMLElement | null;
      if (target?.closest?.("input, textarea, select, dialog")) return;
      const action = undoKeyAction(event);
      if (action !== null) {
        event.preventDefault();
        if (action === "undo") undo();
        else redo();
        return;
      }
      if (event.key === " " && target?.closest?.("button") == null) {
        event.preventDefault();
        toggleTrack();
        return;
      }
      if ((event.key === "ArrowDown" || event.key === "ArrowUp") && target?.closest?.(".vcue-list")) {
        event.preventDefault();
        const n = stepSelection(shown, store.get().selected, event.key === "ArrowDown" ? 1 : -1);
        if (n !== null) select(n, false);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [hasHistory, undo, redo, toggleTrack, select, shown, store]);

  // The setters keep one identity, as a state hook's do, so the parts given them draw only when
  // what they show changes.
  const setters = useMemo(
    () => ({
      setFilter: (f: StateFilter) => setChanged(store, { filter: f }),
      setZoom: (zoom: number) => setChanged(store, { zoom }),
      setDontAsk: (on: boolean) => setChanged(store, { dontAsk: on }),
      toggleLog: () => store.set((s) => ({ logOpen: !s.logOpen })),
      closeSheet: () => setChanged(store, { sheet: null }),
      closeGeminiSheet: () => setChanged(store, { geminiQuote: null }),
      reopen: () => store.set((s) => ({ reopens: s.reopens + 1 })),
    }),
    [store],
  );

  return {
    ...state,
    film,
    films,
    dir,
    latest,
    active,
    running,
    loaded,
    draft,
    texts,
    counts,
    toVoice,
    allCues,
    voiced,
    shownFilter,
    shown,
    srtName: loaded ? fileNameOf(loaded.srt) : "",
    outName: loaded ? fileNameOf(loaded.out) : "",
    labels: loaded !== null && !loaded.tags.includes("all"),
    keyMissing: isKeyMissing(state.keySaved, state.quote),
    source,
    player,
    playing,
    video,
    readKey,
    change,
    changeDraft,
    ...setters,
    startRun,
    resumeRun,
    voiceAction,
    runGuess,
    askGemini,
    confirmGemini,
    chooseEngine,
    installLocal,
    keep,
    toggleTrack,
    toggleCue,
    playSegments,
    playOriginal,
    onVideoTime,
    watch,
    selectOnly,
    onRow,
    onRowPlay,
    seek,
  };
}
