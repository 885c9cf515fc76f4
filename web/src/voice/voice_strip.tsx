// The voice screen's strip: the Khmer cue file in, the voice track out, where the voicing stands
// and what to do next; and below it the banner of a track older than its cues.

import type { ReactNode } from "react";
import { appStore } from "../lib/app_store";
import { inApp } from "../lib/bridge";
import { showInFolder } from "../lib/commands";
import { errorText } from "../lib/errors";
import { formatCount, formatCountOf } from "../lib/format";
import { elsewhereLabel, jobFraction, jobStore, offers, runsElsewhere } from "../lib/job_store";
import { toolLabel } from "../lib/tools";
import type { Job } from "../lib/types";
import { Button } from "../shared/button";
import { chooseAndAddFilm } from "../shared/choose_and_add_film";
import { Icon } from "../shared/icon";
import { Port, StaleBanner, ToolStrip } from "../shared/tool_layout";
import { finishedStatus, freshStatus, staleMessage, staleRedoLabel, stripCase, updateLabel, updateStatus, voiceAllLabel } from "./voice_model";
import type { Voice } from "./voice_state";
import { BarFill } from "../shared/bar_fill";

export function VoiceStrip({ screen }: { screen: Voice }) {
  const { loaded, draft, latest, running, saveState, counts, voiced, allCues, toVoice, quote, logOpen, srtName, outName, labels, keyMissing } = screen;
  const { toggleLog, resumeRun, voiceAction } = screen;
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
  const saveText = saveState === "saving" ? "Saving…" : saveState === "failed" ? "Not saved" : "✓ Saved";
  const output = (
    <Port
      side="out"
      file={loaded && (loaded.out_exists || running) ? outName : null}
      // A failed save shows also before the track exists.
      facts={loaded && (saveState === "failed" || (!running && loaded.out_exists)) ? saveText : undefined}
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
      <BarFill fraction={Math.round(jobFraction(job) * 100) / 100} />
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
      <Button size="strip" aria-expanded={logOpen} onClick={toggleLog}>
        See what happened
      </Button>
    );
    primary = offers(strip.job, "try_again") ? (
      <Button variant="primary" size="strip" onClick={() => void resumeRun(strip.job)}>
        Try again
      </Button>
    ) : null;
  } else if (strip.kind === "paused") {
    status = (
      <>
        <span title={progressTitle}>Paused · {formatCount(voiced)} voiced, kept</span>
        {bar(strip.job)}
        {countsNote}
      </>
    );
    primary = offers(strip.job, "resume") ? (
      <Button variant="primary" size="strip" onClick={() => void resumeRun(strip.job)}>
        Resume
      </Button>
    ) : null;
  } else if (strip.kind === "running") {
    status = (
      <>
        {runsElsewhere(strip.job) ? <span>{elsewhereLabel(strip.job)} ·</span> : null}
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
    secondary = offers(strip.job, "pause") ? (
      <Button size="strip" onClick={() => void jobStore.pause(strip.job)}>
        <Icon name="pause" size={14} /> Pause
      </Button>
    ) : null;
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

  return <ToolStrip input={input} title="Voice each cue" output={output} status={status} secondary={secondary} primary={primary} />;
}

/** The banner of a voice track older than its cues or than the file they came from. */
export function VoiceBanner({ screen }: { screen: Voice }) {
  const { film, loaded, running, srtName, outName } = screen;
  const trackFile = film?.files.find((f) => f.name === outName);
  const srtFile = film?.files.find((f) => f.name === srtName);
  const madeBy = srtFile?.record && srtFile.record.tool !== "imported" ? toolLabel(srtFile.record.tool) : null;
  const stale = loaded !== null && loaded.out_exists && !running && (loaded.changed.length > 0 || (trackFile?.stale_inputs.length ?? 0) > 0);
  if (!stale) return null;
  return (
    <StaleBanner
      message={staleMessage(srtName, madeBy, loaded.changed.length)}
      redoLabel={staleRedoLabel(loaded.changed.length)}
      onRedo={() => void screen.voiceAction()}
      onKeep={() => void screen.keep()}
    />
  );
}
