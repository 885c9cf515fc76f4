// Step 5: lays the Khmer voice track over the film's picture, mixes it with music or the film's
// own sound, previews the mix live, and renders a sample or the whole dubbed film.

import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { appStore, currentFilm } from "../lib/app_store";
import { inApp } from "../lib/bridge";
import { api, fileNameOf, mediaUrl, showInFolder } from "../lib/commands";
import { errorText } from "../lib/errors";
import { formatCount, formatDuration } from "../lib/format";
import { elsewhereStatus, jobFraction, jobStore, latestJob, offers, runsElsewhere } from "../lib/job_store";
import { useStore } from "../lib/store";
import type { FilmView, Job } from "../lib/types";
import type { ToolScreenProps } from "../lib/tools";
import { AddonNeededNote, useAddonStatus } from "../shared/addon";
import { Button } from "../shared/button";
import { chooseAndAddFilm } from "../shared/choose_and_add_film";
import { PathText } from "../shared/file_name";
import { Icon } from "../shared/icon";
import { LoadFailed } from "../shared/load_state";
import { Mark } from "../shared/mark";
import { Segmented } from "../shared/segmented";
import { headerSteps, useLockedSteps } from "../shared/editing/edit_history";
import { NoFile, otherFilmsFiles, Port, StaleBanner, titleAndLength, ToolLayout, ToolStrip } from "../shared/tool_layout";
import { chooseMediaFile, combineApi } from "./combine_api";
import type { ChannelId, InputFacts, Levels } from "./combine_types";
import {
  canCopy as codecCopies,
  combineRecord,
  durationOf,
  exportedAgo,
  filmPaths,
  formatClock,
  formatGain,
  formatLevel,
  homeShortened,
  draftResetText,
  initialDraft,
  isLocked,
  isSample,
  isStale,
  lengthCheck as checkLengths,
  lengthSentence,
  loudnessTargets,
  measuredRecord,
  openJobOf,
  peakCeiling,
  sampleStart as sampleStartAt,
  showsExport,
  staleExportMessage,
  typedOffset,
  videoCodecOf,
} from "./combine_model";
import { ExportedView } from "./exported_view";
import { ChannelStrip, InputSlot, LevelLanes, PreviewClock, PreviewSubtitle, RenderCard, type Lane, type SubtitleLine } from "./combine_parts";
import {
  changeMix,
  draftToSettings,
  effectivePicture,
  musicSource,
  redoMix,
  startMixHistory,
  dropStoredDraft,
  storeDraft,
  undoMix,
  withChannel,
  withMusicSource,
  type CombineDraft,
  type MixHistory,
  type MusicSource,
  type SubsMode,
} from "./mix_model";
import { useMixPreview, usePreviewValue, type Listen } from "./mix_preview";

const voiceExtensions = ["wav", "flac", "m4a"];
const musicExtensions = ["wav", "flac", "m4a", "mp3"];

export function CombineScreen({ dragging }: ToolScreenProps) {
  const film = useStore(appStore, (s) => currentFilm(s));
  // Kept here, so that a change of film does not bring a current export back once left.
  const [showExported, setShowExported] = useState(true);
  if (!film || !film.source) return <NoFilmView dragging={dragging} />;
  return <CombineEditor film={film} dragging={dragging} showExported={showExported} setShowExported={setShowExported} />;
}

/**
 * The screen without a film to work on; with `failure`, the film's files could not be read, and the
 * reason stands in place of the film.
 */
function NoFilmView({ dragging, failure }: { dragging: boolean; failure?: { text: string; retry: () => void } }) {
  const films = useStore(appStore, (s) => s.films);
  const current = useStore(appStore, (s) => s.currentDir);
  return (
    <ToolLayout
      strip={
        <ToolStrip
          input={<Port side="in" action={<Button size="strip" className="port-btn" onClick={() => void chooseAndAddFilm()}>Choose</Button>} />}
          title="Combine and export"
          output={<Port side="out" />}
          primary={
            <Button variant="primary" disabled title="Choose a film first">
              Export
            </Button>
          }
        />
      }
      left={
        <section className="side-section">
          <h2>What it needs</h2>
          <p>The film's video, and the Khmer voice track (.km.wav) that 4 Voice makes. Music and effects, and the Khmer subtitles from 3 Translate, are optional.</p>
        </section>
      }
      center={
        failure ? (
          <div className="center-cards">
            <LoadFailed text={failure.text} retry={failure.retry} />
          </div>
        ) : (
          <NoFile
            title="Drop the film's video"
            body="Combine lays the Khmer voice track from 4 Voice over the picture and writes a .km.mp4."
            dragging={dragging}
            onChoose={() => void chooseAndAddFilm()}
            files={otherFilmsFiles(films, current, (name, f) => name === f.source && !!f.facts?.video_codec, titleAndLength)}
          />
        )
      }
      right={
        <section className="side-section">
          <h2>What you get</h2>
          <p>
            One .km.mp4: the original picture, the Khmer mix at a steady loudness, the original sound as a second track if you want it, and Khmer subtitles you can switch
            off.
          </p>
          <p className="note">Combine runs on this computer. Nothing is uploaded and nothing is paid for.</p>
        </section>
      }
    />
  );
}

