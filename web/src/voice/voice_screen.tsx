// Step 4: gives every speaker a Khmer voice, prices and runs the voicing job, and lays out the
// clips on a timeline where lines that run long are fixed one by one.

import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { appStore, currentFilm } from "../lib/app_store";
import { inApp } from "../lib/bridge";
import { api, fileNameOf, mediaUrl, showInFolder } from "../lib/commands";
import { canRedo, canUndo, pushHistory, redoHistory, startHistory, undoHistory, undoKeyAction, type EditHistory } from "../shared/editing/edit_history";
import { errorText } from "../lib/errors";
import { formatCount, formatCountOf, formatDuration, formatUsd } from "../lib/format";
import { jobFraction, jobStore, latestJob } from "../lib/job_store";
import { useStore } from "../lib/store";
import { focusCueKey, toolLabel, type ToolScreenProps } from "../lib/tools";
import type { AddonStatus, ClipRow, Draft, Estimate, Job, VoiceQuote, VoiceView } from "../lib/types";
import { Button } from "../shared/button";
import { chooseAndAddFilm } from "../shared/choose_and_add_film";
import { CostSheet } from "../shared/cost_sheet";
import { FilterChip } from "../shared/filter_chip";
import { Icon } from "../shared/icon";
import { KeyCard } from "../shared/key_card";
import { mentionsKey } from "../shared/key_info";
import { Segmented } from "../shared/segmented";
import { SpeakerTag } from "../shared/speaker_tag";
import { StartOver } from "../shared/start_over";
import { NoFile, Port, StaleBanner, ToolLayout, ToolStrip } from "../shared/tool_layout";
import type { SaveState } from "../shared/editing/autosave";
import { ClipPlayer } from "./clip_player";
import { voiceApi, type SexGuessWith } from "./voice_api";
import { createVoiceAutosave, type VoiceDoc } from "./voice_autosave";
import {
  applyFixOption,
  applySexGuess,
  costLineAmount,
  draftKey,
  engineChoiceOf,
  engineInfo,
  engineNotice,
  filteredCues,
  finishedStatus,
  formatPitch,
  formatSpeed,
  freshStatus,
  geminiCost,
  geminiCostNote,
  geminiSeconds,
  leastUsedVoice,
  originalCaption,
  previewSegment,
  setCast,
  setFix,
  setText,
  settleFilter,
  sharedVoiceGroups,
  sharedVoiceText,
  staleMessage,
  staleRedoLabel,
  stateCounts,
  stateFilters,
  stepSelection,
  stripCase,
  tagNumber,
  textsOf,
  toVoiceOf,
  updateLabel,
  updateStatus,
  voiceAllLabel,
  voiceCostNote,
  voicedOf,
  watchLines,
  zoomStart,
  keyMissing as isKeyMissing,
  type EngineChoice,
  type FixOption,
  type Segment,
  type StateFilter,
} from "./voice_model";
import { VoiceCueList } from "./voice_cue_list";
import { CueRow, Legend, SelectedCue, Transport, ValueSlider, VoiceTimeline } from "./voice_timeline";

const engineOptions = (["azure", "kiri", "voxcpm"] as const).map((value) => ({ value, label: engineInfo[value].label }));
const runsOn = [
  { value: "voxcpm" as const, label: "The free demo" },
  { value: "voxcpm_local" as const, label: "This computer" },
];
const overruns = [
  { value: "flag", label: "Flag it for me" },
  { value: "gap", label: "Let it run into the next gap" },
  { value: "cut", label: "Cut it at the cue end" },
] as const;

function VoiceLog({ job }: { job: Job }) {
  return (
    <ul className="log mono" aria-label="What happened">
      {job.log.slice(-10).map((line, i) => (
        <li key={i}>
          {new Date(line.at * 1000).toLocaleTimeString()} {line.text}
        </li>
      ))}
    </ul>
  );
}

function usePlayer(): [ClipPlayer, string | null] {
  const player = useMemo(() => new ClipPlayer(), []);
  useEffect(() => () => player.close(), [player]);
  const subscribe = useCallback((listen: () => void) => player.onChange(listen), [player]);
  const playing = useSyncExternalStore(subscribe, () => player.playing);
  return [player, playing];
}

