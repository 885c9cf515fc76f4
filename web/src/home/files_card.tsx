// The home screen's library: every film with all its files, and the search over the films'
// titles and subtitles.

import { useEffect, useRef, useState } from "react";
import { appStore } from "../lib/app_store";
import { inApp } from "../lib/bridge";
import { api, showInFolder } from "../lib/commands";
import { errorText } from "../lib/errors";
import { extensionLabel } from "../lib/format";
import { useStore } from "../lib/store";
import { handCueToTranslate, toolById, toolLabel } from "../lib/tools";
import type { CueHit, FilmView } from "../lib/types";
import { Button } from "../shared/button";
import { FileName } from "../shared/file_name";
import { Icon } from "../shared/icon";
import { Loading, LoadFailed } from "../shared/load_state";
import { fileFactsLine, filmFactsLine, formatCueTime, hitRoute, toolForFile } from "./home_model";

/** The hit count from which the back end may have left matches out. */
const hitLimit = 200;
const searchDelayMs = 200;

interface SearchResults {
  query: string;
  hits: CueHit[];
}

function chooseHit(hit: CueHit): void {
  appStore.selectFilm(hit.dir);
  const route = hitRoute(hit);
  if (route === null) return;
  if (route === "translate" && hit.n !== null) handCueToTranslate(`${hit.dir}/${hit.file}`, hit.n);
  appStore.go(route);
}

function HitList({ results }: { results: SearchResults }) {
  const { query, hits } = results;
  return (
    <div className="files-scroll" aria-live="polite">
      {hits.length === 0 ? <p className="empty-line">Nothing in your films or their subtitles matches "{query}".</p> : null}
      {hits.map((hit, index) => (
        <button key={`${hit.dir}\u0000${hit.file ?? ""}\u0000${hit.n ?? ""}\u0000${index}`} type="button" className="hit-row" onClick={() => chooseHit(hit)}>
          <span className="ellipsis">{hit.title}</span>
          <span className="mono muted">{hit.file === null || hit.start_ms === null ? "film" : formatCueTime(hit.start_ms)}</span>
          <span className={hit.file?.endsWith(".km.srt") ? "khmer" : undefined}>{hit.text}</span>
        </button>
      ))}
      {hits.length >= hitLimit ? <p className="note">Showing the first 200 matches. Add a word to narrow it down.</p> : null}
    </div>
  );
}

function FilmGroup({ film }: { film: FilmView }) {
  return (
    <div className="film-group">
      <div className="film-head">
        <button type="button" className="film-title" onClick={() => appStore.selectFilm(film.dir)}>
          {film.title}
        </button>
        <span className="note">{filmFactsLine(film)}</span>
        <button
          type="button"
          className="link-btn"
          onClick={() => {
            // The file manager is the desktop's; a plain browser has nothing to show.
            if (inApp) showInFolder(`${film.dir}/film.json`).catch((reason) => appStore.setError(errorText(reason)));
          }}
        >
          Show in folder
        </button>
      </div>
      {film.files.map((file) => {
        const next = toolById(toolForFile(file.name))!;
        const stale = file.stale_inputs.length > 0;
        return (
          <div key={file.name} className="file-row">
            <span className="file-name">
              <span className="type-chip mono">{extensionLabel(file.name)}</span>
              <FileName name={file.name} />
            </span>
            <span className="muted">{file.record ? toolLabel(file.record.tool) : "Added by hand"}</span>
            <span className="muted ellipsis">{fileFactsLine(film, file)}</span>
            <span className="file-state" data-stale={stale ? "" : undefined}>
              {stale ? "Out of date" : "Current"}
            </span>
            <Button
              onClick={() => {
                appStore.selectFilm(film.dir);
                appStore.go(next.id);
              }}
            >
              {next.n} {next.name}
            </Button>
          </div>
        );
      })}
    </div>
  );
}

export function FilesCard() {
  const films = useStore(appStore, (s) => s.films);
  const loaded = useStore(appStore, (s) => s.loaded);
  const filmsError = useStore(appStore, (s) => s.filmsError);
  const filmsSilent = useStore(appStore, (s) => s.filmsSilent);
  const [text, setText] = useState("");
  const [results, setResults] = useState<SearchResults | null>(null);
  // Each change of the text takes a new number; an answer for an older number is dropped.
  const generation = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      generation.current += 1;
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  function onChange(value: string) {
    setText(value);
    const mine = ++generation.current;
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    if (value.trim() === "") {
      setResults(null);
      return;
    }
    timer.current = setTimeout(() => {
      timer.current = null;
      api.searchLibrary(value).then(
        (hits) => {
          if (generation.current === mine) setResults({ query: value.trim(), hits });
        },
        (reason) => {
          if (generation.current === mine) appStore.setError(errorText(reason));
        },
      );
    }, searchDelayMs);
  }

  let body;
  if (results !== null && text.trim() !== "") body = <HitList results={results} />;
  // The films listed before are not shown as the folder's while it does not answer.
  else if (filmsSilent !== null) body = <p className="empty-line">{filmsSilent}</p>;
  else if (films.length === 0 && !loaded) body = <Loading text="Reading your films…" />;
  else if (films.length === 0 && filmsError !== null)
    // The banner says it too, but can be dismissed; this stays until the list is read.
    body = <LoadFailed text="Your films could not be read." reason={filmsError} retry={() => void appStore.refreshFilms()} alert={false} />;
  else if (films.length === 0) body = <p className="empty-line">Nothing here yet. Your films and every file the tools make will be listed here.</p>;
  else
    body = (
      <div className="files-scroll">
        {films.map((film) => (
          <FilmGroup key={film.dir} film={film} />
        ))}
      </div>
    );

  return (
    <section className="card files-card" aria-busy={!loaded}>
      <div className="card-head">
        <h2>Files, by film</h2>
        <label className="library-search">
          <Icon name="search" />
          <input
            type="search"
            aria-label="Search films and subtitles"
            placeholder="Search films and subtitle text"
            value={text}
            onChange={(event) => onChange(event.target.value)}
          />
        </label>
      </div>
      {body}
    </section>
  );
}
