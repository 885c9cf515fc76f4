// The one application store that every screen reads and changes.

import { api } from "./commands";
import { errorText } from "./errors";
import { siteTable, type SiteId } from "./sites";
import { createStore } from "./store";
import type { ToolId } from "./tools";
import type { Chain, FilmsFolderState, FilmView } from "./types";

export type Route = "home" | "settings" | ToolId;

/** The edit history a screen lends to the header's Undo and Redo while it is shown. */
export interface EditHistoryHandle {
  canUndo: boolean;
  canRedo: boolean;
  undo: () => void;
  redo: () => void;
}

export interface AppState {
  route: Route;
  films: FilmView[];
  loaded: boolean;
  /** Why the film list could not be read; none once it has been. */
  filmsError: string | null;
  /**
   * The back end's sentence while the films folder does not answer (its drive or share gone or
   * hung); none once it answers, when the films are read again.
   */
  filmsSilent: string | null;
  currentDir: string | null;
  /**
   * The chosen film as it was last listed, once a reading of the film list no longer finds its
   * folder (renamed, moved or removed while the program ran): its screens go on showing what they
   * hold, edits not saved included, until another film is chosen.
   */
  goneFilm: FilmView | null;
  announcement: string;
  error: string | null;
  /** The film whose save failure the banner tells of; none for any other error. */
  errorFilm: string | null;
  history: EditHistoryHandle | null;
  toCheck: Record<string, number>;
  publishOn: boolean;
  publishSites: SiteId[];
}

export function initialAppState(): AppState {
  return {
    route: "home",
    films: [],
    loaded: false,
    filmsError: null,
    filmsSilent: null,
    currentDir: null,
    goneFilm: null,
    announcement: "",
    error: null,
    errorFilm: null,
    history: null,
    toCheck: {},
    publishOn: false,
    publishSites: [],
  };
}

const store = createStore<AppState>(initialAppState());

/** The banner's text, which belongs to no film. */
const banner = (text: string | null): Pick<AppState, "error" | "errorFilm"> => ({ error: text, errorFilm: null });

/** Whether the banner shows: a film's save failure only while that film is the chosen one. */
export function shownError(state: AppState): string | null {
  return state.errorFilm === null || state.errorFilm === state.currentDir ? state.error : null;
}

async function refreshPublish(): Promise<void> {
  let sites: SiteId[] = [];
  try {
    const [keys, settings] = await Promise.all([api.keyStatuses(), api.getSettings()]);
    sites = siteTable
      .filter((site) => keys[site.key] === true && (site.email(settings) ?? "").trim() !== "")
      .map((site) => site.id);
  } catch {
    // Either answer missing: no site counts as usable, and nothing is shown.
    sites = [];
  }
  const publishOn = sites.length > 0;
  store.set((state) => ({
    publishSites: sites,
    publishOn,
    ...(!publishOn && state.route === "publish" ? { route: "home" as Route } : {}),
  }));
}

/** Tells where the folder of a film went, as the back end says it of a job. */
export function filmGoneText(dir: string): string {
  return `The film's folder ${dir} is not there any more. It may have been renamed or moved.`;
}

// The newest full-dub state the feed gave each film folder, numbered in the order they came. A
// film list read before a state came may hold the record as it stood before it: that list does
// not put the older record back.
let chainStatesSeen = 0;
const newestChains = new Map<string, { seen: number; chain: Chain | null }>();

/** Puts the full-dub state the feed gave for the film in `dir` into its film. */
function chainChanged(dir: string, chain: Chain | null): void {
  chainStatesSeen += 1;
  newestChains.set(dir, { seen: chainStatesSeen, chain });
  if (!store.get().films.some((film) => film.dir === dir)) return;
  store.set((state) => ({ films: state.films.map((film) => (film.dir === dir ? { ...film, chain } : film)) }));
}

async function refreshFilms(): Promise<void> {
  const asked = new Set(store.get().films.map((film) => film.dir));
  const since = chainStatesSeen;
  try {
    const films = (await api.listFilms()).map((film) => {
      const newer = newestChains.get(film.dir);
      return newer && newer.seen > since ? { ...film, chain: newer.chain } : film;
    });
    store.set((state) => {
      // A film added while the list was on its way may be missing from it: it stays.
      const listed = new Set(films.map((film) => film.dir));
      const added = state.films.filter((film) => !asked.has(film.dir) && !listed.has(film.dir));
      const next = [...added, ...films];
      const chosen = state.currentDir;
      if (chosen === null || next.some((film) => film.dir === chosen))
        return { films: next, loaded: true, filmsError: null, filmsSilent: null, goneFilm: null };
      // The chosen film is no longer listed where it was: its folder went. Said once, as it is seen.
      const gone = state.goneFilm?.dir === chosen ? state.goneFilm : (state.films.find((film) => film.dir === chosen) ?? null);
      const newlyGone = gone !== null && state.goneFilm !== gone;
      return {
        films: next,
        loaded: true,
        filmsError: null,
        filmsSilent: null,
        goneFilm: gone,
        ...(newlyGone ? { error: filmGoneText(chosen), errorFilm: chosen } : {}),
      };
    });
  } catch (reason) {
    // A films folder that does not answer is no error to dismiss: Home says it until it answers.
    if (errorText(reason) === store.get().filmsSilent) store.set({ loaded: true });
    else store.set({ loaded: true, filmsError: errorText(reason), ...banner(errorText(reason)) });
  }
}

