// The header: home, the film chooser, the tool tabs, undo and redo, the jobs chip, the update
// chip and the settings button.

import { appStore, currentFilm } from "../lib/app_store";
import { filmStatusMarks, sameMarks } from "../lib/film_status";
import { allJobs, jobStore } from "../lib/job_store";
import { sameItems, useStore } from "../lib/store";
import { isToolRoute, visibleTools } from "../lib/tools";
import type { Job } from "../lib/types";
import { Icon } from "../shared/icon";
import { Mark } from "../shared/mark";
import { FilmSelect } from "./film_select";
import { UpdateChip } from "./update_chip";

/** Gives the jobs chip's text for all jobs of every film. */
export function jobsChipText(jobs: readonly Job[]): string {
  const running = jobs.filter((job) => job.state === "running" || job.state === "queued").length;
  if (running === 1) return `${running} job running`;
  if (running > 1) return `${running} jobs running`;
  const paused = jobs.filter((job) => job.state === "paused").length;
  if (paused > 0) return `${paused} paused`;
  return "No jobs running";
}

export function Header() {
  const route = useStore(appStore, (s) => s.route);
  const history = useStore(appStore, (s) => s.history);
  const publishOn = useStore(appStore, (s) => s.publishOn);
  const jobs = useStore(jobStore, (s) => allJobs(s), sameItems);
  const marks = useStore(
    appStore,
    (s) => {
      const film = currentFilm(s);
      return filmStatusMarks(film, jobs, film ? (s.toCheck[film.dir] ?? 0) : 0);
    },
    sameMarks,
  );
  const running = jobs.some((job) => job.state === "running" || job.state === "queued");

  return (
    <header className="header">
      <button type="button" className="logo" aria-label="Home" onClick={() => appStore.go("home")}>
        <Icon name="logo" size={17} stroke={2.6} />
      </button>
      <FilmSelect />
      <nav className="tabs" aria-label="Tools">
        {visibleTools(publishOn).map((tool) => {
          const status = marks[tool.id];
          return (
            <button
              key={tool.id}
              type="button"
              className="tab"
              aria-current={route === tool.id ? "page" : undefined}
              onClick={() => appStore.go(tool.id)}
            >
              <span className="tab-n">{tool.n}</span>
              {tool.name}
              {status ? <Mark mark={status.mark} label={status.label} /> : null}
            </button>
          );
        })}
      </nav>
      {isToolRoute(route) ? (
        <>
          <button
            type="button"
            className="icon-btn"
            aria-label="Undo"
            title="Undo (Ctrl+Z)"
            disabled={!history?.canUndo}
            onClick={() => history?.undo()}
          >
            <Icon name="undo" size={15} />
          </button>
          <button
            type="button"
            className="icon-btn"
            aria-label="Redo"
            title="Redo (Shift+Ctrl+Z)"
            disabled={!history?.canRedo}
            onClick={() => history?.redo()}
          >
            <Icon name="redo" size={15} />
          </button>
        </>
      ) : null}
      <button type="button" className="jobs-chip" onClick={() => appStore.go("home")}>
        <span className="jobs-dot" data-state={running ? "running" : "idle"} aria-hidden="true" />
        {jobsChipText(jobs)}
      </button>
      <UpdateChip />
      <button
        type="button"
        className="icon-btn"
        aria-label="Settings and API keys"
        aria-current={route === "settings" ? "page" : undefined}
        onClick={() => appStore.go("settings")}
      >
        <Icon name="settings" size={15} />
      </button>
    </header>
  );
}