export function VoiceScreen({ dragging }: ToolScreenProps) {
  const film = useStore(appStore, (s) => currentFilm(s));
  const films = useStore(appStore, (s) => s.films);
  const dir = film?.dir ?? null;
  const latest = useStore(jobStore, () => (dir !== null ? latestJob(dir, "voice") : null));

  const [engine, setEngine] = useState<EngineChoice | null>(null);
  const [keySaved, setKeySaved] = useState<boolean | null>(null);
  // undefined while opening; null when the film has no Khmer cue file.
  const [view, setView] = useState<VoiceView | null | undefined>(undefined);
  const [history, setHistory] = useState<EditHistory<VoiceDoc> | null>(null);
  const [saveState, setSaveState] = useState<SaveState>("saved");
  const [quote, setQuote] = useState<VoiceQuote | null>(null);
  const [sheet, setSheet] = useState<VoiceQuote | null>(null);
  const [dontAsk, setDontAsk] = useState(false);
  const [selected, setSelected] = useState<number | null>(null);
  const [filter, setFilter] = useState<StateFilter>("all");
  const [zoom, setZoom] = useState(zoomStart);
  const [logOpen, setLogOpen] = useState(false);
  const [guess, setGuess] = useState<"busy" | string | Record<string, number | null> | null>(null);
  const [geminiQuote, setGeminiQuote] = useState<Estimate | null>(null);
  const [local, setLocal] = useState<{ status: AddonStatus | null; busy: boolean; error: string | null }>({ status: null, busy: false, error: null });
  const [caption, setCaption] = useState<string | null>(null);
  const [player, playing] = usePlayer();
  const video = useRef<HTMLVideoElement>(null);
  const stopAt = useRef<number | null>(null);
  const watchAt = useRef(new Map<string, number>());

  const present = history?.present ?? null;
  const draft = present?.draft ?? null;
  const texts = present?.texts ?? null;
  const loaded = view !== undefined && view !== null ? view : null;

  // ---- Settings, engine and key ----
  useEffect(() => {
    api.getSettings().then(
      (s) => setEngine(engineChoiceOf(s.voice_engine)),
      () => setEngine("azure"),
    );
  }, []);
  const keyId = engine === null ? null : engineInfo[engine].keyId;
  const readKey = useCallback(() => {
    if (keyId === null) return;
    api.keyStatuses().then(
      (keys) => setKeySaved(keys[keyId] === true),
      () => undefined,
    );
  }, [keyId]);
  useEffect(() => {
    setKeySaved(null);
    readKey();
  }, [readKey]);
  useEffect(() => {
    if (engine !== "voxcpm_local") return;
    voiceApi.localStatus().then(
      (status) => setLocal((l) => ({ ...l, status })),
      () => undefined,
    );
  }, [engine]);

  // ---- Opening and saving ----
  const opening = useRef(0);
  const dirRef = useRef(dir);
  dirRef.current = dir;
  const viewRef = useRef(view);
  viewRef.current = view;
  const saver = useMemo(
    () =>
      createVoiceAutosave(
        {
          send: voiceApi.save,
          // The answer replaces the view only while that film's view shows.
          onView: (forDir, answer) => {
            if (forDir === dirRef.current && viewRef.current) setView(answer);
          },
          onTextsWritten: () => void appStore.refreshFilms(),
          onState: setSaveState,
          onError: (message) => appStore.setError(message),
        },
        errorText,
      ),
    [],
  );

  const doneMark = latest !== null && latest.state === "done" ? latest.updated_at : 0;
  useEffect(() => {
    setView(undefined);
    setHistory(null);
    setSelected(null);
    setSaveState("saved");
    if (dir === null || engine === null) return undefined;
    const token = ++opening.current;
    voiceApi.open(dir).then(
      (answer) => {
        if (token !== opening.current) return;
        if (answer === null) {
          setView(null);
          return;
        }
        const opened = { draft: answer.draft, texts: textsOf(answer.cues) };
        saver.opened(dir, opened);
        setView(answer);
        setHistory(startHistory(opened));
      },
      (reason) => {
        if (token === opening.current) appStore.setError(`Could not open the Khmer subtitles. ${errorText(reason)}`);
      },
    );
    // A change still waiting is written at once, to the film it belongs to.
    return () => {
      opening.current += 1;
      void saver.flush();
    };
  }, [dir, engine, doneMark, saver]);

  useEffect(() => {
    if (present !== null) saver.changed(present);
  }, [present, saver]);

  const change = useCallback((edit: (doc: VoiceDoc) => VoiceDoc) => setHistory((h) => (h === null ? h : pushHistory(h, edit(h.present)))), []);
  const changeDraft = useCallback(
    (edit: (d: Draft) => Draft) =>
      change((doc) => {
        const next = edit(doc.draft);
        return next === doc.draft ? doc : { ...doc, draft: next };
      }),
    [change],
  );
  const undo = useCallback(() => setHistory((h) => (h === null ? h : undoHistory(h))), []);
  const redo = useCallback(() => setHistory((h) => (h === null ? h : redoHistory(h))), []);
  const hasHistory = history !== null;
  const undoable = canUndo(history);
  const redoable = canRedo(history);
  useEffect(() => {
    appStore.set({ history: hasHistory ? { canUndo: undoable, canRedo: redoable, undo, redo } : null });
  }, [hasHistory, undoable, redoable, undo, redo]);
  useEffect(() => () => appStore.set({ history: null }), []);

  // ---- Following the job ----
  const active = latest !== null && latest.state !== "done" ? latest : null;
  const running = latest !== null && (latest.state === "queued" || latest.state === "running");
  const progressKey = active ? `${active.parts_done}:${active.state}` : null;
  useEffect(() => {
    if (progressKey === null || dir === null) return undefined;
    const token = opening.current;
    const timer = setTimeout(() => {
      voiceApi.open(dir).then(
        (answer) => {
          if (token === opening.current && answer && viewRef.current) setView(answer);
        },
        () => undefined,
      );
    }, 900);
    return () => clearTimeout(timer);
  }, [progressKey, dir]);

  // ---- The quote ----
  const counts = useMemo(() => stateCounts(loaded?.cues ?? []), [loaded]);
  const toVoice = toVoiceOf(counts);
  const allCues = loaded?.cues.length ?? 0;
  const voiced = voicedOf(counts, allCues);
  const draftRef = useRef(draft);
  draftRef.current = draft;
  const quoteKey = draft && loaded && dir ? `${draftKey(draft)}|${toVoice}|${loaded.engine}` : null;
  useEffect(() => {
    if (quoteKey === null || dir === null) {
      setQuote(null);
      return undefined;
    }
    let live = true;
    const timer = setTimeout(() => {
      const d = draftRef.current;
      if (d === null) return;
      voiceApi.quote(dir, d).then(
        (answer) => live && setQuote(answer),
        () => live && setQuote(null),
      );
    }, 300);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [quoteKey, dir]);

  // ---- Runs ----
  async function startRun(confirmed: number | null, ticked: boolean) {
    setSheet(null);
    if (dir === null || draftRef.current === null) return;
    // The run reads the cue file: what is typed goes there first, and a failed write (already
    // reported) starts nothing.
    if (!(await saver.flush())) return;
    try {
      if (ticked) {
        const settings = await api.getSettings();
        await api.setSettings({ ...settings, dont_ask_under_usd: 1 });
      }
      await voiceApi.start(dir, draftRef.current, confirmed);
    } catch (reason) {
      appStore.setError(errorText(reason));
    }
  }
  /** Takes a stopped run up again once what is typed is in the cue file it reads. */
  async function resumeRun(job: Job) {
    if (await saver.flush()) await jobStore.resume(job);
  }
  async function voiceAction() {
    if (dir === null || draftRef.current === null) return;
    // The quote counts the lines to voice from the cue file, so it is written first too.
    if (!(await saver.flush())) return;
    let answer: VoiceQuote;
    try {
      answer = await voiceApi.quote(dir, draftRef.current);
    } catch (reason) {
      appStore.setError(errorText(reason));
      return;
    }
    setQuote(answer);
    if (answer.estimate && !answer.estimate.under_dont_ask) {
      setDontAsk(false);
      setSheet(answer);
    } else await startRun(null, dontAsk);
  }

  async function runGuess(withWhat: SexGuessWith, usd: number | null) {
    if (dir === null) return;
    setGeminiQuote(null);
    setGuess("busy");
    try {
      const answer = await voiceApi.guessSex(dir, withWhat, usd);
      const hz: Record<string, number | null> = {};
      for (const [tag, g] of Object.entries(answer)) hz[tag] = g.hz;
      setGuess(hz);
      const voices = viewRef.current?.voices ?? [];
      changeDraft((d) => applySexGuess(d, voices, answer));
    } catch (reason) {
      setGuess(errorText(reason));
    }
  }
  async function askGemini() {
    if (dir === null) return;
    try {
      const estimate = await voiceApi.sexQuote(dir);
      if (estimate && !estimate.under_dont_ask) setGeminiQuote(estimate);
      else await runGuess("gemini", estimate?.usd ?? null);
    } catch (reason) {
      setGuess(errorText(reason));
    }
  }
  async function confirmGemini() {
    const estimate = geminiQuote;
    if (estimate === null) return;
    if (dontAsk) {
      try {
        const settings = await api.getSettings();
        await api.setSettings({ ...settings, dont_ask_under_usd: 1 });
      } catch (reason) {
        setGuess(errorText(reason));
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
    setEngine(choice);
  }
  async function installLocal(update: boolean) {
    setLocal((l) => ({ ...l, busy: true, error: null }));
    try {
      const status = await (update ? voiceApi.localUpdate() : voiceApi.localInstall());
      setLocal({ status, busy: false, error: null });
    } catch (reason) {
      setLocal((l) => ({ ...l, busy: false, error: errorText(reason) }));
    }
  }
  async function keep() {
    if (dir === null) return;
    try {
      await voiceApi.keep(dir);
      const answer = await voiceApi.open(dir);
      if (answer) setView(answer);
      await appStore.refreshFilms();
    } catch (reason) {
      appStore.setError(errorText(reason));
    }
  }

  // ---- Playing ----
  const source = film?.source ? `${film.dir}/${film.source}` : null;
  const trackPlaying = playing === "track";
  const toggleTrack = useCallback(() => {
    const v = viewRef.current;
    if (!v) return;
    if (player.playing === "track") {
      player.stop();
      return;
    }
    const from = player.position >= v.total_ms ? 0 : player.position;
    player.play("track", [{ path: v.out_exists ? v.out : null, at: from, from, dur: v.total_ms - from }]);
  }, [player]);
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
      setCaption(originalCaption(cue, extra));
      player.stop();
      const el = video.current;
      if (!el) return;
      stopAt.current = cue.end_ms / 1000;
      el.currentTime = cue.start_ms / 1000;
      el.play().catch(() => undefined);
    },
    [player],
  );
  const onVideoTime = () => {
    const el = video.current;
    if (el && stopAt.current !== null && el.currentTime >= stopAt.current) {
      el.pause();
      stopAt.current = null;
    }
  };
  const watch = (tag: string) => {
    const v = viewRef.current;
    if (!v) return;
    const lines = watchLines(v.cues, tag);
    if (lines.length === 0) return;
    const at = ((watchAt.current.get(tag) ?? -1) + 1) % lines.length;
    watchAt.current.set(tag, at);
    playOriginal(lines[at], `line ${at + 1} of ${lines.length}`);
  };

  const select = useCallback(
    (n: number, play = false) => {
      setSelected(n);
      const cue = viewRef.current?.cues.find((c) => c.n === n);
      if (!cue) return;
      if (player.playing !== null) player.stop();
      player.seek(cue.start_ms);
      if (play) toggleCue(cue);
      requestAnimationFrame(() => document.getElementById(`vcue-${n}`)?.scrollIntoView({ block: "nearest" }));
    },
    [player, toggleCue],
  );
  const selectOnly = useCallback((n: number) => select(n, false), [select]);
  const onRow = useCallback((n: number) => select(n, true), [select]);
  const onRowPlay = useCallback(
    (cue: ClipRow) => {
      setSelected(cue.n);
      if (cue.clip !== null || !inApp) toggleCue(cue);
      else playOriginal(cue);
    },
    [toggleCue, playOriginal],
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
    if (shownFilter !== filter) setFilter(shownFilter);
  }, [shownFilter, filter]);
  const shown = useMemo(() => filteredCues(loaded?.cues ?? [], shownFilter), [loaded, shownFilter]);
  const shownRef = useRef(shown);
  shownRef.current = shown;
  const selectedRef = useRef(selected);
  selectedRef.current = selected;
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
        const n = stepSelection(shownRef.current, selectedRef.current, event.key === "ArrowDown" ? 1 : -1);
        if (n !== null) select(n, false);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [hasHistory, undo, redo, toggleTrack, select]);

  // ---- The strip ----
  const srtName = loaded ? fileNameOf(loaded.srt) : "";
  const outName = loaded ? fileNameOf(loaded.out) : "";
  const labels = loaded !== null && !loaded.tags.includes("all");
  const keyMissing = isKeyMissing(keySaved, quote);
  const input = (
    <Port
      side="in"
      file={loaded ? srtName : null}
      facts={loaded ? `${formatCountOf(allCues, "cue")} · ${labels ? formatCountOf(loaded.tags.length, "speaker") : "no speaker labels"}` : undefined}
      action={
        <Button size="strip" className="port-btn" onClick={() => void chooseAndAddFilm()}>
          {loaded ? "Change" : "Choose"}
        </Button>
      }
    />
  );
  const output = (
    <Port
      side="out"
      file={loaded && (loaded.out_exists || running) ? outName : null}
      facts={loaded && !running && loaded.out_exists ? (saveState === "saving" ? "Saving…" : saveState === "failed" ? "Not saved" : "✓ Saved") : undefined}
      action={
        inApp && loaded?.out_exists ? (
          <Button size="strip" className="port-btn" onClick={() => void showInFolder(loaded.out).catch((e) => appStore.setError(errorText(e)))}>
            Show in folder
          </Button>
        ) : undefined
      }
    />
  );
  const countsNote = (
    <>
      {counts.too_long > 0 ? <span className="strip-warn"> · {formatCount(counts.too_long)} too long</span> : null}
      {counts.failed > 0 ? <span className="strip-error"> · {formatCount(counts.failed)} failed</span> : null}
    </>
  );
  const bar = (job: Job) => (
    <div className="bar strip-bar" role="progressbar" aria-label="Voicing" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(jobFraction(job) * 100)}>
      <div style={{ width: `${Math.round(jobFraction(job) * 100)}%` }} />
    </div>
  );
  const progressTitle = `${formatCount(voiced)} of ${formatCount(allCues)} cues voiced`;
  const strip = stripCase(loaded, draft, latest);
  let status: ReactNode = null;
  let secondary: ReactNode = null;
  let primary: ReactNode = null;
  if (strip.kind === "failed") {
    status = (
      <span className="strip-failed" role="alert">
        Failed: {strip.job.error}
      </span>
    );
    secondary = (
      <Button size="strip" aria-expanded={logOpen} onClick={() => setLogOpen((o) => !o)}>
        See what happened
      </Button>
    );
    primary = (
      <Button variant="primary" size="strip" onClick={() => void resumeRun(strip.job)}>
        Try again
      </Button>
    );
  } else if (strip.kind === "paused") {
    status = (
      <>
        <span title={progressTitle}>Paused · {formatCount(voiced)} voiced, kept</span>
        {bar(strip.job)}
        {countsNote}
      </>
    );
    primary = (
      <Button variant="primary" size="strip" onClick={() => void resumeRun(strip.job)}>
        Resume
      </Button>
    );
  } else if (strip.kind === "running") {
    status = (
      <>
        <span title={progressTitle}>{formatCount(voiced)} voiced</span>
        {bar(strip.job)}
        {countsNote}
        {strip.job.note.startsWith("Waiting on") ? (
          <span className="strip-waiting" role="status">
            {" "}
            {strip.job.note}
          </span>
        ) : null}
      </>
    );
    secondary = (
      <Button size="strip" onClick={() => void jobStore.pause(strip.job)}>
        <Icon name="pause" size={14} /> Pause
      </Button>
    );
    primary = (
      <Button variant="primary" size="strip" disabled title="Available when every cue has a voice">
        Send to 5 Combine
      </Button>
    );
  } else if (strip.kind === "update") {
    status = (
      <>
        {updateStatus(toVoice, quote)}
        {countsNote}
      </>
    );
    primary = (
      <Button variant="primary" size="strip" onClick={() => void voiceAction()}>
        {updateLabel(toVoice)}
      </Button>
    );
  } else if (strip.kind === "finished") {
    status = (
      <>
        {finishedStatus(voiced)}
        {countsNote}
      </>
    );
    primary = (
      <Button variant="primary" size="strip" onClick={() => appStore.go("combine")}>
        Send to 5 Combine <Icon name="arrow" size={14} stroke={2.6} />
      </Button>
    );
  } else if (strip.kind === "fresh") {
    status = freshStatus(allCues, quote);
    primary = (
      <Button
        variant="primary"
        size="strip"
        disabled={keyMissing}
        title={keyMissing ? "Add the key first" : undefined}
        onClick={() => void voiceAction()}
      >
        {voiceAllLabel(allCues)}
      </Button>
    );
  }

  // ---- The stale banner ----
  const trackFile = film?.files.find((f) => f.name === outName);
  const srtFile = film?.files.find((f) => f.name === srtName);
  const madeBy = srtFile?.record && srtFile.record.tool !== "imported" ? toolLabel(srtFile.record.tool) : null;
  const banner =
    loaded && loaded.out_exists && !running && (loaded.changed.length > 0 || (trackFile?.stale_inputs.length ?? 0) > 0) ? (
      <StaleBanner
        message={staleMessage(srtName, madeBy, loaded.changed.length)}
        redoLabel={staleRedoLabel(loaded.changed.length)}
        onRedo={() => void voiceAction()}
        onKeep={() => void keep()}
      />
    ) : undefined;

  // ---- The left panel ----
  const isTest = loaded?.engine === "fixture";
  const pitchControl = loaded !== null && loaded.pitch_st[0] < loaded.pitch_st[1];
  const engineBlock = (
    <div className="field-block">
      <span className="field">Speech engine</span>
      <Segmented
        label="Speech engine"
        options={engineOptions}
        value={engine === "voxcpm_local" ? "voxcpm" : (engine ?? "azure")}
        disabled={running || isTest}
        onChange={(choice) => void chooseEngine(choice)}
      />
      {engine === "voxcpm" || engine === "voxcpm_local" ? (
        <>
          <span className="field">Runs on</span>
          <Segmented label="VoxCPM2 runs on" options={runsOn} value={engine} disabled={running || isTest} onChange={(choice) => void chooseEngine(choice)} />
        </>
      ) : null}
      {engine === "voxcpm_local" && local.status && !local.status.installed ? (
        <>
          <p className="note">
            VoxCPM2 is not on this computer yet. Installing downloads about 7 GB (Python, PyTorch and the model) into {local.status.dir} and takes 10 to 40
            minutes. Delete that folder to remove it.
          </p>
          <Button disabled={local.busy} onClick={() => void installLocal(false)}>
            {local.busy ? "Installing… keep the app open" : "Install VoxCPM2"}
          </Button>
        </>
      ) : null}
      {engine === "voxcpm_local" && local.status?.installed ? (
        <Button variant="quiet" disabled={local.busy || running} onClick={() => void installLocal(true)}>
          {local.busy ? "Updating VoxCPM2…" : "Update VoxCPM2"}
        </Button>
      ) : null}
      {engine === "voxcpm_local" && local.error ? <p className="note field-error">{local.error}</p> : null}
      {isTest ? <p className="note">Test tones: this app was started for a dry run, so no engine is called.</p> : null}
    </div>
  );

  let left: ReactNode;
  if (loaded && draft) {
    const cast = draft.cast;
    const groups = sharedVoiceGroups(cast);
    const hz = typeof guess === "object" && guess !== null ? guess : null;
    left = (
      <div className="vsettings">
        <div className="source-preview">
          {inApp && source ? (
            <video
              ref={video}
              className="source-video"
              controls
              preload="metadata"
              aria-label="Source video"
              src={mediaUrl(source) ?? undefined}
              onTimeUpdate={onVideoTime}
            />
          ) : (
            <div className="source-video source-none note">{source ? "The source video plays here in the app." : "This film has no video file to watch."}</div>
          )}
          <p className="note" aria-live="polite">
            {caption ?? "Press Watch on a speaker to see one of their lines."}
          </p>
        </div>
        {engineBlock}
        <div className="field-block">
          <h2 className="vsub">One voice per speaker</h2>
          <p className="note">{labels ? "from the [S1] labels" : "no speaker labels"}</p>
          <div className="sex-detect">
            <Button
              disabled={running || guess === "busy" || !film?.source}
              title="Listens to each speaker's lines in the film and picks a male or female voice from the pitch. A guess: check with Watch. Costs nothing."
              onClick={() => void runGuess("pitch", null)}
            >
              {guess === "busy" ? "Listening…" : "Detect male / female"}
            </Button>
            <Button
              disabled={running || guess === "busy" || !film?.source}
              title="Sends three short lines per speaker to Gemini, which judges the voice by ear. More reliable than pitch. Shows the cost first."
              onClick={() => void askGemini()}
            >
              Ask Gemini
            </Button>
          </div>
          {typeof guess === "string" && guess !== "busy" ? (
            <p className="note field-error" role="alert">
              {guess}
            </p>
          ) : null}
          <ul className="cast">
            {loaded.tags
              .filter((tag) => cast[tag] !== undefined)
              .map((tag) => {
                const entry = cast[tag];
                const n = tagNumber(tag);
                const preview = previewSegment(loaded.cues, tag);
                const previewId = `cast-${tag}`;
                const gender = loaded.voices.find((v) => v.id === entry.voice)?.gender ?? "";
                const name = tag === "all" ? "All lines · tool 2 adds speakers" : loaded.speakers[tag]?.name || `Speaker ${tag.slice(1)}`;
                const heard = hz?.[tag];
                return (
                  <li key={tag} className="cast-row">
                    {n === null ? <span className="spk-tag spk-lg spk-none">All</span> : <SpeakerTag n={n} size="lg" />}
                    <select
                      className="select input-sm"
                      aria-label={tag === "all" ? "Voice for all lines" : `Voice for ${tag}`}
                      value={entry.voice}
                      disabled={running}
                      onChange={(e) => changeDraft((d) => setCast(d, tag, { voice: e.target.value }))}
                    >
                      {loaded.voices.map((v) => (
                        <option key={v.id} value={v.id}>
                          {v.label}
                        </option>
                      ))}
                    </select>
                    <button
                      type="button"
                      className="round-btn"
                      aria-label={tag === "all" ? "Preview the voice" : `Preview ${tag}'s voice`}
                      title={preview ? "Plays this speaker's longest voiced line" : "Voice some lines first. Previews play this speaker's own lines, so they cost nothing."}
                      disabled={preview === null}
                      onClick={() => playSegments(previewId, [preview])}
                    >
                      <Icon name={playing === previewId ? "pause" : "play"} size={11} stroke={2.4} />
                    </button>
                    <div className="cast-sex">
                      <Segmented
                        label={tag === "all" ? "The voice is" : `${tag}'s voice is`}
                        options={[
                          { value: "male", label: "Male" },
                          { value: "female", label: "Female" },
                        ]}
                        value={gender as "male" | "female"}
                        disabled={running}
                        onChange={(g) => changeDraft((d) => setCast(d, tag, { voice: leastUsedVoice(d.cast, loaded.voices, g, tag) }))}
                      />
                    </div>
                    <Button
                      disabled={source === null}
                      title="Plays one of this speaker's lines in the source video. Press again for the next line."
                      onClick={() => watch(tag)}
                    >
                      Watch
                    </Button>
                    <span className="note cast-name ellipsis">
                      {name}
                      {typeof heard === "number" ? ` · about ${heard} Hz` : ""}
                    </span>
                    {pitchControl ? (
                      <ValueSlider
                        label="Pitch"
                        value={entry.pitch_st}
                        min={loaded.pitch_st[0]}
                        max={loaded.pitch_st[1]}
                        step={1}
                        show={formatPitch}
                        disabled={running}
                        onCommit={(v) => changeDraft((d) => setCast(d, tag, { pitch_st: v }))}
                      />
                    ) : null}
                    <ValueSlider
                      label="Pace"
                      value={Math.min(entry.pace, loaded.pace[1])}
                      min={loaded.pace[0]}
                      max={loaded.pace[1]}
                      step={0.05}
                      show={formatSpeed}
                      disabled={running}
                      onCommit={(v) => changeDraft((d) => setCast(d, tag, { pace: v }))}
                    />
                  </li>
                );
              })}
          </ul>
          {groups.map((group) => {
            const id = `compare-${group.tags.join("-")}`;
            const a = previewSegment(loaded.cues, group.tags[0]);
            const b = previewSegment(loaded.cues, group.tags[1]);
            const ready = a !== null && b !== null;
            return (
              <div key={group.voice} className="shared-warn">
                {sharedVoiceText(group.tags, group.voice, loaded.voices, pitchControl)}{" "}
                <button
                  type="button"
                  className="warn-btn"
                  disabled={!ready}
                  title={ready ? "Plays one line of each, back to back" : "Voice some lines first"}
                  onClick={() => playSegments(id, [a, b])}
                >
                  {playing === id ? "Stop" : "Compare them"}
                </button>
              </div>
            );
          })}
          <p className="note">Changing a speaker's voice{pitchControl ? ", pitch" : ""} or pace voices that speaker's lines again.</p>
        </div>
        <div className="field-block">
          <h2 className="vsub">When a line is longer than its cue</h2>
          <ValueSlider
            label="Speed up to"
            value={draft.max_speed}
            min={1}
            max={1.3}
            step={0.01}
            show={formatSpeed}
            disabled={running}
            onCommit={(v) => changeDraft((d) => ({ ...d, max_speed: v }))}
          />
          <label className="field">
            If it still does not fit
            <select
              className="select"
              value={draft.overrun}
              disabled={running}
              onChange={(e) => changeDraft((d) => (d.overrun === e.target.value ? d : { ...d, overrun: e.target.value as Draft["overrun"] }))}
            >
              {overruns.map((o) => (
                <option key={o.value} value={o.value}>
                  {o.label}
                </option>
              ))}
            </select>
          </label>
          <p className="note">Speeding up keeps the pitch and costs nothing: the clip is time-stretched here, not voiced again.</p>
        </div>
        {quote ? (
          <div className="cost-line">
            <span>{loaded.out_exists ? "The next run costs about" : "This run costs about"}</span>
            <span className="cost-amount">{costLineAmount(quote)}</span>
          </div>
        ) : null}
      </div>
    );
  } else {
    left = (
      <div className="vsettings">
        {engineBlock}
        <section className="side-section">
          <h2>Voices</h2>
          <p className="muted">One Khmer voice per speaker, chosen from the speaker labels and the .speakers.json that 2 Transcribe writes.</p>
        </section>
      </div>
    );
  }

  // ---- The centre ----
  let center: ReactNode;
  if (film === null || view === null) {
    const others = films
      .filter((f) => f.dir !== dir)
      .map((f) => ({ f, file: f.files.find((x) => x.name.endsWith(".km.srt")) }))
      .filter((x) => x.file !== undefined)
      .slice(0, 5);
    center = (
      <NoFile
        title="Drop a Khmer .srt"
        body="A .km.srt from 3 Translate, or one made elsewhere. You get one Khmer voice track, timed to every cue."
        dragging={dragging}
        onChoose={() => void chooseAndAddFilm()}
        files={others.map(({ f, file }) => ({ key: f.dir, name: file!.name, note: f.title, onUse: () => appStore.selectFilm(f.dir) }))}
      />
    );
  } else if (loaded === null || history === null || texts === null || draft === null) {
    center = <div className="loading">Opening the Khmer subtitles…</div>;
  } else if (keyMissing && !loaded.out_exists && latest === null && engine !== null) {
    const info = engineInfo[engine];
    center = (
      <div className="center-cards">
        <KeyCard id={info.keyId} isSet={false} emphasis onChange={readKey} />
        <div className="card">
          <h2>Where the voices come from</h2>
          <p className="muted">{info.about}</p>
          <p className="note">{info.note}</p>
        </div>
      </div>
    );
  } else {
    const changedSet = new Set(loaded.changed);
    center = (
      <>
        <Transport
          player={player}
          trackPlaying={trackPlaying}
          trackExists={loaded.out_exists}
          totalMs={loaded.total_ms}
          zoom={zoom}
          onToggle={toggleTrack}
          onZoom={setZoom}
        />
        <VoiceTimeline view={loaded} texts={texts} selected={selected} zoom={zoom} player={player} onSelect={selectOnly} onSeek={seek} />
        <Legend />
        {active?.state === "failed" ? (
          <div className="vfail" role="alert">
            <p>{active.error}</p>
            <p className="note">Try again starts at the cue that stopped it. Lines already voiced are kept and are not paid for again.</p>
            <StartOver job={active} />
            {mentionsKey(active.error) && engine !== null ? <KeyCard id={engineInfo[engine].keyId} isSet={keySaved === true} onChange={readKey} /> : null}
            {logOpen ? <VoiceLog job={active} /> : null}
          </div>
        ) : null}
        <div className="filter-bar">
          <FilterChip label="All" count={allCues} on={shownFilter === "all"} onClick={() => setFilter("all")} />
          {stateFilters
            .filter((f) => counts[f.id] > 0 || shownFilter === f.id)
            .map((f) => (
              <FilterChip key={f.id} label={f.label} count={counts[f.id]} on={shownFilter === f.id} onClick={() => setFilter(f.id)} />
            ))}
          {counts.failed > 0 && !running ? (
            <button type="button" className="retry" onClick={() => void voiceAction()}>
              Retry failed
            </button>
          ) : null}
        </div>
        <VoiceCueList
          cues={shown}
          selected={selected}
          row={(cue, at) => (
            <CueRow
              key={cue.n}
              cue={cue}
              position={at + 1}
              count={shown.length}
              text={texts[String(cue.n)] ?? cue.text}
              selected={cue.n === selected}
              changed={changedSet.has(cue.n)}
              playing={playing === `cue-${cue.n}`}
              canPlayOriginal={source !== null}
              canPlayAnyway={!inApp}
              onRow={onRow}
              onPlay={onRowPlay}
            />
          )}
        />
      </>
    );
  }

  // ---- The right panel ----
  let right: ReactNode;
  if (loaded && history && texts && draft) {
    const cue = selected !== null ? (loaded.cues.find((c) => c.n === selected) ?? null) : null;
    const length = formatDuration(loaded.total_ms / 1000);
    right = (
      <>
        {cue ? (
          <SelectedCue
            cue={cue}
            text={texts[String(cue.n)] ?? cue.text}
            fileName={srtName}
            changed={loaded.changed.includes(cue.n)}
            locked={running}
            playing={playing === `cue-${cue.n}`}
            canPlayClip={!inApp || cue.clip !== null}
            hasSource={source !== null}
            onOriginal={() => playOriginal(cue)}
            onToggle={() => toggleCue(cue)}
            onText={(n, text) => change((doc) => ({ ...doc, texts: setText(doc.texts, n, text) }))}
            onSpeed={(v) => changeDraft((d) => setFix(d, cue.n, { max_speed: v }))}
            onFix={(option: FixOption) => {
              if (option.id === "shorter") {
                try {
                  sessionStorage.setItem(focusCueKey, JSON.stringify({ srt: loaded.srt, n: cue.n }));
                } catch {
                  // Without session storage Translate opens at its top.
                }
                appStore.go("translate");
                return;
              }
              changeDraft((d) => applyFixOption(d, cue.n, option));
            }}
          />
        ) : (
          <section className="side-section vsel">
            <h2>Selected cue</h2>
            <p className="muted">Click a clip or a cue to see how its voice fits, change its text, or fix a line that is too long.</p>
          </section>
        )}
        <section className="side-section vout">
          <h2>Output file</h2>
          <p className="note">
            One track, the same length as {film?.facts ? `the video (${length})` : `the cue timeline (${length})`}, silent between lines. It lines up with any video
            those cues came from.
          </p>
          <label className="check">
            <input
              type="checkbox"
              checked={draft.per_speaker}
              disabled={running || !labels}
              onChange={(e) => changeDraft((d) => ({ ...d, per_speaker: e.target.checked }))}
            />
            Also save one track per speaker
          </label>
          <label className="check">
            <input type="checkbox" checked={draft.clips} disabled={running} onChange={(e) => changeDraft((d) => ({ ...d, clips: e.target.checked }))} />
            Also save every cue as its own clip
          </label>
        </section>
      </>
    );
  } else {
    right = (
      <section className="side-section">
        <h2>What you get</h2>
        <p className="muted">A 48 kHz .km.wav as long as the film, with every line starting on its cue time. 5 Combine lays it over the video as it is.</p>
      </section>
    );
  }

  const voiceSheetOpen = sheet !== null && sheet.estimate !== null && draft !== null;
  return (
    <>
      <ToolLayout
        strip={<ToolStrip input={input} title="Voice each cue" output={output} status={status} secondary={secondary} primary={primary} />}
        banner={banner}
        left={left}
        center={center}
        right={right}
      />
      <CostSheet
        open={voiceSheetOpen}
        title="Voice these lines?"
        rows={[
          ["File", srtName],
          ["Lines to voice", sheet ? `${formatCount(sheet.cues)} of ${formatCount(allCues)}` : ""],
          ["Characters", sheet ? formatCount(sheet.chars) : ""],
          ["Engine", sheet?.engine ?? ""],
          ["Sent", "Khmer text only"],
        ]}
        cost={sheet?.estimate ? `≈ ${formatUsd(sheet.estimate.usd)}` : ""}
        costNote={sheet ? voiceCostNote(sheet) : ""}
        notice={loaded ? engineNotice(loaded.engine) : undefined}
        dontAsk={dontAsk}
        onDontAskChange={setDontAsk}
        confirmLabel="Start voicing"
        onConfirm={() => void startRun(sheet?.estimate?.usd ?? null, dontAsk)}
        onCancel={() => setSheet(null)}
      />
      <CostSheet
        open={geminiQuote !== null}
        title="Ask Gemini who is male or female?"
        rows={[
          ["Speakers", formatCount(loaded?.tags.length ?? 0)],
          ["Sent", geminiQuote ? `${geminiSeconds(geminiQuote)} s of the film's sound: up to three lines per speaker` : ""],
          ["Engine", "Gemini · cloud"],
        ]}
        cost={geminiQuote ? geminiCost(geminiQuote) : ""}
        costNote={geminiQuote ? geminiCostNote(geminiQuote) : ""}
        notice="Short clips of the film's sound go to Google. The answer is a guess: check it with Watch."
        dontAsk={dontAsk}
        onDontAskChange={setDontAsk}
        confirmLabel="Ask Gemini"
        onConfirm={() => void confirmGemini()}
        onCancel={() => setGeminiQuote(null)}
      />
    </>
  );
}