// Keys the space bar leaves alone: it presses a button, ticks a box or moves a slider there.
const spaceTargets = "input, textarea, select, button, [role='slider']";

function CombineEditor({
  film,
  dragging,
  showExported,
  setShowExported,
}: {
  film: FilmView;
  dragging: boolean;
  showExported: boolean;
  setShowExported: (on: boolean) => void;
}) {
  const paths = useMemo(() => filmPaths(film), [film]);
  const addon = useAddonStatus();

  // The history of this film's draft; a new film starts a new one. `reset` holds while the film's
  // stored draft did not read and the screen has not said so yet.
  const opening = (): { dir: string; history: MixHistory; reset: boolean } => {
    const { draft, reset } = initialDraft(film);
    return { dir: film.dir, history: startMixHistory(draft), reset };
  };
  const [edit, setEdit] = useState(opening);
  let current = edit;
  if (edit.dir !== film.dir) {
    current = opening();
    setEdit(current);
  }
  const editRef = useRef(current);
  editRef.current = current;
  // A stored draft that did not read is dropped, and the screen says it opened without it.
  const resetDir = current.reset ? current.dir : null;
  useEffect(() => {
    if (resetDir === null) return;
    dropStoredDraft(resetDir);
    appStore.setError(draftResetText(film));
    // The film's title is read when its draft is dropped, not followed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [resetDir]);
  const apply = useCallback((step: (history: MixHistory) => MixHistory) => {
    const before = editRef.current;
    const history = step(before.history);
    if (history === before.history) return;
    const next = { dir: before.dir, history, reset: false };
    editRef.current = next;
    setEdit(next);
    storeDraft(before.dir, history.present);
  }, []);
  const change = useCallback((next: CombineDraft, key: string | null = null) => apply((h) => changeMix(h, next, key)), [apply]);
  const undoStep = useCallback(() => apply(undoMix), [apply]);
  const redoStep = useCallback(() => apply(redoMix), [apply]);
  const history = current.history;
  const draft = history.present;

  const [facts, setFacts] = useState<InputFacts | null>(null);
  const factsShown = useRef(facts);
  factsShown.current = facts;
  // Why the film's files could not be read while none are shown, until they are read again.
  const [openError, setOpenError] = useState<string | null>(null);
  const [reopens, setReopens] = useState(0);
  // The voice track and music the facts were read for: a file just chosen is not usable until read.
  const [factsFor, setFactsFor] = useState<{ voice: string | null; music: string | null } | null>(null);
  const [levels, setLevels] = useState<Record<string, Levels>>({});
  const [subtitleLines, setSubtitleLines] = useState<SubtitleLine[]>([]);
  const [listen, setListen] = useState<Listen>("mix");
  const [watchingSample, setWatchingSample] = useState(false);
  const [logOpen, setLogOpen] = useState(false);
  // The offset as typed, while it is a number under way ("-", "12.") of the draft's value.
  const [offsetText, setOffsetText] = useState<string | null>(null);

  const voiceTrack = draft.voice ?? paths.defaultVoice;
  const offsetShown = offsetText !== null && typedOffset(offsetText).offsetMs === draft.offsetMs ? offsetText : String(draft.offsetMs);
  const newestJob = useStore(jobStore, () => latestJob(film.dir, "combine"));
  const openJob = openJobOf(newestJob);
  const locked = isLocked(openJob);
  // While a render holds the draft its controls are off, and so are undo and redo.
  const steps = useLockedSteps(locked, undoStep, redoStep);
  const { undo, redo } = steps;
  const stale = isStale(paths.exportFile);
  const showingExport = showsExport(paths, openJob, showExported);

  // Facts of the inputs; an answer for paths that changed since is dropped.
  const { video, subtitles } = { video: paths.video, subtitles: paths.subtitles };
  const music = draft.music;
  // Another film's facts are not shown while this one's are read.
  const factsVideo = useRef(video);
  useEffect(() => {
    if (factsVideo.current !== video) {
      factsVideo.current = video;
      setFacts(null);
      setFactsFor(null);
    }
    setOpenError(null);
    let live = true;
    combineApi.inputs({ video, voice: voiceTrack, music, subs: subtitles }).then(
      (answer) => {
        if (!live) return;
        setFacts(answer);
        setFactsFor({ voice: voiceTrack, music });
      },
      (reason) => {
        if (!live) return;
        // With nothing read yet, the failure is shown in place of the film; the film list is read
        // again in case the film's folder went.
        if (factsShown.current === null) setOpenError(`Could not open the film. ${errorText(reason)}`);
        else appStore.setError(errorText(reason));
        void appStore.refreshFilms();
      },
    );
    return () => {
      live = false;
    };
  }, [video, voiceTrack, music, subtitles, reopens]);

  // Levels, asked once per path for the screen's life; a lane without them stays empty.
  const asked = useRef(new Set<string>());
  useEffect(() => {
    for (const path of [voiceTrack, music, video]) {
      if (!path || asked.current.has(path)) continue;
      asked.current.add(path);
      combineApi.levels(path).then(
        (answer) => setLevels((known) => ({ ...known, [path]: answer })),
        () => undefined,
      );
    }
  }, [voiceTrack, music, video]);

  // The Khmer lines drawn over the preview; a late answer for another file is dropped.
  useEffect(() => {
    setSubtitleLines([]);
    if (!subtitles) return undefined;
    let live = true;
    api.openTranscript(subtitles).then(
      (transcript) => live && setSubtitleLines(transcript.lines),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [subtitles]);

  // A render that has just finished: the export takes over, or the sample plays.
  // A film's render that was done before the screen showed it is not news.
  const doneAt = (job: Job | null) => (job?.state === "done" ? job.updated_at : null);
  const seenDone = useRef({ dir: film.dir, at: doneAt(newestJob) });
  useEffect(() => {
    if (seenDone.current.dir !== film.dir) {
      seenDone.current = { dir: film.dir, at: doneAt(newestJob) };
      return;
    }
    if (!newestJob || newestJob.state !== "done" || newestJob.updated_at === seenDone.current.at) return;
    seenDone.current = { dir: film.dir, at: newestJob.updated_at };
    if (isSample(newestJob)) setWatchingSample(true);
    else setShowExported(true);
  }, [film.dir, newestJob, setShowExported]);

  const durationS = durationOf(film, facts);
  const lengths = checkLengths(facts, draft.offsetMs);
  const videoCodec = videoCodecOf(film, facts);
  const canCopy = codecCopies(videoCodec);
  const voiceRead = factsFor !== null && factsFor.voice === voiceTrack;
  const voiceReady = voiceTrack !== null && voiceRead && facts?.voice != null;
  // A music file chosen by hand is used only once it is read as sound.
  const musicRead = factsFor !== null && factsFor.music === music;
  const musicUnreadable = music !== null && musicRead && facts?.music == null;
  const inputsReady = voiceReady && (music === null || (musicRead && facts?.music != null));
  const notReadyReason = !voiceReady ? "Needs a Khmer voice track" : musicUnreadable ? "Choose another music file, or another source under Music + FX" : undefined;
  const measured = measuredRecord(paths);
  const hasAudio = facts?.video?.audio_codec != null;

  const preview = useMixPreview({
    video,
    voice: voiceTrack,
    music,
    offsetMs: draft.offsetMs,
    mix: draft.mix,
    listen,
    durationMs: durationS * 1000,
  });
  // The editor follows only these of the preview; the playhead is followed by the parts that show it.
  const playing = usePreviewValue(preview, (shown) => shown.playing);
  const videoSrc = usePreviewValue(preview, (shown) => shown.videoSrc);
  const videoOk = usePreviewValue(preview, (shown) => shown.videoOk);

  // The header's Undo and Redo work on the mix while the editor shows.
  const canUndo = history.past.length > 0;
  const canRedo = history.future.length > 0;
  useEffect(() => {
    appStore.set({ history: showingExport ? null : headerSteps({ undo: canUndo, redo: canRedo }, locked, steps) });
  }, [showingExport, canUndo, canRedo, locked, steps]);
  useEffect(() => () => appStore.set({ history: null }), []);

  useEffect(() => {
    if (showingExport) {
      preview.pause();
      return undefined;
    }
    const onKey = (event: KeyboardEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      if (event.key === " " && !event.ctrlKey && !event.metaKey && !event.altKey) {
        if (target?.closest(spaceTargets)) return;
        event.preventDefault();
        if (preview.snapshot().playing) preview.pause();
        else preview.play();
        return;
      }
      if (event.key.toLowerCase() === "z" && (event.ctrlKey || event.metaKey)) {
        // The offset field is a number field: its own undo is the text's.
        if (target?.closest("input[type='number'], input[role='spinbutton'], textarea")) return;
        event.preventDefault();
        if (event.shiftKey) redo();
        else undo();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [showingExport, preview, undo, redo]);

  async function startRender(sampleFrom: number | null) {
    preview.pause();
    const sent = canCopy ? draft : { ...draft, picture: "reencode" as const };
    const out = sampleFrom === null ? paths.exportOut : paths.sampleOut;
    try {
      await combineApi.start(draftToSettings(sent, { video, voice: voiceTrack ?? "", subs: subtitles, out }, sampleFrom));
    } catch (reason) {
      appStore.setError(errorText(reason));
    }
  }

  async function chooseVoice() {
    try {
      const path = await chooseMediaFile("Khmer voice track", voiceExtensions);
      if (path) change({ ...draft, voice: path });
    } catch (reason) {
      appStore.setError(errorText(reason));
    }
  }

  async function chooseMusic() {
    try {
      const path = await chooseMediaFile("Music and effects", musicExtensions);
      if (path) change(withMusicSource(draft, "file", path));
    } catch (reason) {
      appStore.setError(errorText(reason));
    }
  }

  // The film's last listed files are not shown for a film whose own could not be read.
  if (openError !== null && facts === null)
    return <NoFilmView dragging={dragging} failure={{ text: openError, retry: () => setReopens((n) => n + 1) }} />;
  const exportRecord = combineRecord(paths.exportFile);
  if (showingExport && paths.exportFile && exportRecord) {
    return <ExportedView film={film} file={paths.exportFile} record={exportRecord} onBack={() => setShowExported(false)} />;
  }

  const exportLabel = paths.exportFile ? "Export again" : "Export";

  // ---- Strip ----
  const input = (
    <Port
      side="in"
      file={film.source}
      film={film.title}
      facts={voiceTrack ? <span className="mono">+ {fileNameOf(voiceTrack)}</span> : film.facts ? formatDuration(film.facts.duration_s) : undefined}
      action={<Button size="strip" className="port-btn" onClick={() => void chooseAndAddFilm()}>Change</Button>}
    />
  );
  const output = (
    <Port
      side="out"
      file={paths.exportFile?.name ?? null}
      facts={paths.exportFile ? (stale ? "out of date" : `exported ${exportedAgo(paths.exportFile.record?.made_at ?? 0)}`) : undefined}
      action={
        paths.exportFile && inApp ? (
          <Button size="strip" variant="quiet" className="port-btn" onClick={() => void showInFolder(paths.exportOut).catch((e) => appStore.setError(errorText(e)))}>
            Show in folder
          </Button>
        ) : undefined
      }
    />
  );
  let status: ReactNode = null;
  let secondary: ReactNode = null;
  let primary: ReactNode = null;
  if (openJob) {
    const p = Math.round(jobFraction(openJob) * 100);
    if (openJob.state === "failed") {
      status = (
        <span className="strip-failed cb-failed" role="alert" title={openJob.error ?? ""}>
          Failed: {openJob.error}
        </span>
      );
      secondary = (
        <Button aria-expanded={logOpen} onClick={() => setLogOpen((open) => !open)}>
          See what happened
        </Button>
      );
      primary = offers(openJob, "try_again") ? <Button variant="primary" onClick={() => void startRender(sampleFromOf(openJob))}>Try again</Button> : null;
    } else if (openJob.state === "paused") {
      status = `Paused at ${p}% · Resume renders again from the start`;
      primary = offers(openJob, "resume") ? <Button variant="primary" onClick={() => void jobStore.resume(openJob)}>Resume</Button> : null;
    } else {
      status = runsElsewhere(openJob) ? elsewhereStatus(openJob, p) : `${openJob.note || "Starting"} · ${p}%`;
      secondary = offers(openJob, "pause") ? (
        <Button onClick={() => void jobStore.pause(openJob)}>
          <Icon name="pause" size={13} /> Pause
        </Button>
      ) : null;
      primary = (
        <Button variant="primary" disabled title="Waiting for the render">
          {exportLabel}
        </Button>
      );
    }
  } else {
    if (stale) status = <span className="strip-warn">The export is out of date</span>;
    else if (!voiceReady) status = "Needs a Khmer voice track";
    else if (musicUnreadable) status = <span className="strip-warn">Could not read the music file</span>;
    else if (lengths && !lengths.matches) status = <span className="strip-warn">Lengths differ</span>;
    else if (!paths.exportFile) status = "Ready to export";
    secondary = (
      <Button disabled={!inputsReady} title={notReadyReason} onClick={() => void startRender(sampleStartAt(preview.now() / 1000, durationS))}>
        Render a 2-minute sample
      </Button>
    );
    primary = (
      <Button variant="primary" disabled={!inputsReady} title={notReadyReason} onClick={() => void startRender(null)}>
        {exportLabel}
      </Button>
    );
  }

  const banner =
    stale && !openJob && paths.exportFile ? (
      <StaleBanner
        message={staleExportMessage(paths.exportFile.name, paths.exportFile.stale_inputs, film.stem)}
        redoLabel="Export again"
        onRedo={() => void startRender(null)}
        onKeep={() => {
          const name = paths.exportFile!.name;
          api.acceptInputs(film.dir, name).then(
            () => appStore.refreshFilms(),
            (reason) => appStore.setError(errorText(reason)),
          );
        }}
      />
    ) : undefined;

  // ---- Left panel ----
  const source = musicSource(draft);
  const setSource = (next: MusicSource) => {
    if (next === "file") void chooseMusic();
    else change(withMusicSource(draft, next));
  };
  let voiceNote: ReactNode = null;
  if (!voiceTrack) voiceNote = "Not made yet. 4 Voice makes it from the .km.srt.";
  else if (!voiceRead) voiceNote = null;
  else if (facts?.voice) voiceNote = `${formatDuration(facts.voice.duration_s)} · ${draft.voice ? "chosen by you" : "from 4 Voice"}`;
  else voiceNote = "Could not read this file.";
  let subsNote: ReactNode = null;
  if (!subtitles) subsNote = "No .km.srt yet. 3 Translate makes it.";
  else if (draft.subsMode === "none") subsNote = "Left out. Use them to add a Khmer subtitle track.";
  else if (facts?.subs) subsNote = `${formatCount(facts.subs.cues)} cues · from 3 Translate`;
  const videoNote = [film.facts ? formatDuration(film.facts.duration_s) : null, film.facts?.height ? `${film.facts.height}p` : null, videoCodec]
    .filter(Boolean)
    .join(" · ");
  const addonInstalled = addon?.installed === true;
  const choices: { id: MusicSource; label: string; note: ReactNode; enabled: boolean }[] = [
    {
      id: "file",
      label: "A file",
      note: draft.music ? `${fileNameOf(draft.music)}${musicUnreadable ? " · Could not read this file." : ""}` : "Music and effects without speech, mixed under the voices.",
      enabled: true,
    },
    {
      id: "split",
      label: "Split from the video's own sound",
      note: addonInstalled ? "Demucs takes the speech out on this computer, once per film, when you export. A few minutes per hour of film." : <AddonNeededNote install />,
      enabled: addonInstalled && hasAudio,
    },
    { id: "original", label: "Keep the original sound quietly under the Khmer voices", note: "The original speech will be faintly audible.", enabled: hasAudio },
    { id: "none", label: "No music", note: "Khmer voices only.", enabled: true },
  ];
  const left = (
    <div className="settings-panel cb-inputs">
      <h2 className="panel-title">Inputs</h2>
      <InputSlot
        title="Video"
        required
        file={film.source}
        note={videoNote}
        action={<Button className="choice-btn" onClick={() => void chooseAndAddFilm()}>Change</Button>}
      />
      <InputSlot
        title="Khmer voice track"
        required
        file={voiceTrack ? fileNameOf(voiceTrack) : null}
        note={voiceNote}
        action={
          <Button className="choice-btn" disabled={locked} onClick={() => void chooseVoice()}>
            {voiceTrack ? "Change" : "Choose"}
          </Button>
        }
      />
      <fieldset className="slot cb-music" disabled={locked}>
        <legend className="slot-head">
          <b>Music + FX</b>
          <span className="slot-tag">Optional</span>
        </legend>
        {choices.map((choice) => (
          <label key={choice.id} className="cb-choice" data-on={source === choice.id ? "" : undefined} data-off={choice.id === "split" && !addonInstalled ? "" : undefined}>
            <input type="radio" name="music-source" value={choice.id} checked={source === choice.id} disabled={!choice.enabled} onChange={() => setSource(choice.id)} />
            <span className="cb-choice-text">
              <b>{choice.label}</b>
              <span className="note">{choice.note}</span>
            </span>
            {choice.id === "file" && draft.music ? (
              <Button className="choice-btn" onClick={() => void chooseMusic()}>
                Change
              </Button>
            ) : null}
          </label>
        ))}
      </fieldset>
      <InputSlot
        title="Subtitles"
        required={false}
        file={subtitles && draft.subsMode !== "none" ? fileNameOf(subtitles) : null}
        note={subsNote}
        action={
          subtitles ? (
            <Button className="choice-btn" disabled={locked} onClick={() => change({ ...draft, subsMode: draft.subsMode === "none" ? "track" : "none" })}>
              {draft.subsMode === "none" ? "Use them" : "Leave out"}
            </Button>
          ) : undefined
        }
      />
      <div className="slot offset">
        <div className="slot-head">
          <b>Audio offset</b>
        </div>
        <div className="stepper" role="group" aria-label="Audio offset">
          <button type="button" aria-label="Earlier by 40 milliseconds" disabled={locked} onClick={() => change({ ...draft, offsetMs: draft.offsetMs - 40 })}>
            −
          </button>
          <input
            className="stepper-input mono"
            type="text"
            inputMode="numeric"
            role="spinbutton"
            aria-valuenow={draft.offsetMs}
            aria-label="Audio offset in milliseconds"
            disabled={locked}
            value={offsetShown}
            onChange={(event) => {
              const typed = typedOffset(event.target.value);
              setOffsetText(typed.shown);
              change({ ...draft, offsetMs: typed.offsetMs }, "offset-typed");
            }}
            onBlur={() => setOffsetText(null)}
            onKeyDown={(event) => {
              // The arrow keys step by 10 ms, as in a number field.
              if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
              event.preventDefault();
              setOffsetText(null);
              change({ ...draft, offsetMs: draft.offsetMs + (event.key === "ArrowUp" ? 10 : -10) });
            }}
          />
          <button type="button" aria-label="Later by 40 milliseconds" disabled={locked} onClick={() => change({ ...draft, offsetMs: draft.offsetMs + 40 })}>
            +
          </button>
        </div>
        <p className="note">Moves the Khmer voices later (+) or earlier (−). The picture and subtitles stay put.</p>
      </div>
      {lengths && facts?.video && facts.voice ? (
        <p className="length" data-warn={lengths.matches ? undefined : ""}>
          {lengths.matches ? (
            <>
              <Mark mark="done" label="Lengths match" /> Lengths match: video {formatDuration(facts.video.duration_s)} · voices {formatDuration(facts.voice.duration_s)}
            </>
          ) : (
            <>
              <Mark mark="attention" label="Lengths differ" /> {lengthSentence(lengths.diff)}. {lengths.diff < 0 ? "The end has no Khmer voice." : "That part is cut."}
            </>
          )}
        </p>
      ) : null}
    </div>
  );

  // ---- Centre ----
  let center: ReactNode;
  if (openJob) {
    center = <RenderCard job={openJob} sample={isSample(openJob)} showLog={logOpen} />;
  } else if (!voiceTrack) {
    center = (
      <div className="center-cards">
        <div className="card cb-card">
          <h2>No Khmer voice track yet</h2>
          <p>Combine lays the Khmer voices over the picture. 4 Voice makes the track ({film.stem}.km.wav) from the Khmer subtitles, one voice per speaker.</p>
          <div className="cb-card-actions">
            <Button variant="primary" onClick={() => appStore.go("voice")}>
              Go to 4 Voice <Icon name="arrow" size={14} />
            </Button>
            <Button onClick={() => void chooseVoice()}>Choose a voice track</Button>
          </div>
        </div>
      </div>
    );
  } else {
    const sampleFile = paths.sampleFile;
    const watching = watchingSample && sampleFile !== null;
    const sampleFrom = (combineRecord(sampleFile)?.settings.sample_from ?? 0) * 1000;
    let frame: ReactNode;
    if (watching) {
      const url = mediaUrl(paths.sampleOut);
      frame = url ? <video className="cb-video" src={url} controls autoPlay /> : <p className="cb-frame-note">The sample plays here in the app.</p>;
    } else if (videoSrc && videoOk) {
      frame = <video className="cb-video" ref={preview.bindVideo} src={videoSrc} preload="auto" playsInline onError={preview.onVideoError} />;
    } else {
      frame = (
        <div className="cb-frame-note">
          <Icon name="play" size={40} />
          <p>
            {videoSrc
              ? "This video's format cannot play here, so the preview is sound only. Render a sample to watch it with the picture."
              : "The picture plays here in the app."}
          </p>
        </div>
      );
    }
    const lanes: Lane[] = [
      { key: "voice", label: "Khmer voices", levels: voiceTrack ? levels[voiceTrack] ?? null : null, off: !voiceTrack || draft.mix.voice.mute },
      { key: "music", label: music ? "Music + FX" : "Music + FX · none", levels: music ? levels[music] ?? null : null, off: !music || draft.mix.music.mute },
      {
        key: "original",
        label: `Original · ${draft.mix.original.mute ? "muted" : formatGain(draft.mix.original.db)}`,
        levels: levels[video] ?? null,
        off: draft.mix.original.mute,
      },
    ];
    center = (
      <div className="cb-preview">
        <div className="cb-frame">
          {frame}
          <span className="cb-frame-label mono">
            {watching ? `SAMPLE · from ${formatClock(sampleFrom)}` : listen === "mix" ? "KHMER MIX" : "ORIGINAL"}
          </span>
          {!watching && draft.subsMode !== "none" ? <PreviewSubtitle preview={preview} lines={subtitleLines} /> : null}
        </div>
        {watching ? (
          <div className="cb-transport">
            <p className="note">The sample has the ducking and loudness of the export.</p>
            <Button onClick={() => setWatchingSample(false)}>Back to the live mix</Button>
          </div>
        ) : (
          <div className="cb-transport">
            <button type="button" className="round-btn" aria-label={playing ? "Pause" : "Play"} onClick={() => (playing ? preview.pause() : preview.play())}>
              <Icon name={playing ? "pause" : "play"} />
            </button>
            <PreviewClock preview={preview} durationMs={durationS * 1000} />
            {sampleFile ? (
              <Button title={sampleFile.stale_inputs.length > 0 ? "Made before the latest changes" : undefined} onClick={() => setWatchingSample(true)}>
                Watch the sample
              </Button>
            ) : null}
            <span className="cb-spacer" />
            <Segmented
              label="Preview sound"
              options={[
                { value: "mix", label: "Khmer mix" },
                { value: "original", label: "Original" },
              ]}
              value={listen}
              onChange={setListen}
            />
          </div>
        )}
        <LevelLanes lanes={lanes} durationMs={durationS * 1000} preview={preview} />
      </div>
    );
  }

  // ---- Right panel ----
  const setChannel = (id: ChannelId, patch: { db?: number; mute?: boolean }, key: string | null) => change(withChannel(draft, id, patch), key);
  const channels: { id: ChannelId; label: string; off: boolean; levels: Levels | null; shiftMs: number }[] = [
    { id: "voice", label: "Khmer voices", off: locked || !voiceTrack, levels: voiceTrack ? levels[voiceTrack] ?? null : null, shiftMs: draft.offsetMs },
    { id: "music", label: "Music + FX", off: locked || !music, levels: music ? levels[music] ?? null : null, shiftMs: 0 },
    { id: "original", label: "Original", off: locked || !hasAudio, levels: levels[video] ?? null, shiftMs: 0 },
  ];
  const pictureShown = effectivePicture(draft) === "copy" && canCopy ? "copy" : "reencode";
  const subsShown: SubsMode = subtitles ? draft.subsMode : "none";
  const burnOff = facts !== null && !facts.can_burn;
  const right = (
    <div className="settings-panel cb-mix">
      <section className="side-section">
        <div className="side-head">
          <h2>Mix</h2>
          <label className="check">
            <input type="checkbox" checked={draft.mix.duck} disabled={locked} onChange={(event) => change({ ...draft, mix: { ...draft.mix, duck: event.target.checked } })} />
            Duck music under voices
          </label>
        </div>
        {channels.map((channel) => (
          <ChannelStrip
            key={channel.id}
            id={channel.id}
            label={channel.label}
            mix={draft.mix}
            disabled={channel.off}
            preview={preview}
            levels={channel.levels}
            shiftMs={channel.shiftMs}
            onChange={(patch, key) => setChannel(channel.id, patch, key)}
          />
        ))}
        <p className="note">Levels, mutes and the offset play live here. Ducking and loudness are applied in the sample and the export.</p>
      </section>
      <section className="side-section">
        <label className="field">
          Loudness target
          <select className="select" value={draft.lufs} disabled={locked} onChange={(event) => change({ ...draft, lufs: Number(event.target.value) })}>
            {loudnessTargets.map((target) => (
              <option key={target.value} value={target.value}>
                {target.label}
              </option>
            ))}
          </select>
        </label>
        <p className="note">Peaks are held under {formatLevel(peakCeiling)} dBTP.</p>
        {measured ? (
          <dl className="facts cb-measured">
            <div>
              <dt>Mix going in</dt>
              <dd>{formatLevel(measured.report.loudness.input_i)} LUFS</dd>
            </div>
            <div>
              <dt>{measured.settings.sample_from === null ? "Last export" : "Last sample"}</dt>
              <dd>{formatLevel(measured.report.loudness.output_i)} LUFS</dd>
            </div>
            <div>
              <dt>Peak</dt>
              <dd>{formatLevel(measured.report.loudness.output_tp)} dBTP</dd>
            </div>
          </dl>
        ) : (
          <p className="note">Measured values appear after a sample or an export.</p>
        )}
      </section>
      <section className="side-section">
        <h2>Output file</h2>
        <label className="field">
          Picture
          <select
            className="select"
            value={pictureShown}
            disabled={locked || draft.subsMode === "burn" || !canCopy}
            onChange={(event) => change({ ...draft, picture: event.target.value as CombineDraft["picture"] })}
          >
            <option value="copy">Keep the original picture (fast, no re-encode)</option>
            <option value="reencode">Re-encode to H.264, up to 1080p</option>
          </select>
        </label>
        {!canCopy ? <p className="note">The picture is {videoCodec}, which an .mp4 cannot hold as it is, so it is re-encoded.</p> : null}
        <label className="field">
          Audio tracks
          <select
            className="select"
            value={draft.tracks}
            disabled={locked || !hasAudio}
            onChange={(event) => change({ ...draft, tracks: event.target.value as CombineDraft["tracks"] })}
          >
            <option value="khmer_and_original">Khmer mix + original sound</option>
            <option value="khmer_only">Khmer mix only</option>
          </select>
        </label>
        <label className="field">
          Subtitles
          <select className="select" value={subsShown} disabled={locked || !subtitles} onChange={(event) => change({ ...draft, subsMode: event.target.value as SubsMode })}>
            <option value="track">Khmer, as a track you can switch off</option>
            <option value="burn" disabled={!facts?.can_burn}>
              Khmer, burned into the picture{burnOff ? " (not available)" : ""}
            </option>
            <option value="none">None</option>
          </select>
        </label>
        {burnOff && subtitles ? (
          <p className="note">Burning in needs an ffmpeg built with libass, and this one was built without it. The switchable track works in every player.</p>
        ) : null}
        {draft.subsMode === "burn" ? <p className="note">Burning in re-encodes the picture. Khmer is drawn with Noto Sans Khmer, or the system's Khmer font.</p> : null}
        <div className="cb-saved">
          <span className="field">Saved to</span>
          <span className="mono cb-path" title={paths.exportOut}>
            <PathText path={homeShortened(paths.exportOut)} />
          </span>
        </div>
      </section>
      <p className="note rights">Only publish dubs of films you have the rights to distribute.</p>
    </div>
  );

  return (
    <ToolLayout
      strip={<ToolStrip input={input} title="Combine and export" output={output} status={status} secondary={secondary} primary={primary} />}
      banner={banner}
      left={left}
      center={center}
      right={right}
    />
  );
}

function sampleFromOf(job: Job): number | null {
  const from = (job.settings as { sample_from?: number | null } | null)?.sample_from;
  return typeof from === "number" ? from : null;
}
