// Step 2: turns the film's speech into speaker-labelled cues, follows the job, and opens the
// transcript for review once it is made.

import { useCallback, useEffect, useRef, useState } from "react";
import { appStore, currentFilm, takeTranscribeStart } from "../lib/app_store";
import { inApp } from "../lib/bridge";
import { api, fileNameOf, showInFolder } from "../lib/commands";
import { errorText } from "../lib/errors";
import { partMark, partStates } from "../lib/film_status";
import { formatBytes, formatCount, formatDuration } from "../lib/format";
import { elsewhereNoteOf, elsewhereStatus, jobFraction, jobStore, latestJob, offers, runsElsewhere } from "../lib/job_store";
import { useStore } from "../lib/store";
import type { Job, KeyStatuses, TranscribeQuote } from "../lib/types";
import type { ToolScreenProps } from "../lib/tools";
import { AddonInstallButton, AddonNeededNote, addonSizeNote, useAddonStatus } from "../shared/addon";
import { Button } from "../shared/button";
import { chooseAndAddFilm } from "../shared/choose_and_add_film";
import { CostSheet, saveDontAsk } from "../shared/cost_sheet";
import { Icon } from "../shared/icon";
import { KeyCard } from "../shared/key_card";
import { LoadFailed } from "../shared/load_state";
import { mentionsKey, type CardKeyId } from "../shared/key_info";
import { Mark } from "../shared/mark";
import { Segmented } from "../shared/segmented";
import { StartOver } from "../shared/start_over";
import { NoFile, otherFilmsFiles, Port, StaleBanner, titleAndLength, ToolLayout, ToolStrip } from "../shared/tool_layout";
import { useTranscriptReview } from "./review";
import { ReviewCenter } from "./review_list";
import { ReviewSide } from "./review_side";
import { cuesToCheck, speakerNumbers } from "./review_model";
import {
  asksFirst,
  costLine,
  costNote,
  engineOf,
  maxCastSize,
  money,
  numberEntry,
  optionsFromJob,
  partNames,
  readyStatus,
  startRequest,
  stepSpeakers,
  transcribeDefaults,
  transcribeEngines,
  transcribeView,
  transcriptStale,
  type EngineId,
  type Language,
  type TranscribeOptions,
} from "./transcribe_model";
import { BarFill } from "../shared/bar_fill";

const languages: { value: Language; label: string }[] = [
  { value: "en", label: "English" },
  { value: "zh", label: "Chinese" },
  { value: "auto", label: "Auto" },
];

function pct(job: Job): number {
  return Math.round(jobFraction(job) * 100);
}

