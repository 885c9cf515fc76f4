// The settings screen's panel for the application's own updates.

import { useEffect } from "react";
import { inApp } from "../lib/bridge";
import { jobStore } from "../lib/job_store";
import { useStore } from "../lib/store";
import { checkForUpdate, installUpdate, readVersion, updateStore, type UpdateState } from "../lib/update_store";
import { Button } from "./button";

function chipOf(state: UpdateState): { tone: "ok" | "warn" | null; text: string } {
  switch (state.kind) {
    case "ready":
      return { tone: "warn", text: `${state.update.version} is ready` };
    case "latest":
      return { tone: "ok", text: "Up to date" };
    case "checking":
      return { tone: null, text: "Checking…" };
    case "installing":
      return { tone: null, text: state.percent === null ? "Installing…" : `Installing ${state.percent}%` };
    default:
      return { tone: null, text: "Not checked" };
  }
}

export function UpdatePanel() {
  const version = useStore(updateStore, (s) => s.version);
  const state = useStore(updateStore, (s) => s.state);
  const jobRuns = useStore(jobStore, (s) => [...s.jobs.values()].some((job) => job.state === "running" || job.state === "queued"));

  useEffect(() => {
    if (inApp && updateStore.get().version === null) readVersion().catch(() => undefined);
  }, []);

  if (!inApp) return <p className="note">Updates are checked in the desktop app.</p>;

  const chip = chipOf(state);
  return (
    <div className="field-block">
      <div className="path-row">
        <span>
          Version <span className="mono">{version ?? "…"}</span>
        </span>
        <span className="chip" data-tone={chip.tone ?? undefined}>
          {chip.text}
        </span>
        {state.kind === "ready" ? (
          <Button
            variant="primary"
            disabled={jobRuns}
            title={jobRuns ? "Wait for the running jobs, or pause them" : undefined}
            onClick={() => void installUpdate(state.update)}
          >
            Install and restart
          </Button>
        ) : (
          <Button
            variant="quiet"
            disabled={state.kind === "checking" || state.kind === "installing"}
            onClick={() => void checkForUpdate(false)}
          >
            Check for updates
          </Button>
        )}
      </div>
      {state.kind === "ready" && state.update.body ? <p className="note">{state.update.body}</p> : null}
      {state.kind === "ready" && jobRuns ? (
        <p className="note">A job is running. Pause it or let it finish first: restarting stops it, and it resumes from its last finished part.</p>
      ) : null}
      {state.kind === "installing" ? <p className="note">Downloading the update. The app restarts when it is installed.</p> : null}
      {state.kind === "error" ? (
        <p className="field-error" role="alert">
          {state.message}
        </p>
      ) : null}
    </div>
  );
}
