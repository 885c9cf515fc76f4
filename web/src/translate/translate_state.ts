// The translate screen's state: the film's view and the standing quote, the options of the next
// run, the running job followed batch by batch, and the runs with the sheet that asks first,
// which the strip (translate_strip), the left panel (translate_settings), the list
// (translate_center) and the right panel (translate_side) draw from.

import { useCallback, useEffect, useMemo, useRef } from "react";
import { appStore, currentFilm } from "../lib/app_store";
import { api, fileNameOf } from "../lib/commands";
import { errorText } from "../lib/errors";
import { jobFraction, jobStore, latestJob } from "../lib/job_store";
import { createStore, setChanged, useStore } from "../lib/store";
import type { FilmView, Job, Plan, TranslateProgress, TranslateQuote, TranslateView } from "../lib/types";
import { saveDontAsk } from "../shared/cost_sheet";
import { createAutosave, filmWritten, readMark } from "../shared/editing/autosave";
import { longCues, type Pace } from "./editor_model";
import { translateApi } from "./translate_api";
import {
  alternativesRun,
  asksFirst,
  changedCuesRun,
  defaultTranslateOptions,
  deriveScreen,
  doneMark,
  makePlan,
  optionsFor,
  retranslateRun,
  shorterRun,
  wholeFileRun,
  type RunAsk,
  type TranslateOptions,
} from "./translate_model";
import { useTranslationEditor, type TranslationEditor } from "./translation_editor";

export interface Pending extends RunAsk {
  quote: TranslateQuote;
  run: (usd: number | null) => Promise<void>;
}

/** What the screen holds; the rest of `Translate` is derived from it. */
interface TranslateState {
  view: TranslateView | null;
  /** The `readMark` of the read that answered the view. */
  viewMark: number | undefined;
  /** Why the film's translation could not be read while none is shown, until it is read again. */
  openError: string | null;
  geminiKey: boolean | null;
  options: TranslateOptions;
  quote: TranslateQuote | null;
  pending: Pending | null;
  dontAsk: boolean;
  logOpen: boolean;
  engineSetting: string;
  progress: TranslateProgress | null;
  follow: boolean;
}

const initialTranslate: TranslateState = {
  view: null,
  viewMark: undefined,
  openError: null,
  geminiKey: null,
  options: defaultTranslateOptions,
  quote: null,
  pending: null,
  dontAsk: false,
  logOpen: false,
  engineSetting: "gemini",
  progress: null,
  follow: true,
};

type Derived = ReturnType<typeof deriveScreen>;

export interface Translate extends TranslateState, Derived {
  film: FilmView | null;
  films: FilmView[];
  dir: string | null;
  editor: TranslationEditor;
  /** The editor's document, once the Khmer file exists. */
  doc: TranslationEditor["doc"];
  editorPace: Pace | null;
  livePace: Pace | null;
  /** The running translation shows as it comes in, in the list and the right panel. */
  live: boolean;
  /** The cues of the batch being translated. */
  working: Set<number>;
  sourceName: string;
  outName: string;
  reloadView: (forDir: string | null) => Promise<void>;
  setOptions: (patch: Partial<TranslateOptions>) => void;
  setDontAsk: (on: boolean) => void;
  toggleLog: () => void;
  toggleFollow: () => void;
  stopFollow: () => void;
  cancelSheet: () => void;
  confirmSheet: () => Promise<void>;
  runWhole: () => void;
  retranslate: (cues: number[]) => void;
  askShorter: () => void;
  askAlternatives: (n: number) => void;
  /** Translates the changed cues again, or writes the file again when none changed. */
  redoStale: () => void;
  keep: () => Promise<void>;
  chooseEngine: (engine: "gemini" | "claude") => Promise<void>;
  /** Takes the glossary as edited; it is written by itself a moment after the last change. */
  changeGlossary: (glossary: Record<string, string>) => void;
}

/** How long after the last change the glossary is written. */
export const glossaryDelayMs = 600;

/** How far the job is, in whole percent; no job is at 0. */
export function percentOf(job: Job | null): number {
  return job ? Math.round(jobFraction(job) * 100) : 0;
}

/** Keeps one pace object while the rates stay the same, so unchanged rows are not drawn again. */
function usePace(from: Pace | null): Pace | null {
  const rates = from?.rates;
  const base = from?.base_rate;
  const tooLong = from?.too_long;
  return useMemo(() => (rates === undefined ? null : { rates, base_rate: base!, too_long: tooLong! }), [rates, base, tooLong]);
}

