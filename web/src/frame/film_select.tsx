// The header's film chooser.

import { useEffect, useId, useRef, useState } from "react";
import { appStore, currentFilm } from "../lib/app_store";
import { formatDuration } from "../lib/format";
import { useStore } from "../lib/store";
import { Icon } from "../shared/icon";
import { LoadFailed } from "../shared/load_state";

export function FilmSelect() {
  const films = useStore(appStore, (s) => s.films);
  const loaded = useStore(appStore, (s) => s.loaded);
  const filmsError = useStore(appStore, (s) => s.filmsError);
  const filmsSilent = useStore(appStore, (s) => s.filmsSilent);
  const current = useStore(appStore, (s) => currentFilm(s));
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const listId = useId();

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    const onPointer = (event: PointerEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("pointerdown", onPointer);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("pointerdown", onPointer);
    };
  }, [open]);

  function choose(dir: string | null) {
    appStore.selectFilm(dir);
    setOpen(false);
  }

  return (
    <div className="film-select" ref={root}>
      <button
        type="button"
        className="film-select-btn"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        title={current?.title}
        onClick={() => setOpen((was) => !was)}
      >
        <span className="film-select-label">Film</span>
        <span className="film-select-value">{current?.title ?? "All films"}</span>
        <Icon name="chevron" size={13} stroke={2.2} />
      </button>
      {open ? (
        <ul className="menu" role="listbox" aria-label="Film" id={listId} aria-busy={!loaded}>
          <li role="none">
            <button type="button" role="option" aria-selected={current === null} onClick={() => choose(null)}>
              <span className="menu-main">All films</span>
            </button>
          </li>
          {films.length === 0 && !loaded ? (
            <li role="none" className="menu-empty">
              Reading your films…
            </li>
          ) : films.length === 0 && filmsSilent !== null ? (
            <li role="none" className="menu-empty">
              {filmsSilent}
            </li>
          ) : films.length === 0 && filmsError !== null ? (
            <li role="none" className="menu-empty">
              <LoadFailed text="Your films could not be read." reason={filmsError} retry={() => void appStore.refreshFilms()} alert={false} />
            </li>
          ) : films.length === 0 ? (
            <li role="none" className="menu-empty">
              No films yet. Drop a video on the window.
            </li>
          ) : (
            films.map((film) => (
              <li role="none" key={film.dir}>
                <button type="button" role="option" aria-selected={current?.dir === film.dir} onClick={() => choose(film.dir)}>
                  <span className="menu-main">{film.title}</span>
                  {film.facts ? <span className="mono menu-side">{formatDuration(film.facts.duration_s)}</span> : null}
                </button>
              </li>
            ))
          )}
        </ul>
      ) : null}
    </div>
  );
}
