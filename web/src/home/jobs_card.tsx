// The six newest jobs of every film, with pause, resume and open.

import { appStore } from "../lib/app_store";
import { jobFraction, jobStore, offers } from "../lib/job_store";
import { sameItems, useStore } from "../lib/store";
import { toolById } from "../lib/tools";
import type { Job } from "../lib/types";
import { Button } from "../shared/button";
import { LoadFailed, Loading } from "../shared/load_state";
import { Mark } from "../shared/mark";
import { jobMark, jobNote, jobTitle, newestJobs } from "./home_model";
import { BarFill } from "../shared/bar_fill";

function JobCard({ job }: { job: Job }) {
  const films = useStore(appStore, (s) => s.films);
  const fraction = jobFraction(job);
  const tool = toolById(job.tool);
  const filmKnown = films.some((film) => film.dir === job.dir);
  return (
    <li className="job-card" data-state={job.state}>
      <div className="job-head">
        <Mark mark={jobMark(job)} label={job.state} />
        <span className="job-title">{jobTitle(job, films)}</span>
        <span className="mono muted">{Math.round(fraction * 100)}%</span>
      </div>
      <div className="bar">
        <BarFill fraction={fraction} />
      </div>
      <p className="note ellipsis">{jobNote(job)}</p>
      <div className="job-actions">
        {offers(job, "pause") ? <Button onClick={() => void jobStore.pause(job)}>Pause</Button> : null}
        {offers(job, "resume") ? <Button onClick={() => void jobStore.resume(job)}>Resume</Button> : null}
        {offers(job, "try_again") ? <Button onClick={() => void jobStore.resume(job)}>Try again</Button> : null}
        {filmKnown && tool ? (
          <Button
            variant="quiet"
            onClick={() => {
              appStore.selectFilm(job.dir);
              appStore.go(tool.id);
            }}
          >
            Open
          </Button>
        ) : null}
      </div>
    </li>
  );
}

export function JobsCard() {
  const jobs = useStore(jobStore, (s) => newestJobs(s.jobs.values()), sameItems);
  const loaded = useStore(jobStore, (s) => s.loaded);
  const loadError = useStore(jobStore, (s) => s.loadError);
  const filmsSilent = useStore(appStore, (s) => s.filmsSilent);
  let empty = <p className="empty-line">No jobs yet.</p>;
  // While the films folder does not answer, its jobs are still to be read: Home says why above.
  if (!loaded && filmsSilent !== null) {
    empty = <Loading text="Reading the jobs…" />;
  } else if (!loaded && loadError !== null) {
    // The list is asked for again every 2 seconds as well; the button does not wait for that.
    empty = <LoadFailed text="The jobs could not be read." reason={loadError} retry={() => void jobStore.load().catch(() => undefined)} alert={false} />;
  } else if (!loaded) {
    empty = <Loading text="Reading the jobs…" />;
  }
  return (
    <section className="card card-panel jobs-card" aria-busy={!loaded && loadError === null}>
      <h2>Jobs</h2>
      {jobs.length === 0 ? (
        empty
      ) : (
        <ul className="job-list">
          {jobs.map((job) => (
            <JobCard key={job.id} job={job} />
          ))}
        </ul>
      )}
      <p className="note jobs-foot">Tools run side by side. Closing the app pauses a job; it resumes from the last finished part.</p>
    </section>
  );
}
