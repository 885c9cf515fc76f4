// Step 3: turns the film's source cues into Khmer, follows the job batch by batch, and once the
// Khmer file exists edits its lines against their time to say.

import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { appStore, currentFilm } from "../lib/app_store";
import { inApp } from "../lib/bridge";
import { api, fileNameOf, showInFolder } from "../lib/commands";
import { errorText } from "../lib/errors";
import { formatCount } from "../lib/format";
import { jobFraction, jobStore, latestJob } from "../lib/job_store";
import { useStore } from "../lib/store";
import type { Job, Plan, TranslateProgress, TranslateQuote, TranslateView } from "../lib/types";
import type { ToolScreenProps } from "../lib/tools";
import { Button } from "../shared/button";
import { chooseAndAddFilm } from "../shared/choose_and_add_film";
import { CostSheet } from "../shared/cost_sheet";
import { FilterChip } from "../shared/filter_chip";
import { Icon } from "../shared/icon";
import { KeyCard } from "../shared/key_card";
import { mentionsKey } from "../shared/key_info";
import { Segmented } from "../shared/segmented";
import { StartOver } from "../shared/start_over";
import { NoFile, Port, StaleBanner, ToolLayout, ToolStrip } from "../shared/tool_layout";
import { OutputPanel, PickedPanel, SelectHint, TranslationCuePanel } from "./cue_panel";
import { failedCues, lineFilters, longCues, selectOne, emptySelection, type Pace } from "./editor_model";
import { GlossaryEditor } from "./glossary_editor";
import { ShorterReview } from "./shorter_review";
import { translateApi } from "./translate_api";
import {
  alternativesRun,
  asksFirst,
  batchAt,
  batchesOf,
  changedCuesRun,
  costLineAmount,
  deriveScreen,
  doneMark,
  jobTitle,
  liveHeadLine,
  makePlan,
  optionsFor,
  readyStatus,
  retranslateRun,
  runWord,
  sheetCost,
  sheetCostNote,
  sheetCues,
  shorterRun,
  staleMessage,
  staleRedoLabel,
  wholeFileRun,
  defaultTranslateOptions,
  type RunAsk,
  type TranslateOptions,
} from "./translate_model";
import { useTranslationEditor } from "./translation_editor";
import { TranslationList } from "./translation_list";

interface Pending extends RunAsk {
  quote: TranslateQuote;
  run: (usd: number | null) => Promise<void>;
}

const engines = [
  { value: "gemini" as const, label: "Gemini · key" },
  { value: "claude" as const, label: "Claude · subscription" },
];
const registers = [
  { value: "spoken" as const, label: "Spoken" },
  { value: "formal" as const, label: "Formal" },
  { value: "literal" as const, label: "Literal" },
];

function percentOf(job: Job | null): number {
  return job ? Math.round(jobFraction(job) * 100) : 0;
}

/** Keeps one pace object while the rates stay the same, so unchanged rows are not drawn again. */
function usePace(from: Pace | null): Pace | null {
  const rates = from?.rates;
  const base = from?.base_rate;
  const tooLong = from?.too_long;
  return useMemo(() => (rates === undefined ? null : { rates, base_rate: base!, too_long: tooLong! }), [rates, base, tooLong]);
}

export function TranslateLog({ job }: { job: Job }) {
  return (
    <ul className="log mono" aria-label="What happened">
      {job.log.slice(-8).map((line, i) => (
        <li key={i}>
          <span className="muted">{new Date(line.at * 1000).toLocaleTimeString()}</span> {line.text}
        </li>
      ))}
    </ul>
  );
}

