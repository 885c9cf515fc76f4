// Step 1: reads what a video or playlist link holds, queues its download once the user has
// chosen what to save and confirmed they may reuse it, and follows the library's downloads.

import { useEffect, useState } from "react";
import { appStore, currentFilm } from "../lib/app_store";
import { inApp } from "../lib/bridge";
import { mediaUrl, showInFolder } from "../lib/commands";
import { errorText } from "../lib/errors";
import { extensionLabel, formatBytes, formatDuration } from "../lib/format";
import { jobStore, offers } from "../lib/job_store";
import { sameItems, useStore } from "../lib/store";
import type { FilmView, Job } from "../lib/types";
import { Button } from "../shared/button";
import { FileName, PathText } from "../shared/file_name";
import { Icon } from "../shared/icon";
import { Mark } from "../shared/mark";
import { Port, ToolLayout, ToolStrip } from "../shared/tool_layout";
import { toolBusyNote } from "../settings/settings_model";
import type { Info } from "./download_api";
import {
  blockingReason,
  downloadFiles,
  downloadJobs,
  downloadRowState,
  filmDownloadJob,
  formatSectionTime,
  isActiveJob,
  isPlaylist,
  isPlaylistLink,
  languageName,
  linkHostLabel,
  outputFile,
  outputFileNote,
  parseTimeText,
  partApplies,
  partError,
  pauseAll,
  pauseAllOrder,
  qualityLabels,
  rightsText,
  rowActionLabels,
  rowSettings,
  rowToneMarks,
  runningDownload,
} from "./download_model";
import { createSession, sendToTranscribe, type Session } from "./download_session";
import { BarFill } from "../shared/bar_fill";