export function TranscribeScreen({ dragging }: ToolScreenProps) {
  const film = useStore(appStore, (s) => currentFilm(s));
  const films = useStore(appStore, (s) => s.films);
  const job = useStore(jobStore, () => (film ? latestJob(film.dir, "transcribe") : null));
  const addon = useAddonStatus();
  const addonInstalled = addon?.installed === true;

  const [options, setOptions] = useState<TranscribeOptions>(transcribeDefaults);
  const [keys, setKeys] = useState<KeyStatuses | null>(null);
  const [quote, setQuote] = useState<TranscribeQuote | null>(null);
  const [sheetOpen, setSheetOpen] = useState(false);
  const [dontAsk, setDontAsk] = useState(false);
  const [logOpen, setLogOpen] = useState(false);

  const loadKeys = useCallback(() => {
    api.keyStatuses().then(setKeys, () => undefined);
  }, []);
  useEffect(loadKeys, [loadKeys]);

  // The options follow the newest job whenever it is another one.
  const jobId = job?.id ?? null;
  const jobRef = useRef(job);
  jobRef.current = job;
  useEffect(() => {
    setOptions(optionsFromJob(jobRef.current));
  }, [jobId]);

  const dir = film?.dir ?? null;
  const source = film?.source ?? null;
  const engine = options.engine;
  useEffect(() => {
    setQuote(null);
    if (dir === null || !source) return undefined;
    let live = true;
    api.transcribeQuote(dir, engine).then(
      (answer) => live && setQuote(answer),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [dir, source, engine]);

  const view = transcribeView(film, job, engine, keys, quote);
  const review = useTranscriptReview(view.kind === "done" ? view.path : null, film, job);

  const set = (patch: Partial<TranscribeOptions>) => setOptions((o) => ({ ...o, ...patch }));

  async function start(confirmedUsd: number | null) {
    if (!film) return;
    setSheetOpen(false);
    try {
      if (dontAsk) await saveDontAsk();
      await api.startTranscribe(startRequest(film.dir, options, addonInstalled, confirmedUsd));
    } catch (reason) {
      appStore.setError(errorText(reason));
    }
  }

  async function transcribe() {
    if (!film) return;
    let answer: TranscribeQuote;
    try {
      answer = await api.transcribeQuote(film.dir, engine);
    } catch (reason) {
      appStore.setError(errorText(reason));
      return;
    }
    setQuote(answer);
    if (asksFirst(answer)) {
      setDontAsk(false);
      setSheetOpen(true);
    } else {
      await start(null);
    }
  }

  // A start asked for from another screen runs once this film shows ready with a quote.
  const transcribeRef = useRef(transcribe);
  transcribeRef.current = transcribe;
  useEffect(() => {
    if (dir !== null && view.kind === "ready" && quote !== null && takeTranscribeStart(dir)) void transcribeRef.current();
  }, [dir, view.kind, quote]);

  const chosen = engineOf(engine);
  const running = view.kind === "job" && view.job.state !== "failed";
  const outPath = view.kind === "done" ? view.path : job?.output ?? null;
  const outName = outPath ? fileNameOf(outPath) : null;

  const input = (
    <Port
      side="in"
      file={film?.source ?? null}
      film={film?.source ? film.title : null}
      facts={film?.facts ? formatDuration(film.facts.duration_s) : undefined}
      action={film ? <Button size="strip" onClick={() => void chooseAndAddFilm()}>{film.source ? "Change" : "Choose"}</Button> : undefined}
    />
  );
  const saveText = review.saveState === "saving" ? "Saving…" : review.saveState === "failed" ? "Not saved" : "✓ Saved";
  const output = (
    <Port
      side="out"
      file={outName}
      facts={view.kind === "done" && review.transcript ? saveText : undefined}
      action={
        inApp && outPath ? (
          <Button size="strip" variant="quiet" onClick={() => void showInFolder(outPath).catch((e) => appStore.setError(errorText(e)))}>
            Show in folder
          </Button>
        ) : undefined
      }
    />
  );

  let status: React.ReactNode = null;
  let secondary: React.ReactNode = null;
  let primary: React.ReactNode = null;
  if (view.kind === "ready") {
    status = readyStatus(quote);
    primary = <Button variant="primary" onClick={() => void transcribe()}>Transcribe</Button>;
  } else if (view.kind === "key-needed") {
    status = `Needs the ${chosen.company} key`;
    primary = <Button variant="primary" disabled title="Add the key first">Transcribe</Button>;
  } else if (view.kind === "job") {
    const j = view.job;
    if (j.state === "queued" || j.state === "running") {
      status = runsElsewhere(j) ? elsewhereStatus(j, pct(j)) : `${j.note || "Starting"} · ${pct(j)}%`;
      secondary = offers(j, "pause") ? (
        <Button onClick={() => void jobStore.pause(j)}>
          <Icon name="pause" size={13} /> Pause
        </Button>
      ) : null;
      primary = <Button variant="primary" disabled title="Waiting for the transcript">Send to 3 Translate</Button>;
    } else if (j.state === "paused") {
      status = `Paused at ${pct(j)}% · finished parts are kept`;
      primary = offers(j, "resume") ? <Button variant="primary" onClick={() => void jobStore.resume(j)}>Resume</Button> : null;
    } else {
      status = (
        <span className="strip-failed" role="alert">
          Failed: {j.error}
        </span>
      );
      secondary = (
        <Button aria-pressed={logOpen} onClick={() => setLogOpen((o) => !o)}>
          See what happened
        </Button>
      );
      primary = offers(j, "try_again") ? <Button variant="primary" onClick={() => void jobStore.resume(j)}>Try again</Button> : null;
    }
  } else if (view.kind === "done") {
    if (review.transcript) {
      const cues = review.transcript.lines.length;
      const k = speakerNumbers(review.transcript).length;
      const m = cuesToCheck(review.transcript);
      status = (
        <>
          Finished · {formatCount(cues)} cues · {formatCount(k)} speaker{k === 1 ? "" : "s"}
          {m > 0 ? <span className="strip-warn"> · {formatCount(m)} to check</span> : null}
        </>
      );
      secondary = <Button onClick={() => void transcribe()}>Run again</Button>;
      primary = (
        <Button variant="primary" onClick={() => appStore.go("translate")}>
          Send to 3 Translate <Icon name="arrow" size={14} />
        </Button>
      );
    } else if (review.openError === null) {
      status = "Opening the transcript…";
    }
  }

  const stale = film !== null && transcriptStale(film, view);
  const banner =
    stale && film && outName ? (
      <StaleBanner
        message="The video changed since this transcript was made."
        redoLabel="Transcribe again"
        onRedo={() => void transcribe()}
        onKeep={() => {
          api.acceptInputs(film.dir, outName).then(() => appStore.refreshFilms(), () => undefined);
        }}
      />
    ) : undefined;

  const left = (
    <div className="settings-panel">
      <div className="field-block">
        <span className="field">Spoken language</span>
        <Segmented label="Spoken language" options={languages} value={options.language} disabled={running} onChange={(language) => set({ language })} />
      </div>
      <fieldset className="engines" disabled={running}>
        <legend className="field">Engine</legend>
        {transcribeEngines.map((e) => {
          const off = e.id === "whisperx" && !addonInstalled;
          let note = e.note;
          if (e.id !== "whisperx" && keys !== null && keys[e.key] !== true) note += " · key needed";
          if (e.id === "whisperx" && addonInstalled && keys !== null && keys.huggingface !== true)
            note += " · add a Hugging Face token in Settings to tell speakers apart";
          return (
            <label key={e.id} className="engine" data-on={engine === e.id ? "" : undefined} data-off={off ? "" : undefined}>
              <input type="radio" name="engine" value={e.id} checked={engine === e.id} disabled={off} onChange={() => set({ engine: e.id as EngineId })} />
              <span className="engine-text">
                <b>{e.label}</b>
                <span className="note">{note}</span>
                {off ? <AddonNeededNote install /> : null}
              </span>
            </label>
          );
        })}
      </fieldset>
      <div className="row-setting">
        <div>
          <b>Speakers</b>
          <span className="note">Set the cast size, or leave on auto.</span>
        </div>
        <div className="stepper" role="group" aria-label="Speakers">
          <button type="button" aria-label="Fewer speakers" disabled={running || options.speakers === null} onClick={() => set({ speakers: stepSpeakers(options.speakers, -1) })}>
            −
          </button>
          <span className="stepper-value" aria-live="polite">
            {options.speakers ?? "Auto"}
          </span>
          <button type="button" aria-label="More speakers" disabled={running || options.speakers === maxCastSize} onClick={() => set({ speakers: stepSpeakers(options.speakers, 1) })}>
            +
          </button>
        </div>
      </div>
      <label className="row-setting" data-state={addonInstalled ? undefined : "off"}>
        <div>
          <b>Strip music first</b>
          <span className="note">
            Fewer wrong words and wrong speakers in loud scenes. Runs Demucs on this computer first, which adds a few minutes per hour of film.
          </span>
          <AddonNeededNote />
        </div>
        <input
          type="checkbox"
          checked={options.stripMusic && addonInstalled}
          disabled={running || !addonInstalled}
          onChange={(event) => set({ stripMusic: event.target.checked })}
        />
      </label>
      <div className="two-up">
        <label className="field">
          Max characters per cue
          <input className="input" type="number" min={10} max={500} value={options.maxChars} disabled={running} onChange={(event) => set({ maxChars: numberEntry(event.target.value, 84) })} />
        </label>
        <label className="field">
          Max cue length (s)
          <input className="input" type="number" min={1} max={30} step={0.5} value={options.maxSecs} disabled={running} onChange={(event) => set({ maxSecs: numberEntry(event.target.value, 6) })} />
        </label>
      </div>
      <p className="note">A new cue starts whenever the speaker changes, so no cue ever mixes two voices.</p>
      {quote ? (
        <div className="cost-line">
          <span>{view.kind === "done" ? "Running again costs about" : "This run costs about"}</span>
          <span className="cost-amount">{costLine(quote)}</span>
        </div>
      ) : null}
    </div>
  );

  let center: React.ReactNode = null;
  if (view.kind === "no-file") {
    center = (
      <NoFile
        title="Drop a video or audio file"
        body="English or Chinese speech. You get an .srt with every speaker labelled."
        dragging={dragging}
        onChoose={() => void chooseAndAddFilm()}
        files={otherFilmsFiles(films, film?.dir ?? null, (name, f) => name === f.source, titleAndLength)}
      />
    );
  } else if (view.kind === "key-needed") {
    center = (
      <div className="center-cards">
        <KeyCard id={chosen.key as CardKeyId} isSet={false} emphasis onChange={loadKeys} />
        <div className="card card-panel offline-card">
          <h2>No key? Use WhisperX</h2>
          <p>Free, and the audio never leaves this computer. {addonSizeNote}</p>
          {addonInstalled ? <Button onClick={() => set({ engine: "whisperx" })}>Use WhisperX</Button> : <AddonInstallButton />}
          <p className="note">The other cloud engines may already have a key: pick one on the left.</p>
        </div>
      </div>
    );
  } else if (view.kind === "ready") {
    center = (
      <div className="center-cards">
        <div className="card ready-card">
          <h2>Ready to transcribe</h2>
          <dl className="facts">
            <div>
              <dt>File</dt>
              <dd className="mono">{film?.source}</dd>
            </div>
            <div>
              <dt>Length</dt>
              <dd>{quote ? formatDuration(quote.duration_s) : "…"}</dd>
            </div>
            <div>
              <dt>Engine</dt>
              <dd>{quote ? quote.engine : `${chosen.label} · cloud`}</dd>
            </div>
            <div>
              <dt>Upload</dt>
              <dd>{quote ? `audio only · ${formatBytes(quote.upload_bytes)}` : "…"}</dd>
            </div>
          </dl>
          <p className="note">Press Transcribe to start. A paid run shows its cost and waits for you first.</p>
        </div>
      </div>
    );
  } else if (view.kind === "job") {
    center = <RunCard job={view.job} engine={engine} keys={keys} logOpen={logOpen} onKeyChange={loadKeys} />;
  } else {
    center = review.transcript ? (
      <ReviewCenter review={review} film={film} />
    ) : review.openError !== null ? (
      <div className="center-cards">
        <LoadFailed text={review.openError} retry={review.reopen} />
      </div>
    ) : (
      <div className="loading">Opening the transcript…</div>
    );
  }

  const right =
    view.kind === "done" && review.transcript ? (
      <ReviewSide review={review} />
    ) : (
      <section className="side-section">
        <h2>What you get</h2>
        <p>An .srt where every cue starts with its speaker, like</p>
        <pre className="srt-preview">{"612\n00:41:10,800 --> 00:41:14,700\n[S1] We should leave before the tide turns."}</pre>
        <p>
          and a .speakers.json with a name for each speaker. Then you check the cues the engine was unsure of, rename the speakers, and send it to 3
          Translate.
        </p>
      </section>
    );

  const estimate = quote?.estimate ?? null;
  return (
    <>
      <ToolLayout
        strip={<ToolStrip input={input} title="Transcribe with speakers" output={output} status={status} secondary={secondary} primary={primary} />}
        banner={banner}
        left={left}
        center={center}
        right={right}
      />
      <CostSheet
        open={sheetOpen}
        title="Start transcription?"
        rows={[
          ["File", quote?.file ?? ""],
          ["Length", quote ? formatDuration(quote.duration_s) : ""],
          ["Engine", quote?.engine ?? ""],
          ["Upload", quote ? `audio only · ${formatBytes(quote.upload_bytes)}` : ""],
          ["Speakers", options.speakers === null ? "auto" : `${options.speakers} (set by you)`],
        ]}
        cost={estimate ? `≈ ${money(estimate.usd)}` : "—"}
        costNote={costNote(estimate)}
        notice={`The audio is uploaded to ${chosen.company}'s servers. WhisperX keeps it on this computer once the offline add-on is installed.`}
        dontAsk={dontAsk}
        onDontAskChange={setDontAsk}
        confirmLabel="Start transcription"
        onConfirm={() => void start(estimate ? estimate.usd : null)}
        onCancel={() => setSheetOpen(false)}
      />
    </>
  );
}

function RunCard({
  job,
  engine,
  keys,
  logOpen,
  onKeyChange,
}: {
  job: Job;
  engine: EngineId;
  keys: KeyStatuses | null;
  logOpen: boolean;
  onKeyChange: () => void;
}) {
  const failed = job.state === "failed";
  const names = partNames(engine);
  const states = partStates(job);
  const keyId = engineOf(engine).key as CardKeyId;
  const fraction = jobFraction(job);
  return (
    <div className="center-cards">
      <div className="card run-card" data-state={job.state}>
        <h2>{failed ? "Transcription stopped" : job.state === "paused" ? "Paused" : "Transcribing"}</h2>
        <ol className="parts">
          {names.map((name, i) => (
            <li key={name} data-state={states[i]}>
              <Mark mark={partMark(states[i])} />
              <span>{name}</span>
              <span className="note ellipsis">{i === job.parts_done && job.state === "running" ? job.note : ""}</span>
            </li>
          ))}
        </ol>
        <div className="bar bar-lg" role="progressbar" aria-label="Transcription" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(fraction * 100)}>
          <BarFill fraction={fraction} />
        </div>
        {failed ? (
          <div className="fail-box">
            <p>{job.error}</p>
            <p className="note">
              Try again starts at the part that failed. Finished parts are kept, so a sound file already sent is not sent or paid for again.
            </p>
            <StartOver job={job} paid />
          </div>
        ) : runsElsewhere(job) ? (
          <p className="note">{elsewhereNoteOf(job)}</p>
        ) : (
          <p className="note">
            Problems so far: none. Cues to check are counted when the cues are built. You can leave this screen; the job keeps running, and closing the app pauses it.
          </p>
        )}
      </div>
      {failed && mentionsKey(job.error) ? <KeyCard id={keyId} isSet={engine === "whisperx" || keys?.[keyId] === true} onChange={onKeyChange} /> : null}
      {!failed || logOpen ? (
        <ul className="log" aria-label="What happened">
          {job.log.slice(-8).map((line, i) => (
            <li key={i}>
              <span className="mono">{new Date(line.at * 1000).toLocaleTimeString()}</span> {line.text}
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
