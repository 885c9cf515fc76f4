// The translate screen's strip: the source file in, the Khmer file out, where the run stands and
// what to do next; and below it the banner of a Khmer file older than its source.

import type { ReactNode } from "react";
import { appStore } from "../lib/app_store";
import { inApp } from "../lib/bridge";
import { showInFolder } from "../lib/commands";
import { errorText } from "../lib/errors";
import { formatCount } from "../lib/format";
import { elsewhereStatus, jobStore, offers, runsElsewhere } from "../lib/job_store";
import { Button } from "../shared/button";
import { chooseAndAddFilm } from "../shared/choose_and_add_film";
import { Icon } from "../shared/icon";
import { Port, StaleBanner, ToolStrip } from "../shared/tool_layout";
import { readyStatus, runWord, staleMessage, staleRedoLabel } from "./translate_model";
import { percentOf, type Translate } from "./translate_state";

export function TranslateStrip({ screen }: { screen: Translate }) {
  const { film, view, doc, editor, openJob, state, quote, isClaude, logOpen } = screen;
  const percent = percentOf(openJob);
  const counts = editor.counts;
  const input = (
    <Port
      side="in"
      file={view?.source ? screen.sourceName : null}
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
      file={doc ? screen.outName : null}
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
      <Button size="strip" aria-expanded={logOpen} onClick={screen.toggleLog}>
        See what happened
      </Button>
    );
    primary = offers(openJob, "try_again") ? (
      <Button variant="primary" size="strip" onClick={() => void jobStore.resume(openJob)}>
        Try again
      </Button>
    ) : null;
  } else if (openJob?.state === "paused") {
    status = `Paused at ${percent}% · finished batches are kept`;
    primary = offers(openJob, "resume") ? (
      <Button variant="primary" size="strip" onClick={() => void jobStore.resume(openJob)}>
        Resume
      </Button>
    ) : null;
  } else if (openJob !== null) {
    status = runsElsewhere(openJob) ? elsewhereStatus(openJob, percent) : `${openJob.note || runWord(openJob)} · ${percent}%`;
    secondary = offers(openJob, "pause") ? (
      <Button size="strip" onClick={() => void jobStore.pause(openJob)}>
        <Icon name="pause" size={14} /> Pause
      </Button>
    ) : null;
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
      <Button size="strip" onClick={screen.runWhole}>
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
        onClick={screen.runWhole}
      >
        Translate
      </Button>
    );
  } else if (state === "done") {
    status = "Opening the translation…";
  }

  return <ToolStrip input={input} title="Translate to Khmer" output={output} status={status} secondary={secondary} primary={primary} />;
}

/** The banner of a Khmer file older than its source, or of cues the source no longer has. */
export function TranslateBanner({ screen }: { screen: Translate }) {
  const { film, doc, dir } = screen;
  const fileEntry = film?.files.find((f) => f.name === screen.outName);
  const outOfDate = doc !== null && (doc.stale.length > 0 || doc.removed.length > 0 || (fileEntry?.stale_inputs.length ?? 0) > 0);
  if (!outOfDate || !doc || !dir) return null;
  const staleCount = doc.stale.length;
  return (
    <StaleBanner
      message={staleMessage(screen.sourceName, staleCount, doc.removed.length)}
      redoLabel={staleRedoLabel(staleCount)}
      onRedo={screen.redoStale}
      onKeep={() => void screen.keep()}
    />
  );
}
