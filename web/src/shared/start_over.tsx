// The box that deletes a job's finished parts so that it can be started again.

import { useState } from "react";
import { appStore } from "../lib/app_store";
import { api } from "../lib/commands";
import { errorText } from "../lib/errors";
import { jobStore, runsElsewhere } from "../lib/job_store";
import type { Job } from "../lib/types";
import { Button } from "./button";

export function StartOver({ job, paid = false }: { job: Job; paid?: boolean }) {
  const [asking, setAsking] = useState(false);

  async function startOver() {
    try {
      await api.discardJob(job.dir, job.id);
      jobStore.drop(job.id);
      await appStore.refreshFilms();
    } catch (reason) {
      appStore.setError(errorText(reason));
    }
  }

  // Only the window that runs a job can discard it.
  if (runsElsewhere(job)) return null;
  if (!asking) {
    return (
      <div className="start-over">
        <Button onClick={() => setAsking(true)}>Start over</Button>
      </div>
    );
  }
  return (
    <div className="start-over" role="group" aria-label="Start over">
      <p className="note">
        Finished parts are deleted{paid ? ", and anything already paid for is paid again" : ""}. You choose the settings again before it starts.
      </p>
      <Button onClick={() => void startOver()}>Delete and start over</Button>
      <Button variant="quiet" onClick={() => setAsking(false)}>
        Keep
      </Button>
    </div>
  );
}