export function DownloadScreen() {
  const [session] = useState<Session>(() => createSession());
  const s = useStore(session, (state) => state);
  const film = useStore(appStore, (state) => currentFilm(state));
  const jobs = useStore(jobStore, (state) => downloadJobs(state.jobs.values()), sameItems);

  useEffect(() => {
    void session.open();
  }, [session]);

  useEffect(() => {
    session.walk(jobs);
  }, [session, jobs, s.sendWhenDone]);

  const active = jobs.filter(isActiveJob);
  const running = runningDownload(jobs);
  const paused = jobs.filter((job) => offers(job, "resume"));
  const failedCount = jobs.filter((job) => job.state === "failed").length;
  const finished = jobs.filter((job) => job.state === "done");
  const answer = s.answer;
  const playlist = isPlaylist(answer);
  const applies = partApplies(answer, s);
  const error = applies ? partError(s.from, s.to, answer?.duration_s ?? null) : null;
  const blocked = blockingReason(s.tool, answer, s);
  const files = downloadFiles(film);
  const filmJob = filmDownloadJob(film, jobs);
  const output = outputFile(film, filmJob);
  const audioOnly = s.quality === "audio";

  const inFile = s.link.trim() !== "" || answer !== null ? `${linkHostLabel(answer?.url ?? s.link)} link` : null;
  const input = <Port side="in" file={inFile} facts={jobs.length > 0 ? `${active.length} in the queue` : undefined} />;

  let outFacts: string | undefined;
  if (output !== null) {
    if (filmJob && isActiveJob(filmJob)) outFacts = "saves as it downloads";
    else if (filmJob?.state === "done" || files.length > 0) outFacts = "✓ Saved";
  }
  const outAction =
    output !== null && film && inApp ? (
      <button
        type="button"
        className="port-btn"
        onClick={() =>
          void showInFolder(files.length > 0 ? `${film.dir}/${output}` : `${film.dir}/film.json`).catch((e) => appStore.setError(errorText(e)))
        }
      >
        Show in folder
      </button>
    ) : undefined;
  const outPort = <Port side="out" file={output} facts={outFacts} action={outAction} />;

  let status: React.ReactNode = null;
  if (s.reading) status = "Reading the link…";
  else if (running) {
    status = (
      <>
        Downloading 1 of {active.length}
        <span className="bar dl-strip-bar" aria-hidden="true">
          <BarFill fraction={running.part_fraction} inline />
        </span>
      </>
    );
  } else if (active.length > 0) status = `${active.length} waiting`;
  if (failedCount > 0 && !s.reading) {
    status = (
      <>
        {status}
        {status !== null ? " " : null}
        <span className="strip-failed">{failedCount} failed</span>
      </>
    );
  }

  let secondary: React.ReactNode = null;
  if (pauseAllOrder(jobs).length > 0) {
    secondary = (
      <Button size="strip" onClick={() => void pauseAll(jobs, jobStore.pause)}>
        <Icon name="pause" size={13} /> Pause
      </Button>
    );
  } else if (paused.length > 0) {
    secondary = (
      <Button size="strip" onClick={() => void Promise.all(paused.map((job) => jobStore.resume(job)))}>
        Resume all
      </Button>
    );
  }
  const primary = (
    <Button variant="primary" size="strip" disabled={blocked !== null || s.starting} title={blocked ?? undefined} onClick={() => void session.queue()}>
      {playlist && answer ? `Download ${answer.entries.length} videos` : "Download"}
    </Button>
  );

  const left = (
    <div className="settings-panel dl-settings">
      <label className="field">
        Video or playlist link
        <div className="dl-link-row">
          <input
            className="input mono"
            type="url"
            spellCheck={false}
            placeholder="Paste a YouTube or Facebook link"
            value={s.link}
            onChange={(event) => session.set({ link: event.target.value })}
            onPaste={(event) => {
              if (session.paste(event.clipboardData.getData("text"))) event.preventDefault();
            }}
            onKeyDown={(event) => {
              if (event.key === "Enter" && s.link.trim() !== "") void session.probe(s.link, s.wholePlaylist);
            }}
          />
          <Button disabled={s.link.trim() === "" || s.reading} onClick={() => void session.probe(s.link, s.wholePlaylist)}>
            {s.reading ? "Reading…" : "Read"}
          </Button>
        </div>
      </label>
      {isPlaylistLink(s.link) ? (
        <label className="check">
          <input
            type="checkbox"
            checked={s.wholePlaylist || playlist}
            disabled={s.reading}
            onChange={(event) => session.setWholePlaylist(event.target.checked)}
          />
          Whole playlist
        </label>
      ) : null}
      <label className="row-setting dl-toggle" data-state={audioOnly ? "off" : undefined}>
        <div>
          <b>Also save the audio by itself</b>
          <span className="note">{audioOnly ? "Audio only is already chosen." : "A much smaller .m4a with just the sound."}</span>
        </div>
        <input type="checkbox" checked={s.audioToo && !audioOnly} disabled={audioOnly} onChange={(event) => session.set({ audioToo: event.target.checked })} />
      </label>
      <label className="row-setting dl-toggle">
        <div>
          <b>Save the uploader's captions</b>
          <span className="note">As an .srt, when the video has English or Chinese ones.</span>
        </div>
        <input type="checkbox" checked={s.captions} onChange={(event) => session.set({ captions: event.target.checked })} />
      </label>
      <div className="dl-part">
        <label className="check">
          <input type="checkbox" checked={applies} disabled={playlist} onChange={(event) => session.set({ part: event.target.checked })} />
          <b>Only part of the video</b>
        </label>
        <div className="two-up">
          <label className="field">
            From
            <input
              className="input mono"
              value={s.from}
              disabled={!applies}
              aria-invalid={error !== null && parseTimeText(s.from) === null ? true : undefined}
              onChange={(event) => session.set({ from: event.target.value })}
            />
          </label>
          <label className="field">
            To
            <input
              className="input mono"
              value={s.to}
              placeholder="1:02:03"
              disabled={!applies}
              aria-invalid={error !== null ? true : undefined}
              onChange={(event) => session.set({ to: event.target.value })}
            />
          </label>
        </div>
        {error !== null ? (
          <p className="field-error">{error}</p>
        ) : (
          <p className="note">{playlist ? "Not for a whole playlist." : "Cut at the nearest keyframes. A paused part starts again from its beginning."}</p>
        )}
      </div>
      <label className="row-setting dl-rights" data-on={s.rights ? "" : undefined} data-state={answer === null ? "off" : undefined}>
        <div>
          <b>{rightsText}</b>
          <span className="note">Asked once per link or playlist. Download stays off until it is ticked.</span>
        </div>
        <input type="checkbox" checked={s.rights} disabled={answer === null} onChange={(event) => session.set({ rights: event.target.checked })} />
      </label>
    </div>
  );

  let card: React.ReactNode;
  if (s.tool !== null && s.tool.path === null) {
    card = (
      <div className="card dl-card dl-missing" aria-busy={s.installing}>
        <h2>yt-dlp is needed to download</h2>
        <p>
          It was not found next to the app, in ~/.local/bin or on this computer's PATH. Install gets the newest yt-dlp for you alone with uv, into ~/.local/bin: the
          distribution's copy is often too old for the video sites. The same in a terminal:
        </p>
        <pre className="mono">uv tool install yt-dlp</pre>
        {s.installing ? (
          <p className="note" role="status">
            {toolBusyNote("yt-dlp", false)}
          </p>
        ) : null}
        {s.installError !== null ? (
          <p className="field-error selectable" role="alert">
            {s.installError}
          </p>
        ) : null}
        <div className="dl-missing-actions">
          <Button disabled={s.installing} onClick={() => void session.installTool()}>
            {s.installing ? "Installing…" : "Install yt-dlp"}
          </Button>
          <Button variant="quiet" disabled={s.installing} onClick={() => void session.checkTool()}>
            Check again
          </Button>
        </div>
      </div>
    );
  } else if (s.reading) {
    card = (
      <div className="card dl-card dl-busy" aria-busy="true">
        <p className="muted">Reading the title, length, captions and formats…</p>
      </div>
    );
  } else if (s.probeError !== null) {
    card = (
      <div className="card dl-card dl-card-failed" role="alert">
        <h2>This link could not be read</h2>
        <p className="selectable">{s.probeError}</p>
      </div>
    );
  } else if (answer !== null) {
    card = <InfoCard answer={answer} quality={s.quality} onChoose={session.choose} />;
  } else {
    card = (
      <div className="card dl-card dl-empty">
        <h2>Paste a link to a video or a playlist</h2>
        <p className="muted">
          Its title, length, licence, captions and sizes are read first. Nothing downloads until you have chosen what to save and confirmed you may reuse it.
        </p>
      </div>
    );
  }

  const center = (
    <div className="dl-center">
      {card}
      <section className="dl-queue" aria-label="Queue">
        <div className="side-head">
          <h2>Queue</h2>
          {finished.length > 0 ? (
            <Button variant="quiet" onClick={() => void session.clearFinished(jobs)}>
              Clear finished
            </Button>
          ) : null}
        </div>
        {jobs.length === 0 ? (
          <p className="note">Nothing in the queue yet. Each video downloads into its own film folder.</p>
        ) : (
          <ul className="dl-rows">
            {jobs.map((job) => (
              <DownloadRow key={job.id} job={job} selected={film?.dir === job.dir} />
            ))}
          </ul>
        )}
      </section>
    </div>
  );

  const right = (
    <>
      <section className="side-section">
        <h2>Output files</h2>
        {files.length === 0 ? (
          <p className="note">{filmJob ? "The files appear here when this download finishes." : "Pick a download in the queue to see its files."}</p>
        ) : (
          <ul className="dl-files">{film ? files.map((file) => <OutputFileLine key={file.name} film={film} name={file.name} note={outputFileNote(file)} />) : null}</ul>
        )}
        <p className="note dl-saves">
          Saves to <span className="mono">{s.libraryDir !== null ? <PathText path={`${s.libraryDir}/`} /> : "your films folder"}</span>, one folder per video.
        </p>
      </section>
      <section className="side-section">
        <h2>When a download finishes</h2>
        <label className="row-setting">
          <div>
            <b>Send the audio to 2 Transcribe</b>
            <span className="note">Off by default: transcribing uses API credit, so it always asks first.</span>
          </div>
          <input type="checkbox" checked={s.sendWhenDone} onChange={(event) => session.set({ sendWhenDone: event.target.checked })} />
        </label>
        <p className="note dl-caption-note">The uploader's captions have no speaker labels. Run 2 Transcribe when each speaker needs their own voice.</p>
        <Button
          className="dl-send"
          disabled={!film?.source || files.length === 0}
          title={film && !film.source ? "Waiting for a finished download" : undefined}
          onClick={() => film && sendToTranscribe(film.dir)}
        >
          Send to 2 Transcribe <Icon name="arrow" size={14} />
        </Button>
      </section>
    </>
  );

  return (
    <ToolLayout
      strip={<ToolStrip input={input} title="Download the video" output={outPort} status={status} secondary={secondary} primary={primary} />}
      left={left}
      center={center}
      right={right}
    />
  );
}