export function TranslateScreen({ dragging }: ToolScreenProps) {
  const film = useStore(appStore, (s) => currentFilm(s));
  const films = useStore(appStore, (s) => s.films);
  const dir = film?.dir ?? null;
  const newestJob = useStore(jobStore, () => (dir !== null ? latestJob(dir, "translate") : null));

  const [view, setView] = useState<TranslateView | null>(null);
  const [geminiKey, setGeminiKey] = useState<boolean | null>(null);
  const [options, setOptions] = useState<TranslateOptions>(defaultTranslateOptions);
  const [quote, setQuote] = useState<TranslateQuote | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  const [dontAsk, setDontAsk] = useState(false);
  const [logOpen, setLogOpen] = useState(false);
  const [engineSetting, setEngineSetting] = useState("gemini");
  const [progress, setProgress] = useState<TranslateProgress | null>(null);
  const [follow, setFollow] = useState(true);
  const glossaryFlush = useRef<(() => Promise<unknown>) | null>(null);

  const editor = useTranslationEditor(view);
  const doc = editor.doc;

  // Reading the view: the newest call's answer is the one kept.
  const opening = useRef(0);
  const reloadView = useCallback(async (forDir: string | null) => {
    const token = ++opening.current;
    if (forDir === null) {
      setView(null);
      return;
    }
    try {
      const answer = await translateApi.open(forDir);
      if (token === opening.current) setView(answer);
      const keys = await api.keyStatuses();
      if (token === opening.current) setGeminiKey(keys.gemini === true);
    } catch (reason) {
      if (token === opening.current) appStore.setError(errorText(reason));
    }
  }, []);

  // Another film shows nothing of the one before while its view is read.
  useEffect(() => {
    setView(null);
    setProgress(null);
    setPending(null);
  }, [dir]);
  const mark = doneMark(newestJob);
  useEffect(() => {
    void reloadView(dir);
  }, [dir, mark, reloadView]);

  useEffect(() => {
    api.getSettings().then(
      (settings) => setEngineSetting(settings.translate_engine),
      () => undefined,
    );
  }, []);

  const jobRef = useRef(newestJob);
  jobRef.current = newestJob;
  const newestId = newestJob?.id ?? null;
  const viewFrom = view?.from ?? null;
  useEffect(() => {
    setOptions(optionsFor(jobRef.current, viewFrom));
  }, [newestId, viewFrom]);

  // The standing price of translating the whole file; a late answer is dropped.
  const source = view?.source ?? null;
  const from = options.from;
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const quoting = useRef(0);
  useEffect(() => {
    const token = ++quoting.current;
    setQuote(null);
    if (dir === null || source === null) return;
    translateApi.quote(makePlan(dir, "translate", null, optionsRef.current)).then(
      (answer) => {
        if (token === quoting.current) setQuote(answer);
      },
      () => undefined,
    );
  }, [dir, source, from]);

  const derived = deriveScreen(film !== null, view, newestJob, engineSetting, geminiKey);
  const { openJob, jobActive, liveJob, isTest, isClaude, state } = derived;

  // Following a running translation: each finished batch or change of state reads it again.
  const liveId = liveJob?.id ?? null;
  const liveDir = liveJob?.dir ?? null;
  const liveDone = liveJob?.parts_done ?? null;
  const liveState = liveJob?.state ?? null;
  useEffect(() => setFollow(true), [liveId]);
  const following = useRef(0);
  useEffect(() => {
    const token = ++following.current;
    if (liveId === null || liveDir === null) {
      setProgress(null);
      return;
    }
    translateApi.progress(liveDir, liveId).then(
      (answer) => {
        if (token === following.current) setProgress(answer);
      },
      () => {
        if (token === following.current) setProgress(null);
      },
    );
  }, [liveId, liveDir, liveDone, liveState]);
  useEffect(
    () => () => {
      following.current += 1;
    },
    [],
  );

  const editorPace = usePace(doc);
  const livePace = usePace(progress);
  const working = useMemo(() => new Set(progress?.working ?? []), [progress]);
  const stopFollow = useCallback(() => setFollow(false), []);

  const sourceName = view?.source ? fileNameOf(view.source) : "";
  const outName = view ? fileNameOf(view.out) : "";

  // Runs: priced first, asked about when they cost or replace the user's lines.
  async function confirmRun(ask: RunAsk, run: (usd: number | null) => Promise<void>) {
    let answer: TranslateQuote;
    try {
      answer = await translateApi.quote(ask.plan);
    } catch (reason) {
      appStore.setError(errorText(reason));
      return;
    }
    if (asksFirst(answer, ask.force)) {
      setDontAsk(false);
      setPending({ ...ask, quote: answer, run });
    } else {
      await run(null);
    }
  }

  /** Writes what is typed, then starts the run; a failed write starts nothing. */
  const startRun = (plan: Plan) => async (usd: number | null) => {
    await glossaryFlush.current?.();
    if (!(await editor.flushSave())) return;
    try {
      await translateApi.start({ ...plan, confirmed_usd: usd });
    } catch (reason) {
      appStore.setError(errorText(reason));
    }
  };

  async function confirmSheet() {
    const p = pending;
    if (p === null) return;
    setPending(null);
    if (dontAsk) {
      try {
        const settings = await api.getSettings();
        await api.setSettings({ ...settings, dont_ask_under_usd: 1 });
      } catch (reason) {
        appStore.setError(errorText(reason));
        return;
      }
    }
    await p.run(p.quote.estimate ? p.quote.estimate.usd : null);
  }

  const runWhole = () => {
    if (dir === null) return;
    const ask = wholeFileRun(dir, options, doc, isClaude);
    void confirmRun(ask, startRun(ask.plan));
  };
  const retranslate = (cues: number[]) => {
    if (dir === null || doc === null || cues.length === 0) return;
    const ask = retranslateRun(dir, options, cues, doc, isClaude);
    void confirmRun(ask, startRun(ask.plan));
  };
  const askShorter = () => {
    if (dir === null || doc === null) return;
    const ask = shorterRun(dir, options, longCues(doc), isClaude);
    void confirmRun(ask, startRun(ask.plan));
  };
  const askAlternatives = (n: number) => {
    if (dir === null) return;
    const ask = alternativesRun(dir, options, n, isClaude);
    void confirmRun(ask, async (usd) => {
      // The lines are read from the file: what is typed goes there first.
      if (!(await editor.flushSave())) return;
      editor.setAlternatives({ n, busy: true, alts: null, error: null });
      try {
        const alts = await translateApi.alternatives({ ...ask.plan, confirmed_usd: usd }, n);
        editor.setAlternatives({ n, busy: false, alts, error: null });
      } catch (reason) {
        editor.setAlternatives({ n, busy: false, alts: null, error: errorText(reason) });
      }
    });
  };
  const updateFile = () => {
    if (dir === null) return;
    void startRun(makePlan(dir, "translate", [], options))(null);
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
      await glossaryFlush.current?.();
      if (!(await editor.flushSave())) return;
      const settings = await api.getSettings();
      await api.setSettings({ ...settings, translate_engine: engine });
      setEngineSetting(engine);
      await reloadView(dir);
    } catch (reason) {
      appStore.setError(errorText(reason));
    }
  }
  const saveGlossary = useCallback(
    (glossary: Record<string, string>) =>
      dir === null ? Promise.resolve() : translateApi.saveGlossary(dir, glossary).catch((reason) => appStore.setError(errorText(reason))),
    [dir],
  );

  const percent = percentOf(openJob);
  const counts = editor.counts;

  // The strip.
  const input = (
    <Port
      side="in"
      file={view?.source ? sourceName : null}
      facts={view?.source ? `${formatCount(view.source_cues)} cues${view.has_tags ? "" : " · no speaker labels"}` : undefined}
      action={
        film ? (
          <Button size="strip" className="port-btn" onClick={() => void chooseAndAddFilm()}>
            {view?.source ? "Change" : "Choose"}
          </Button>
        ) : undefined
      }
    />
  );
  const saveText = editor.saveStatus === "saving" ? "Saving…" : editor.saveStatus === "failed" ? "Not saved" : "✓ Saved";
  const output = (
    <Port
      side="out"
      file={doc ? outName : null}
      facts={doc ? saveText : undefined}
      action={
        inApp && doc && view ? (
          <Button size="strip" className="port-btn" onClick={() => void showInFolder(view.out).catch((e) => appStore.setError(errorText(e)))}>
            Show in folder
          </Button>
        ) : undefined
      }
    />
  );

  let status: ReactNode = null;
  let secondary: ReactNode = null;
  let primary: ReactNode = null;
  if (openJob?.state === "failed") {
    status = (
      <span className="strip-failed" role="alert">
        Failed: {openJob.error}
      </span>
    );
    secondary = (
      <Button size="strip" aria-expanded={logOpen} onClick={() => setLogOpen((o) => !o)}>
        See what happened
      </Button>
    );
    primary = (
      <Button variant="primary" size="strip" onClick={() => void jobStore.resume(openJob)}>
        Try again
      </Button>
    );
  } else if (openJob?.state === "paused") {
    status = `Paused at ${percent}% · finished batches are kept`;
    primary = (
      <Button variant="primary" size="strip" onClick={() => void jobStore.resume(openJob)}>
        Resume
      </Button>
    );
  } else if (openJob !== null) {
    status = `${openJob.note || runWord(openJob)} · ${percent}%`;
    secondary = (
      <Button size="strip" onClick={() => void jobStore.pause(openJob)}>
        <Icon name="pause" size={14} /> Pause
      </Button>
    );
    primary = (
      <Button variant="primary" size="strip" disabled title="Waiting for the translation">
        Send to 4 Voice
      </Button>
    );
  } else if (state === "done" && doc) {
    status = (
      <>
        Finished
        {counts.long > 0 ? <span className="strip-warn"> · {formatCount(counts.long)} too long to say in time</span> : null}
        {counts.failed > 0 ? <span className="strip-failed"> · {formatCount(counts.failed)} failed</span> : null}
      </>
    );
    secondary = (
      <Button size="strip" onClick={runWhole}>
        Run again
      </Button>
    );
    primary = (
      <Button variant="primary" size="strip" onClick={() => appStore.go("voice")}>
        Send to 4 Voice <Icon name="arrow" size={14} stroke={2.6} />
      </Button>
    );
  } else if (state === "ready" || state === "key-needed") {
    status = readyStatus(state, quote, isClaude);
    primary = (
      <Button
        variant="primary"
        size="strip"
        disabled={state === "key-needed"}
        title={state === "key-needed" ? "Add the key first" : undefined}
        onClick={runWhole}
      >
        Translate
      </Button>
    );
  } else if (state === "done") {
    status = "Opening the translation…";
  }

  // The out-of-date banner.
  const fileEntry = film?.files.find((f) => f.name === outName);
  const outOfDate = doc !== null && (doc.stale.length > 0 || doc.removed.length > 0 || (fileEntry?.stale_inputs.length ?? 0) > 0);
  const staleCount = doc?.stale.length ?? 0;
  const banner =
    outOfDate && doc && dir ? (
      <StaleBanner
        message={staleMessage(sourceName, staleCount, doc.removed.length)}
        redoLabel={staleRedoLabel(staleCount)}
        onRedo={() => {
          if (staleCount === 0) updateFile();
          else {
            const ask = changedCuesRun(dir, options, doc.stale, isClaude);
            void confirmRun(ask, startRun(ask.plan));
          }
        }}
        onKeep={() => void keep()}
      />
    ) : undefined;

  // The left panel.
  const set = (patch: Partial<TranslateOptions>) => setOptions((o) => ({ ...o, ...patch }));
  const left = (
    <div className="settings-panel">
      <div className="two-up tr-langs">
        <label className="field">
          From
          <select className="select" value={options.from} disabled={jobActive} onChange={(event) => set({ from: event.target.value === "zh" ? "zh" : "en" })}>
            <option value="en">English</option>
            <option value="zh">Chinese</option>
          </select>
        </label>
        <label className="field">
          To
          <select className="select" disabled value="km">
            <option value="km">Khmer</option>
          </select>
        </label>
      </div>
      <div className="field-block">
        <span className="field">Engine</span>
        <Segmented
          label="Translation engine"
          options={engines}
          value={isClaude ? "claude" : "gemini"}
          disabled={jobActive || isTest}
          onChange={(engine) => void chooseEngine(engine)}
        />
        {isClaude ? <p className="note">Runs the claude command with your Claude login. No key and no price per run; it uses your plan's usage limits.</p> : null}
      </div>
      <div className="field-block">
        <div className="side-head">
          <span className="field">Translation model</span>
          <button type="button" className="link-btn model-link" onClick={() => appStore.go("settings")}>
            Change in Settings
          </button>
        </div>
        {(() => {
          const model = isClaude ? "Claude · subscription" : (view?.engine ?? "Gemini");
          return (
            <div className="model-row mono ellipsis" title={model}>
              {model}
            </div>
          );
        })()}
      </div>
      <div className="field-block">
        <span className="field">Register</span>
        <Segmented label="Register" options={registers} value={options.register} disabled={jobActive} onChange={(register) => set({ register })} />
      </div>
      <label className="row-setting">
        <div>
          <b>Fit length for dubbing</b>
          <span className="note">Keeps each Khmer line speakable inside its cue.</span>
        </div>
        <input type="checkbox" checked={options.fit_length} disabled={jobActive} onChange={(event) => set({ fit_length: event.target.checked })} />
      </label>
      <label className="row-setting">
        <div>
          <b>Read the whole scene</b>
          <span className="note">Uses the lines before each batch and who is speaking, for tone.</span>
        </div>
        <input type="checkbox" checked={options.whole_scene} disabled={jobActive} onChange={(event) => set({ whole_scene: event.target.checked })} />
      </label>
      <div className="row-setting">
        <div>
          <b>Timecodes and speaker labels</b>
          <span className="note">Always copied unchanged, so 4 Voice can read them.</span>
        </div>
        <span className="chip">Locked</span>
      </div>
      {film && view ? <GlossaryEditor key={film.dir} glossary={view.glossary} onSave={saveGlossary} flushRef={glossaryFlush} /> : null}
      {quote && state !== "no-file" ? (
        <div className="cost-line">
          <span>{doc ? "Translating again costs about" : "This run costs about"}</span>
          <span className="cost-amount">{costLineAmount(quote, isClaude)}</span>
        </div>
      ) : null}
    </div>
  );

  // The centre and the right panel.
  const picked = doc ? editor.shown.filter((line) => editor.selection.picked.has(line.n)) : [];
  const focused = doc && editor.selection.focus !== null ? (doc.lines.find((line) => line.n === editor.selection.focus) ?? null) : null;
  const liveFocused =
    progress && editor.selection.focus !== null ? (progress.lines.find((line) => line.n === editor.selection.focus) ?? null) : null;
  const failedKeyCard = (job: Job) =>
    job.state === "failed" && mentionsKey(job.error) ? <KeyCard id="gemini" isSet={geminiKey === true} onChange={() => void reloadView(dir)} /> : null;
  const tryAgainNote = "Try again starts at the batch that failed. Finished batches are kept, so nothing already translated is sent or paid for again.";

  let center: ReactNode;
  let right: ReactNode;
  if (state === "no-file") {
    const others = films
      .filter((f) => f.dir !== dir)
      .map((f) => ({ f, file: f.files.find((x) => x.name.endsWith(".en.srt") || x.name.endsWith(".zh.srt")) }))
      .filter((x) => x.file !== undefined)
      .slice(0, 5);
    center = (
      <NoFile
        title="Drop a speaker-labelled .srt"
        body="English or Chinese subtitles, ideally from 2 Transcribe. You get a .km.srt with the same cues, times and speakers."
        dragging={dragging}
        onChoose={() => void chooseAndAddFilm()}
        files={others.map(({ f, file }) => ({ key: f.dir, name: file!.name, note: f.title, onUse: () => appStore.selectFilm(f.dir) }))}
      />
    );
  } else if (state === "key-needed") {
    center = (
      <div className="center-cards">
        <KeyCard id="gemini" isSet={false} emphasis onChange={() => void reloadView(dir)} />
        <p className="note">Translation needs Gemini. There is no offline translator yet.</p>
      </div>
    );
  } else if (liveJob !== null && progress !== null && livePace !== null) {
    const khmer = progress.lines.filter((line) => line.text !== "").length;
    center = (
      <>
        <div className="tr-live-head" data-state={liveJob.state}>
          <div className="tr-live-what">
            <b>{jobTitle(liveJob)}</b>
            <span className="muted">
              {liveHeadLine(liveJob, khmer, progress.lines.length)}
              {liveJob.problems > 0 ? <span className="strip-failed"> · {formatCount(liveJob.problems)} failed so far</span> : null}
            </span>
          </div>
          <div className="bar tr-live-bar" role="progressbar" aria-label="Translation" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percentOf(liveJob)}>
            <div style={{ width: `${percentOf(liveJob)}%` }} />
          </div>
          <button
            type="button"
            className="filter-chip tr-follow"
            aria-pressed={follow}
            disabled={working.size === 0}
            title={follow ? "The list keeps the batch being translated in view. Scroll to stop." : "Jump to the batch being translated and keep it in view"}
            onClick={() => setFollow((f) => !f)}
          >
            Follow
          </button>
        </div>
        {liveJob.state === "failed" ? (
          <div className="tr-log">
            <div className="fail-box">
              <p>{liveJob.error}</p>
              <p className="note">{tryAgainNote}</p>
              <StartOver job={liveJob} paid />
            </div>
            {failedKeyCard(liveJob)}
            {logOpen ? <TranslateLog job={liveJob} /> : null}
          </div>
        ) : null}
        <TranslationList
          pace={livePace}
          lines={progress.lines}
          selection={editor.selection}
          onSelection={editor.setSelection}
          locked
          setText={editor.setLineText}
          live={{ working, running: liveJob.state === "running", follow, stopFollow }}
        />
      </>
    );
    right = liveFocused ? (
      <TranslationCuePanel pace={livePace} line={liveFocused} locked alternatives={null} />
    ) : (
      <section className="side-section">
        <h2>Khmer as it comes in</h2>
        <p className="muted">
          Each batch's Khmer shows here the moment it is finished, and the list follows the batch being translated. Scroll to look around; Follow brings you
          back.
        </p>
        <p className="muted">Editing opens when the translation is done. Closing the app pauses it; finished batches are kept.</p>
      </section>
    );
  } else if (state === "ready") {
    center = (
      <div className="center-cards">
        <div className="card ready-card">
          <h2>Ready to translate</h2>
          <dl className="facts">
            <div>
              <dt>File</dt>
              <dd className="mono">{sourceName}</dd>
            </div>
            <div>
              <dt>Cues</dt>
              <dd className="mono">{formatCount(view?.source_cues ?? 0)}</dd>
            </div>
            <div>
              <dt>Speakers</dt>
              <dd>{view?.has_tags ? "Labelled; each keeps its tag" : "No speaker labels. 2 Transcribe adds them."}</dd>
            </div>
            <div>
              <dt>Engine</dt>
              <dd className="mono">{view?.engine}</dd>
            </div>
            <div>
              <dt>Sends</dt>
              <dd>{quote ? `text only · ${formatCount(quote.chars)} characters` : "…"}</dd>
            </div>
          </dl>
          <p className="note">Cues go in batches of 30 to 50, cut where a scene pauses. A paid run shows its cost and waits for you first.</p>
        </div>
      </div>
    );
  } else if (state === "job" && openJob !== null) {
    center = (
      <div className="center-cards">
        <div className="card run-card" data-state={openJob.state}>
          <h2>{jobTitle(openJob)}</h2>
          <p className="muted">{openJob.state === "running" && openJob.note ? openJob.note : `Batch ${batchAt(openJob)} of ${batchesOf(openJob)}`}</p>
          <div className="bar bar-lg" role="progressbar" aria-label="Translation" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
            <div style={{ width: `${percent}%` }} />
          </div>
          {openJob.state === "failed" ? (
            <div className="fail-box">
              <p>{openJob.error}</p>
              <p className="note">{tryAgainNote}</p>
              <StartOver job={openJob} paid />
            </div>
          ) : openJob.state === "paused" ? (
            <p className="note">Resume picks up at the next batch. Finished batches are kept and not sent again.</p>
          ) : (
            <p className="note">
              Cues failed so far: {openJob.problems}. You can leave this screen; the job keeps running, and closing the app pauses it.
            </p>
          )}
        </div>
        {failedKeyCard(openJob)}
        <TranslateLog job={openJob} />
      </div>
    );
  } else if (doc === null || editorPace === null) {
    center = <div className="loading">Opening the translation…</div>;
  } else if (Object.keys(editor.proposals).length > 0 && !jobActive) {
    center = (
      <ShorterReview pace={editorPace} lines={doc.lines} proposals={editor.proposals} onUse={editor.takeProposals} onDiscard={editor.discardProposals} />
    );
  } else {
    const F = counts.failed;
    const L = counts.long;
    center = (
      <>
        <div className="filter-bar">
          <FilterChip label="All" count={doc.lines.length} on={editor.filter === "all"} onClick={() => editor.setFilter("all")} />
          {lineFilters
            .filter((f) => counts[f.id] > 0)
            .map((f) => (
              <FilterChip key={f.id} label={f.label} count={counts[f.id]} on={editor.filter === f.id} onClick={() => editor.setFilter(f.id)} />
            ))}
          <span className="hint tr-hint">{jobActive ? "Editing waits for the running job" : "Double-click a Khmer line to edit it"}</span>
          {editor.filter === "failed" ? (
            <button type="button" className="tr-shorter" disabled={jobActive} onClick={() => retranslate(failedCues(doc))}>
              {F === 1 ? "Translate the 1 failed cue again" : `Translate the ${F} failed cues again`}
            </button>
          ) : L > 0 ? (
            <button type="button" className="tr-shorter" disabled={jobActive} onClick={askShorter}>
              Preview shorter lines ({L})
            </button>
          ) : null}
        </div>
        {openJob?.state === "failed" && logOpen ? (
          <div className="tr-log">
            <TranslateLog job={openJob} />
          </div>
        ) : null}
        <TranslationList
          pace={editorPace}
          lines={editor.shown}
          selection={editor.selection}
          onSelection={editor.setSelection}
          locked={jobActive}
          setText={editor.setLineText}
        />
      </>
    );
  }

  if (right === undefined) {
    if (doc && editorPace) {
      if (picked.length > 1) {
        right = (
          <PickedPanel
            lines={picked}
            focus={editor.selection.focus}
            locked={jobActive}
            onRetranslate={() => retranslate(picked.map((line) => line.n))}
            onKeepOnly={() => editor.setSelection(editor.selection.focus !== null ? selectOne(editor.selection.focus) : emptySelection)}
          />
        );
      } else if (focused) {
        right = (
          <>
            <TranslationCuePanel
              key={focused.n}
              pace={editorPace}
              line={focused}
              locked={jobActive}
              alternatives={editor.alternatives}
              onText={editor.setLineText}
              onAsk={askAlternatives}
              onRetranslate={(n) => retranslate([n])}
            />
            <OutputPanel line={focused} sourceName={sourceName} />
          </>
        );
      } else right = <SelectHint />;
    } else {
      right = (
        <section className="side-section">
          <h2>What you get</h2>
          <p className="muted">A .km.srt with every cue, time and speaker tag exactly as they came in, and Khmer text, like</p>
          <pre className="srt-preview">
            {"612\n00:41:10,800 --> 00:41:14,700\n[S1] "}
            <span className="khmer">យើងគួរចាកចេញមុនទឹកឡើង</span>
          </pre>
          <p className="muted">Each line shows how long it takes to say against its cue, so lines that will not fit can be shortened before 4 Voice.</p>
        </section>
      );
    }
  }

  const sheetQuote = pending?.quote ?? null;
  return (
    <>
      <ToolLayout
        strip={<ToolStrip input={input} title="Translate to Khmer" output={output} status={status} secondary={secondary} primary={primary} />}
        banner={banner}
        left={left}
        center={center}
        right={right}
      />
      <CostSheet
        open={pending !== null}
        title={pending?.title ?? ""}
        rows={[
          ["File", sourceName],
          ["Cues", sheetQuote ? sheetCues(sheetQuote) : ""],
          ["Engine", sheetQuote?.engine ?? ""],
          ["Register", options.register],
        ]}
        cost={sheetQuote ? sheetCost(sheetQuote, isClaude) : ""}
        costNote={sheetQuote ? sheetCostNote(sheetQuote) : ""}
        notice={pending?.notice}
        dontAsk={dontAsk}
        onDontAskChange={setDontAsk}
        confirmLabel={pending?.confirmLabel ?? ""}
        onConfirm={() => void confirmSheet()}
        onCancel={() => setPending(null)}
      />
    </>
  );
}
