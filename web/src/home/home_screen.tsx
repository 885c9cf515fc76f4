// The home screen: add a film and start its full dub, the five steps of the film to continue,
// every tool on its own, the library with its search, and the newest jobs.

import type { ClipboardEvent, KeyboardEvent } from "react";
import { appStore, openDownloadWith } from "../lib/app_store";
import { filmStatusMarks } from "../lib/film_status";
import { formatDuration } from "../lib/format";
import { allJobs, jobStore } from "../lib/job_store";
import { sameItems, useStore } from "../lib/store";
import { pipelineSteps, visibleTools, type ToolId } from "../lib/tools";
import { Button } from "../shared/button";
import { chooseAndAddFilm } from "../shared/choose_and_add_film";
import { Icon } from "../shared/icon";
import { Loading, LoadFailed } from "../shared/load_state";
import { ChainBox } from "./chain_box";
import { FilesCard } from "./files_card";
import { runChainOrReport, startFullDub } from "./full_dub";
import { currentStep, filmToContinue, webLink } from "./home_model";
import { JobsCard } from "./jobs_card";

function openTool(dir: string, tool: ToolId): void {
  appStore.selectFilm(dir);
  appStore.go(tool);
}

function DubCard({ dragging }: { dragging: boolean }) {
  // A full dub starts on the film that the dialog adds, told apart from the films already listed:
  // that needs the list.
  const loaded = useStore(appStore, (s) => s.loaded);
  const handOver = (text: string) => {
    const link = webLink(text);
    if (link === null) return false;
    openDownloadWith(link);
    return true;
  };
  const onPaste = (event: ClipboardEvent<HTMLInputElement>) => {
    // Anything but a web address goes into the box as pasted, and stays there.
    if (handOver(event.clipboardData.getData("text"))) event.preventDefault();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") handOver(event.currentTarget.value);
  };
  return (
    <section className="card dub-card">
      <h1>Dub a whole film into Khmer</h1>
      <p className="lead">Runs the five tools in order on one film. Each tool still saves its own file, so you can stop and fix things between any two.</p>
      <div className="dub-row">
        <button type="button" className="dropzone" data-over={dragging ? "" : undefined} onClick={() => void chooseAndAddFilm()}>
          <Icon name="upload" size={18} />
          Drop a film here
        </button>
        <label className="field dub-link">
          or paste a YouTube or Facebook link
          <input className="input mono" type="url" placeholder="https://" spellCheck={false} onPaste={onPaste} onKeyDown={onKeyDown} />
        </label>
        <Button variant="primary" className="dub-start" disabled={!loaded} onClick={() => void startFullDub()}>
          Start a full dub
          <Icon name="arrow" size={16} stroke={2.6} />
        </Button>
      </div>
      <p className="note">It asks before any step that uses API credit, and pauses after Transcribe so you can check the speakers.</p>
    </section>
  );
}

function ContinueCard() {
  const film = useStore(appStore, (s) => filmToContinue(s.films));
  const loaded = useStore(appStore, (s) => s.loaded);
  const filmsError = useStore(appStore, (s) => s.filmsError);
  const filmsSilent = useStore(appStore, (s) => s.filmsSilent);
  const jobs = useStore(jobStore, (s) => allJobs(s), sameItems);
  if (filmsSilent !== null) {
    // Its films are read again by themselves once it answers: there is nothing to try again.
    return (
      <section className="card card-panel continue-card" aria-busy="false">
        <div className="empty" role="status">
          <h2>Waiting for the films folder</h2>
          <p>{filmsSilent}</p>
        </div>
      </section>
    );
  }
  if (!film && !loaded) {
    return (
      <section className="card card-panel continue-card" aria-busy="true">
        <Loading text="Reading your films…" />
      </section>
    );
  }
  if (!film && filmsError !== null) {
    return (
      <section className="card card-panel continue-card" aria-busy="false">
        <LoadFailed text="Your films could not be read." reason={filmsError} retry={() => void appStore.refreshFilms()} alert={false} />
      </section>
    );
  }
  if (!film) {
    return (
      <section className="card card-panel continue-card" aria-busy="false">
        <div className="empty">
          <h2>No film yet</h2>
          <p>Drop a video anywhere on this window. It gets its own folder, and every tool saves its file there.</p>
        </div>
      </section>
    );
  }
  const chain = film.chain;
  const current = currentStep(chain?.state);
  const marks = filmStatusMarks(film, jobs);
  return (
    <section className="card card-panel continue-card" aria-busy={!loaded}>
      <div className="card-head">
        <h2>
          {chain ? "Full dub" : "Continue"} · {film.title}
        </h2>
        {film.facts ? <span className="mono muted">{formatDuration(film.facts.duration_s)}</span> : null}
      </div>
      {pipelineSteps.map((step) => {
        const status = marks[step.id];
        return (
          <button
            key={step.id}
            type="button"
            className="step"
            data-current={current === step.id ? "" : undefined}
            onClick={() => openTool(film.dir, step.id)}
          >
            <span className="num">{step.n}</span>
            <span className="step-name">{step.name}</span>
            <span className="step-note">{step.note}</span>
            <span className="step-state" data-mark={status?.mark}>
              {status?.label ?? "Not started"}
            </span>
          </button>
        );
      })}
      {chain ? (
        <ChainBox film={film} chain={chain} />
      ) : film.source ? (
        <Button className="chain-start" onClick={() => void runChainOrReport(film.dir, null)}>
          Dub the rest of this film
        </Button>
      ) : null}
    </section>
  );
}

function IoArrow() {
  return (
    <svg width="16" height="12" viewBox="0 0 24 12" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M2 6h19M16 2l5 4-5 4" />
    </svg>
  );
}

function ToolGrid() {
  const publishOn = useStore(appStore, (s) => s.publishOn);
  return (
    <>
      <h2 className="section-title">Or use one tool on its own</h2>
      <div className="tool-grid">
        {visibleTools(publishOn).map((tool) => (
          <button key={tool.id} type="button" className="card tool-card" onClick={() => appStore.go(tool.id)}>
            <span className="tool-card-head">
              <span className="num num-lg">{tool.n}</span>
              <span className="tool-card-name">{tool.name}</span>
            </span>
            <span className="io mono">
              <span className="io-chip">{tool.input}</span>
              <IoArrow />
              <span className="io-chip io-out">{tool.output}</span>
            </span>
            <span className="note">{tool.note}</span>
          </button>
        ))}
      </div>
    </>
  );
}

export function HomeScreen({ dragging }: { dragging: boolean }) {
  return (
    <main className="home">
      <div className="home-top">
        <DubCard dragging={dragging} />
        <ContinueCard />
      </div>
      <ToolGrid />
      <div className="home-bottom">
        <FilesCard />
        <JobsCard />
      </div>
    </main>
  );
}
