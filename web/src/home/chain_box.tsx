// The box under the pipeline steps that tells where a film's full dub stands and offers what
// the user can do next. It changes only with the chain feed and the film list.

import { useState } from "react";
import { appStore } from "../lib/app_store";
import { missingLinesText, stepLabel } from "../lib/chain_feed";
import { errorText } from "../lib/errors";
import { formatUsd } from "../lib/format";
import { jobStore, latestJob, offers } from "../lib/job_store";
import { useStore } from "../lib/store";
import type { Chain, ChainState, FilmView } from "../lib/types";
import { Button } from "../shared/button";
import { CostSheet, saveDontAsk } from "../shared/cost_sheet";
import { runChainOrReport } from "./full_dub";
import { concernedStep } from "./home_model";

/** Whether another running copy of the program runs the film's full dub, in another window or on another computer. */
function dubRunsElsewhere(film: FilmView): boolean {
  return film.dub_in_another_window || film.dub_on_another_computer !== "";
}

function chainText(state: ChainState, film: FilmView): string {
  if (film.dub_on_another_computer !== "") {
    const host = film.dub_on_another_computer;
    const where = "step" in state ? `Running ${stepLabel(state.step)} on another computer (${host}).` : `The full dub runs on another computer (${host}).`;
    return `${where} Follow it there, or close Morvell there to take it up here.`;
  }
  if (film.dub_in_another_window) {
    const where = "step" in state ? `Running ${stepLabel(state.step)} in another window of Morvell.` : "The full dub runs in another window of Morvell.";
    return `${where} Follow it there, or close that window to take it up here.`;
  }
  switch (state.state) {
    case "running":
      return `Running ${stepLabel(state.step)}. You can leave this screen; the dub goes on by itself.`;
    case "paused":
      return `Paused at ${stepLabel(state.step)}. Going on resumes it from its last finished part.`;
    case "check_speakers":
      return "Transcribe is done. Check who speaks each line before anything is translated or voiced.";
    case "confirm_cost":
      return `${stepLabel(state.step)} sends ${state.cost.sends}, about ${formatUsd(state.cost.usd)}. Nothing is sent until you agree.`;
    case "failed":
      return `${stepLabel(state.step)} failed: ${state.error}`;
    case "done": {
      const missing = missingLinesText(state);
      return missing ? `Finished, but ${missing}` : `Finished. ${film.stem}.km.mp4 has the Khmer dub.`;
    }
  }
}

export function ChainBox({ film, chain }: { film: FilmView; chain: Chain }) {
  const state = chain.state;
  const [sheetOpen, setSheetOpen] = useState(false);
  const [dontAsk, setDontAsk] = useState(false);
  const runningStep = state.state === "running" ? state.step : null;
  // The Pause button follows the job of the running step, not the chain record.
  const stepJob = useStore(jobStore, () => (runningStep ? latestJob(film.dir, runningStep) : null));

  const answer = (value: Parameters<typeof runChainOrReport>[1]) => void runChainOrReport(film.dir, value);
  const openStep = () => {
    appStore.selectFilm(film.dir);
    appStore.go(concernedStep(state));
  };

  async function confirm() {
    if (state.state !== "confirm_cost") return;
    setSheetOpen(false);
    if (dontAsk) {
      try {
        await saveDontAsk();
      } catch (reason) {
        // Without the setting saved the user's choice is not what they agreed to: nothing goes on.
        appStore.setError(errorText(reason));
        return;
      }
    }
    await runChainOrReport(film.dir, { answer: "confirm", step: state.step, usd: state.cost.usd });
  }

  let actions;
  switch (state.state) {
    case "running":
      actions = stepJob && offers(stepJob, "pause") ? <Button onClick={() => void jobStore.pause(stepJob)}>Pause</Button> : null;
      break;
    case "paused":
      actions = (
        <>
          <Button onClick={() => answer(null)}>Go on</Button>
          <Button variant="quiet" onClick={() => answer({ answer: "stop" })}>
            Stop the full dub
          </Button>
        </>
      );
      break;
    case "check_speakers":
      actions = (
        <>
          <Button onClick={openStep}>Check the speakers</Button>
          <Button onClick={() => answer({ answer: "speakers_checked" })}>Speakers are right, go on</Button>
        </>
      );
      break;
    case "confirm_cost":
      actions = (
        <>
          <Button
            onClick={() => {
              setDontAsk(false);
              setSheetOpen(true);
            }}
          >
            Review the cost
          </Button>
          <Button variant="quiet" onClick={() => answer({ answer: "stop" })}>
            Stop the full dub
          </Button>
        </>
      );
      break;
    case "failed":
      actions = (
        <>
          <Button onClick={() => answer(null)}>Try again</Button>
          <Button variant="quiet" onClick={openStep}>
            Open {stepLabel(state.step)}
          </Button>
        </>
      );
      break;
    case "done":
      actions = <Button onClick={openStep}>Open {stepLabel("combine")}</Button>;
      break;
  }
  // Only the window that runs the dub can answer it or pause its step.
  if (dubRunsElsewhere(film)) actions = null;

  return (
    <div className="chain-box" data-state={state.state}>
      <p className="chain-text">{chainText(state, film)}</p>
      {actions ? <div className="chain-actions">{actions}</div> : null}
      {state.state === "confirm_cost" && !dubRunsElsewhere(film) ? (
        <CostSheet
          open={sheetOpen}
          title={`Go on with ${stepLabel(state.step)}?`}
          rows={[
            ["Film", film.title],
            ["Step", stepLabel(state.step)],
            ["Sends", state.cost.sends],
          ]}
          cost={`≈ ${formatUsd(state.cost.usd)}`}
          costNote={state.cost.basis}
          notice="Nothing else is sent. The full dub stops again before the next paid step."
          dontAsk={dontAsk}
          onDontAskChange={setDontAsk}
          confirmLabel={`Start ${stepLabel(state.step)}`}
          onConfirm={() => void confirm()}
          onCancel={() => setSheetOpen(false)}
        />
      ) : null}
    </div>
  );
}