function sizeText(size: number | null, playlist: boolean): string {
  if (size !== null) return `≈ ${formatBytes(size)}`;
  return playlist ? "per video" : "size not given";
}

function InfoCard({ answer, quality, onChoose }: { answer: Info; quality: string; onChoose: (quality: Info["choices"][number]["quality"]) => void }) {
  const [pictureFailed, setPictureFailed] = useState(false);
  const playlist = answer.entries.length > 0;
  const line = [
    answer.channel ?? "Channel not stated",
    answer.upload_date ? `published ${answer.upload_date}` : null,
    playlist ? `playlist of ${answer.entries.length} videos` : null,
  ]
    .filter((part) => part !== null)
    .join(" · ");
  const names = answer.captions.map((caption) => caption.name);
  const captions =
    names.length === 0 ? "No uploader captions" : `Captions: ${names.slice(0, 3).join(", ")}${names.length > 3 ? ` and ${names.length - 3} more` : ""}`;
  return (
    <section className="card dl-card dl-info" aria-label="The link">
      <div className="dl-thumb">
        {answer.thumbnail && !pictureFailed ? <img src={answer.thumbnail} alt="" referrerPolicy="no-referrer" onError={() => setPictureFailed(true)} /> : null}
        <span className="dl-length mono">{answer.duration_s !== null ? formatDuration(answer.duration_s) : "—"}</span>
      </div>
      <div className="dl-info-text">
        <h2>{answer.title}</h2>
        <p className="muted">{line}</p>
        <div className="dl-chips">
          {answer.language ? <span className="chip">{languageName(answer.language)} speech</span> : null}
          <span className="chip">{captions}</span>
          <span className="chip">{answer.license ? <em>Licence: {answer.license}</em> : "Licence: not stated by the site"}</span>
        </div>
        <fieldset className="dl-choices">
          <legend className="field">What to download</legend>
          {answer.choices.map((choice) => (
            <label key={choice.quality} className="dl-choice" data-on={choice.quality === quality ? "" : undefined}>
              <input type="radio" name="dl-quality" checked={choice.quality === quality} onChange={() => onChoose(choice.quality)} />
              <b>{choice.label}</b>
              <span className="mono muted">{choice.ext}</span>
              <span className="note">{sizeText(choice.size_bytes, playlist)}</span>
            </label>
          ))}
        </fieldset>
      </div>
    </section>
  );
}