/** Follows the films folder's state: silent, it is said on Home; answering again, the films are read. */
function filmsFolderChanged(state: FilmsFolderState): void {
  if (state.answering) {
    store.set({ filmsSilent: null });
    void refreshFilms();
  } else {
    store.set({ filmsSilent: state.message ?? null });
  }
}

// Puts a new film first and makes it the current one; `clearError` clears the banner too.
function filmAdded(film: FilmView, clearError: boolean): void {
  store.set((state) => ({
    films: [film, ...state.films.filter((f) => f.dir !== film.dir)],
    currentDir: film.dir,
    ...(clearError ? banner(null) : {}),
    announcement: `${film.title} added.`,
  }));
}

async function addFilm(path: string): Promise<void> {
  try {
    filmAdded(await api.createFilm(path), true);
  } catch (reason) {
    store.set(banner(`Could not add that file. ${errorText(reason)}`));
  }
}

/** Gives the last name of a path, for naming a file to the user. */
function fileName(path: string): string {
  return path.split(/[\\/]/).filter((part) => part !== "").pop() ?? path;
}

/**
 * Adds the files of one drop, each on its own and all at once. Every file that cannot be added is
 * named in the banner, which the others' successful adds leave standing.
 */
async function addDroppedFiles(paths: string[]): Promise<void> {
  if (paths.length === 1) return addFilm(paths[0]);
  const failures: string[] = [];
  await Promise.all(
    paths.map(async (path) => {
      try {
        const film = await api.createFilm(path);
        filmAdded(film, failures.length === 0);
      } catch (reason) {
        failures.push(`${fileName(path)}: ${errorText(reason)}`);
        store.set(banner(`Could not add ${failures.length} of the ${paths.length} dropped files. ${failures.join(" ")}`));
      }
    }),
  );
}

export const appStore = {
  ...store,
  refreshPublish,
  refreshFilms,
  filmsFolderChanged,
  chainChanged,
  addFilm,
  addDroppedFiles,
  go: (route: Route) => store.set({ route }),
  selectFilm: (dir: string | null) =>
    store.set((state) => ({ currentDir: dir, goneFilm: state.goneFilm?.dir === dir ? state.goneFilm : null })),
  announce: (text: string) => store.set({ announcement: text }),
  setError: (text: string | null) => store.set(banner(text)),
  /**
   * A write of a film's document failed: the banner tells of it while that film is chosen. Under
   * another film it does not put away what the banner shows; that film shows it again when chosen
   * and its write is tried again. The film list is read again, in case the film's folder went; the
   * banner of a film whose folder went keeps saying so.
   */
  saveFailed: (film: string, text: string) => {
    store.set((state) =>
      state.goneFilm?.dir === film
        ? {}
        : state.error === null || state.errorFilm === film || state.currentDir === film
          ? { error: text, errorFilm: film }
          : {},
    );
    void refreshFilms();
  },
  /** A write of a film's document landed: the failure it had shown leaves the banner. */
  saveLanded: (film: string, text: string) =>
    store.set((state) => (state.errorFilm === film && state.error === text ? banner(null) : {})),
};

/** Gives the chosen film (as last listed, when its folder went), or null for "All films". */
export function currentFilm(state: AppState = store.get()): FilmView | null {
  if (state.currentDir === null) return null;
  return state.films.find((film) => film.dir === state.currentDir) ?? (state.goneFilm?.dir === state.currentDir ? state.goneFilm : null);
}

// The link handed from the home screen to the download screen. It lives outside the store so
// that it is taken exactly once, by the screen that opens next.
let pendingDownloadLink: string | null = null;

/** Keeps a link for the download screen and opens that screen. */
export function openDownloadWith(link: string): void {
  pendingDownloadLink = link;
  appStore.go("download");
}

/** Gives the kept download link (or null) and forgets it. */
export function takePendingDownloadLink(): string | null {
  const link = pendingDownloadLink;
  pendingDownloadLink = null;
  return link;
}

// The film whose transcription the Transcribe screen starts by itself once it shows that film
// ready. It lives outside the store so that it survives the change of route until it is used.
let pendingTranscribeStart: string | null = null;

/** Asks the Transcribe screen to start this film's transcription as soon as it is ready. */
export function requestTranscribeStart(dir: string): void {
  pendingTranscribeStart = dir;
}

/** Whether a start was asked for this film; the request is forgotten when it was. */
export function takeTranscribeStart(dir: string): boolean {
  if (pendingTranscribeStart !== dir) return false;
  pendingTranscribeStart = null;
  return true;
}
