// The translate screen's centre: the card of a film with nothing to translate yet, the key, the
// run before the Khmer file exists, the Khmer coming in batch by batch, and the editor's list.

import type { ReactNode } from "react";
import { formatCount } from "../lib/format";
import { elsewhereNoteOf, runsElsewhere } from "../lib/job_store";
import type { Job } from "../lib/types";
import { chooseAndAddFilm } from "../shared/choose_and_add_film";
import { FilterChip } from "../shared/filter_chip";
import { KeyCard } from "../shared/key_card";
import { mentionsKey } from "../shared/key_info";
import { LoadFailed } from "../shared/load_state";
import { StartOver } from "../shared/start_over";
import { NoFile, otherFilmsFiles } from "../shared/tool_layout";
import { failedCues, lineFilters } from "./editor_model";
import { ShorterReview } from "./shorter_review";
import { batchAt, batchesOf, jobTitle, liveHeadLine } from "./translate_model";
import { percentOf, type Translate } from "./translate_state";
import { TranslationList } from "./translation_list";
import { BarFill } from "../shared/bar_fill";

function TranslateLog({ job }: { job: Job }) {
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

const tryAgainNote = "Try again starts at the batch that failed. Finished batches are kept, so nothing already translated is sent or paid for again.";

export function TranslateCenter({ screen, dragging }: { screen: Translate; dragging: boolean }) {
  const { state, films, dir, view, doc, editor, quote, openJob, liveJob, progress, livePace, editorPace, follow, working, jobActive, logOpen, sourceName } = screen;
  const percent = percentOf(openJob);
  const counts = editor.counts;
  const failedKeyCard = (job: Job) =>
    job.state === "failed" && mentionsKey(job.error) ? <KeyCard id="gemini" isSet={screen.geminiKey === true} onChange={() => void screen.reloadView(dir)} /> : null;

  let center: ReactNode;
  if (view === null && screen.openError !== null) {
    center = (
      <div className="center-cards">
        <LoadFailed text={screen.openError} retry={() => void screen.reloadView(dir)} />
      </div>
    );
  } else if (state === "no-file") {
    center = (
      <NoFile
        title="Drop a speaker-labelled .srt"
        body="English or Chinese subtitles, ideally from 2 Transcribe. You get a .km.srt with the same cues, times and speakers."
        dragging={dragging}
        onChoose={() => void chooseAndAddFilm()}
        files={otherFilmsFiles(films, dir, (name) => name.endsWith(".en.srt") || name.endsWith(".zh.srt"))}
      />
    );
  } else if (state === "key-needed") {
    center = (
      <div className="center-cards">
        <KeyCard id="gemini" isSet={false} emphasis onChange={() => void screen.reloadView(dir)} />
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
            <BarFill fraction={percentOf(liveJob) / 100} />
          </div>
          <button
            type="button"
            className="filter-chip tr-follow"
            aria-pressed={follow}
            disabled={working.size === 0}
            title={follow ? "The list keeps the batch being translated in view. Scroll to stop." : "Jump to the batch being translated and keep it in view"}
            onClick={screen.toggleFollow}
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
          live={{ working, running: liveJob.state === "running", follow, stopFollow: screen.stopFollow }}
        />
      </>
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
            <BarFill fraction={percent / 100} />
          </div>
          {openJob.state === "failed" ? (
            <div className="fail-box">
              <p>{openJob.error}</p>
              <p className="note">{tryAgainNote}</p>
              <StartOver job={openJob} paid />
            </div>
          ) : runsElsewhere(openJob) ? (
            <p className="note">{elsewhereNoteOf(openJob)}</p>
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
            <button type="button" className="tr-shorter" disabled={jobActive} onClick={() => screen.retranslate(failedCues(doc))}>
              {F === 1 ? "Translate the 1 failed cue again" : `Translate the ${F} failed cues again`}
            </button>
          ) : L > 0 ? (
            <button type="button" className="tr-shorter" disabled={jobActive} onClick={screen.askShorter}>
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
  return center;
}