function OutputFileLine({ film, name, note }: { film: FilmView; name: string; note: string }) {
  const picture = name.endsWith(".jpg") ? mediaUrl(`${film.dir}/${name}`) : null;
  return (
    <li className="dl-file">
      {picture ? <img className="dl-file-pic" src={picture} alt="" /> : <span className="type-chip mono">{extensionLabel(name)}</span>}
      <span className="dl-file-text">
        <FileName name={name} max={20} />
        <span className="note">{note}</span>
      </span>
    </li>
  );
}

function DownloadRow({ job, selected }: { job: Job; selected: boolean }) {
  const state = downloadRowState(job);
  const settings = rowSettings(job);
  const mark = rowToneMarks[state.tone];
  const facts = [
    settings.duration_s !== null ? formatDuration(settings.duration_s) : null,
    settings.section ? `${formatSectionTime(settings.section.from_s)}–${formatSectionTime(settings.section.to_s)}` : null,
    settings.quality ? qualityLabels[settings.quality] : null,
  ]
    .filter((part) => part !== null)
    .join(" · ");
  const act = () => {
    if (state.action === "pause") void jobStore.pause(job);
    else if (state.action === "transcribe") sendToTranscribe(job.dir);
    else void jobStore.resume(job);
  };
  return (
    <li className="dl-row" data-tone={state.tone} data-selected={selected ? "" : undefined}>
      <button type="button" className="dl-row-title ellipsis" title={settings.title} aria-pressed={selected} onClick={() => appStore.selectFilm(job.dir)}>
        {settings.title}
      </button>
      <span className="dl-row-facts mono muted">{facts}</span>
      <span className="dl-row-state">
        {mark ? <Mark mark={mark} label={state.text} /> : null}
        <span>{state.text}</span>
      </span>
      {state.action ? <Button onClick={act}>{rowActionLabels[state.action]}</Button> : null}
      {state.tone === "running" ? (
        <div
          className="bar dl-row-bar"
          role="progressbar"
          aria-label={`Downloading ${settings.title}`}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.round(job.part_fraction * 100)}
        >
          <BarFill fraction={job.part_fraction} />
        </div>
      ) : null}
      <p className={state.tone === "failed" ? "dl-row-note field-error selectable" : "dl-row-note note"}>{state.note}</p>
    </li>
  );
}