/** Reads the current film's translation and follows its job; the screen's parts draw from it. */
export function useTranslateScreen(): Translate {
  const film = useStore(appStore, (s) => currentFilm(s));
  const films = useStore(appStore, (s) => s.films);
  const dir = film?.dir ?? null;
  const newestJob = useStore(jobStore, () => (dir !== null ? latestJob(dir, "translate") : null));

  const store = useMemo(() => createStore<TranslateState>(initialTranslate), []);
  const state = useStore(store, (s) => s);
  const { view, geminiKey, options, progress, pending, dontAsk, engineSetting } = state;
  // The film's glossary is written like the lines: a failed write stays waiting, also after
  // another film is chosen, and the window's close counts it.
  const glossarySaver = useMemo(
    () =>
      createAutosave<Record<string, string>>(
        "glossary",
        {
          save: (forDir, glossary) => translateApi.saveGlossary(forDir, glossary).then(() => undefined),
          onState: () => undefined,
          failure: (reason) => `Could not save the glossary. ${errorText(reason)}`,
        },
        glossaryDelayMs,
      ),
    [],
  );

  const derived = deriveScreen(film !== null, view, newestJob, engineSetting, geminiKey);
  const { liveJob, isClaude, jobActive } = derived;
  const editor = useTranslationEditor(view, state.viewMark, dir, jobActive);
  const doc = editor.doc;

  // Reading the view: the newest call's answer is the one kept.
  const opening = useRef(0);
  const reloadView = useCallback(
    async (forDir: string | null) => {
      const token = ++opening.current;
      setChanged(store, { openError: null });
      if (forDir === null) {
        setChanged(store, { view: null });
        return;
      }
      try {
        // Read once this film's writes under way have ended (the screen just left may have started
        // one), so the answer holds them; another film's writes are not waited for.
        await filmWritten(forDir);
        // A change typed while the file is read may be written before the answer comes.
        const mark = readMark();
        const answer = await translateApi.open(forDir);
        // A glossary change of this film still waiting (a failed write) is what the editor shows.
        if (token === opening.current)
          setChanged(store, { view: { ...answer, glossary: glossarySaver.opened(forDir, answer.glossary, forDir, mark) }, viewMark: mark });
        const keys = await api.keyStatuses();
        if (token === opening.current) setChanged(store, { geminiKey: keys.gemini === true });
      } catch (reason) {
        if (token !== opening.current) return;
        // With nothing shown yet, the failure is shown in its place; the film list is read again in
        // case the film's folder went.
        if (store.get().view === null) setChanged(store, { openError: `Could not open the translation. ${errorText(reason)}` });
        else appStore.setError(errorText(reason));
        void appStore.refreshFilms();
      }
    },
    [store, glossarySaver],
  );

  // Another film shows nothing of the one before while its view is read; a glossary change still
  // waiting when the film changes or the screen closes is written at once.
  useEffect(() => {
    setChanged(store, { view: null, progress: null, pending: null });
    return () => void glossarySaver.flush();
  }, [dir, store, glossarySaver]);
  const mark = doneMark(newestJob);
  // A source cue file written while the screen shows (a transcription that ends, a full dub) is
  // taken up as soon as the film's files are read again, without leaving the screen.
  const hasSource = film !== null && film.files.some((file) => file.name === `${film.stem}.en.srt` || file.name === `${film.stem}.zh.srt`);
  useEffect(() => {
    void reloadView(dir);
  }, [dir, mark, hasSource, reloadView]);

  useEffect(() => {
    api.getSettings().then(
      (settings) => setChanged(store, { engineSetting: settings.translate_engine }),
      () => undefined,
    );
  }, [store]);

  // The options follow a new job or a new source language, not each change of the same job.
  const newestId = newestJob?.id ?? null;
  const viewFrom = view?.from ?? null;
  useEffect(() => {
    setChanged(store, { options: optionsFor(newestJob, viewFrom) });
  }, [newestId, viewFrom, store]);

  // The standing price of translating the whole file, asked again when the file or its language
  // changes and not at each other option; a late answer is dropped.
  const source = view?.source ?? null;
  const from = options.from;
  const quoting = useRef(0);
  useEffect(() => {
    const token = ++quoting.current;
    setChanged(store, { quote: null });
    if (dir === null || source === null) return;
    translateApi.quote(makePlan(dir, "translate", null, options)).then(
      (answer) => {
        if (token === quoting.current) setChanged(store, { quote: answer });
      },
      () => undefined,
    );
  }, [dir, source, from, store]);

  // Following a running translation: each finished batch or change of state reads it again.
  const liveId = liveJob?.id ?? null;
  const liveDir = liveJob?.dir ?? null;
  const liveDone = liveJob?.parts_done ?? null;
  const liveState = liveJob?.state ?? null;
  useEffect(() => setChanged(store, { follow: true }), [liveId, store]);
  const following = useRef(0);
  useEffect(() => {
    const token = ++following.current;
    if (liveId === null || liveDir === null) {
      setChanged(store, { progress: null });
      return;
    }
    translateApi.progress(liveDir, liveId).then(
      (answer) => {
        if (token === following.current) setChanged(store, { progress: answer });
      },
      () => {
        if (token === following.current) setChanged(store, { progress: null });
      },
    );
  }, [liveId, liveDir, liveDone, liveState, store]);
  useEffect(
    () => () => {
      following.current += 1;
    },
    [],
  );

  const editorPace = usePace(doc);
  const livePace = usePace(progress);
  const working = useMemo(() => new Set(progress?.working ?? []), [progress]);
  // The setters keep one identity, as a state hook's do.
  const setters = useMemo(
    () => ({
      setOptions: (patch: Partial<TranslateOptions>) => store.set((s) => ({ options: { ...s.options, ...patch } })),
      setDontAsk: (on: boolean) => setChanged(store, { dontAsk: on }),
      toggleLog: () => store.set((s) => ({ logOpen: !s.logOpen })),
      toggleFollow: () => store.set((s) => ({ follow: !s.follow })),
      stopFollow: () => setChanged(store, { follow: false }),
      cancelSheet: () => setChanged(store, { pending: null }),
    }),
    [store],
  );

  // Runs: priced first, asked about when they cost or replace the user's lines.
  async function confirmRun(ask: RunAsk, run: (usd: number | null) => Promise<void>) {
    let answer: TranslateQuote;
    try {
      answer = await translateApi.quote(ask.plan);
    } catch (reason) {
      appStore.setError(errorText(reason));
      return;
    }
    if (asksFirst(answer, ask.force)) setChanged(store, { dontAsk: false, pending: { ...ask, quote: answer, run } });
    else await run(null);
  }

  /** Writes the glossary and the lines as typed; answers whether both are on disk. */
  const flushEdits = async () => (await Promise.all([glossarySaver.flush(), editor.flushSave()])).every(Boolean);

  /** Writes what is typed, then starts the run; a failed write starts nothing. */
  const startRun = (plan: Plan) => async (usd: number | null) => {
    if (!(await flushEdits())) return;
    try {
      await translateApi.start({ ...plan, confirmed_usd: usd });
    } catch (reason) {
      appStore.setError(errorText(reason));
    }
  };
  const ask = (made: RunAsk) => void confirmRun(made, startRun(made.plan));

  async function confirmSheet() {
    const p = pending;
    if (p === null) return;
    setChanged(store, { pending: null });
    if (dontAsk) {
      try {
        await saveDontAsk();
      } catch (reason) {
        appStore.setError(errorText(reason));
        return;
      }
    }
    await p.run(p.quote.estimate ? p.quote.estimate.usd : null);
  }

  const runWhole = () => {
    if (dir === null) return;
    ask(wholeFileRun(dir, options, doc, isClaude));
  };
  const retranslate = (cues: number[]) => {
    if (dir === null || doc === null || cues.length === 0) return;
    ask(retranslateRun(dir, options, cues, doc, isClaude));
  };
  const askShorter = () => {
    if (dir === null || doc === null) return;
    ask(shorterRun(dir, options, longCues(doc), isClaude));
  };
  const askAlternatives = (n: number) => {
    if (dir === null) return;
    const made = alternativesRun(dir, options, n, isClaude);
    void confirmRun(made, async (usd) => {
      // The lines are read from the file: what is typed goes there first.
      if (!(await editor.flushSave())) return;
      editor.setAlternatives({ n, busy: true, alts: null, error: null });
      try {
        const alts = await translateApi.alternatives({ ...made.plan, confirmed_usd: usd }, n);
        editor.setAlternatives({ n, busy: false, alts, error: null });
      } catch (reason) {
        editor.setAlternatives({ n, busy: false, alts: null, error: errorText(reason) });
      }
    });
  };
  const redoStale = () => {
    if (dir === null || doc === null) return;
    if (doc.stale.length === 0) void startRun(makePlan(dir, "translate", [], options))(null);
    else ask(changedCuesRun(dir, options, doc.stale, isClaude));
  };
  async function keep() {
    if (view === null) return;
    try {
      if (!(await editor.flushSave())) return;
      await translateApi.keep(view.out);
      await Promise.all([reloadView(dir), appStore.refreshFilms()]);
    } catch (reason) {
      appStore.setError(errorText(reason));
    }
  }
  async function chooseEngine(engine: "gemini" | "claude") {
    try {
      if (!(await flushEdits())) return;
      const settings = await api.getSettings();
      await api.setSettings({ ...settings, translate_engine: engine });
      setChanged(store, { engineSetting: engine });
      await reloadView(dir);
    } catch (reason) {
      appStore.setError(errorText(reason));
    }
  }
  const changeGlossary = useCallback((glossary: Record<string, string>) => glossarySaver.changed(glossary), [glossarySaver]);

  return {
    ...state,
    ...derived,
    film,
    films,
    dir,
    editor,
    doc,
    editorPace,
    livePace,
    live: derived.state !== "no-file" && derived.state !== "key-needed" && liveJob !== null && progress !== null && livePace !== null,
    working,
    sourceName: view?.source ? fileNameOf(view.source) : "",
    outName: view ? fileNameOf(view.out) : "",
    reloadView,
    ...setters,
    confirmSheet,
    runWhole,
    retranslate,
    askShorter,
    askAlternatives,
    redoStale,
    keep,
    chooseEngine,
    changeGlossary,
  };
}
