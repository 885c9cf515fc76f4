// The Download screen's own state, made afresh each time the screen is shown: the link and what
// it was found to hold, the boxes, and the calls that probe, queue and clear.

import { appStore, requestTranscribeStart, takePendingDownloadLink } from "../lib/app_store";
import { api } from "../lib/commands";
import { errorText } from "../lib/errors";
import { jobStore } from "../lib/job_store";
import { createStore, type Store } from "../lib/store";
import type { Job, ToolStatus } from "../lib/types";
import { downloadApi, type DownloadApi, type Info, type Quality } from "./download_api";
import { blockingReason, choicesOf, formatSectionTime, qualityAfterProbe, walkFinished, type ChoiceBoxes } from "./download_model";

export interface SessionState extends ChoiceBoxes {
  tool: ToolStatus | null;
  /** Install of yt-dlp running from the missing-tool card. */
  installing: boolean;
  /** Why the last install from that card failed, in the back end's words. */
  installError: string | null;
  libraryDir: string | null;
  link: string;
  wholePlaylist: boolean;
  reading: boolean;
  answer: Info | null;
  probeError: string | null;
  sendWhenDone: boolean;
  starting: boolean;
}

export function initialSession(): SessionState {
  return {
    tool: null,
    installing: false,
    installError: null,
    libraryDir: null,
    link: "",
    wholePlaylist: false,
    reading: false,
    answer: null,
    probeError: null,
    quality: "1080",
    audioToo: true,
    captions: true,
    part: false,
    from: "0:00:00",
    to: "",
    rights: false,
    sendWhenDone: false,
    starting: false,
  };
}

/** What the session calls outside itself; the tests hand in their own. */
export interface SessionDeps {
  api: DownloadApi;
  libraryDir: () => Promise<string>;
  takeLink: () => string | null;
  refreshFilms: () => Promise<void>;
  selectFilm: (dir: string) => void;
  announce: (text: string) => void;
  setError: (text: string) => void;
  sendToTranscribe: (dir: string) => void;
  dropJob: (id: string) => void;
}

/** Selects the film, asks the Transcribe screen to start on it by itself, and goes there. */
export function sendToTranscribe(dir: string): void {
  appStore.selectFilm(dir);
  requestTranscribeStart(dir);
  appStore.go("transcribe");
}

export const appDeps: SessionDeps = {
  api: downloadApi,
  libraryDir: async () => (await api.getSettings()).library_dir,
  takeLink: takePendingDownloadLink,
  refreshFilms: () => appStore.refreshFilms(),
  selectFilm: (dir) => appStore.selectFilm(dir),
  announce: (text) => appStore.announce(text),
  setError: (text) => appStore.setError(text),
  sendToTranscribe,
  dropJob: (id) => jobStore.drop(id),
};

export type Session = ReturnType<typeof createSession>;

export function createSession(deps: SessionDeps = appDeps) {
  const store: Store<SessionState> = createStore(initialSession());
  let probes = 0;
  let lastStates = new Map<string, string>();

  async function checkTool(): Promise<void> {
    try {
      store.set({ tool: await deps.api.tool() });
    } catch {
      store.set({ tool: { name: "yt-dlp", path: null, version: null } });
    }
  }

  /** Installs yt-dlp from the missing-tool card; the card is busy until the install ends. */
  async function installTool(): Promise<void> {
    if (store.get().installing) return;
    store.set({ installing: true, installError: null });
    try {
      store.set({ tool: await deps.api.installTool() });
    } catch (reason) {
      store.set({ installError: errorText(reason) });
    } finally {
      store.set({ installing: false });
    }
  }

  async function probe(link: string, playlist: boolean): Promise<void> {
    probes += 1;
    const mine = probes;
    store.set({ reading: true, answer: null, probeError: null, rights: false });
    try {
      const answer = await deps.api.info(link.trim(), playlist);
      if (mine !== probes) return;
      store.set((s) => ({
        answer,
        quality: qualityAfterProbe(answer, s.quality),
        from: "0:00:00",
        to: answer.duration_s !== null && answer.entries.length === 0 ? formatSectionTime(answer.duration_s) : "",
      }));
    } catch (reason) {
      if (mine === probes) store.set({ probeError: errorText(reason) });
    } finally {
      if (mine === probes) store.set({ reading: false });
    }
  }

  /** What the screen does when it opens: the tool's state, the films folder, a handed-over link. */
  async function open(): Promise<void> {
    const link = deps.takeLink();
    const waits: Promise<void>[] = [
      checkTool(),
      deps.libraryDir().then(
        (dir) => store.set({ libraryDir: dir }),
        () => undefined,
      ),
    ];
    if (link !== null) {
      store.set({ link });
      waits.push(probe(link, false));
    }
    await Promise.all(waits);
  }

  /** A paste into the link box: a text not blank once trimmed replaces the box and is read at once. */
  function paste(text: string): boolean {
    const link = text.trim();
    if (link === "") return false;
    store.set({ link });
    void probe(link, store.get().wholePlaylist);
    return true;
  }

  function setWholePlaylist(value: boolean): void {
    store.set({ wholePlaylist: value });
    void probe(store.get().link, value);
  }

  async function queue(): Promise<void> {
    const s = store.get();
    if (s.answer === null || s.starting || blockingReason(s.tool, s.answer, s) !== null) return;
    store.set({ starting: true });
    try {
      const jobs = await deps.api.start(s.answer, choicesOf(s.answer, s));
      await deps.refreshFilms();
      if (jobs.length > 0) deps.selectFilm(jobs[0].dir);
      deps.announce(jobs.length === 1 ? "Added to the queue." : `${jobs.length} videos added to the queue.`);
      store.set({ answer: null, link: "", rights: false, wholePlaylist: false, part: false });
    } catch (reason) {
      deps.setError(errorText(reason));
    } finally {
      store.set({ starting: false });
    }
  }

  async function clearFinished(jobs: Job[]): Promise<void> {
    const done = jobs.filter((job) => job.state === "done");
    try {
      await deps.api.clear(done);
      for (const job of done) deps.dropJob(job.id);
    } catch (reason) {
      deps.setError(errorText(reason));
    }
  }

  /** The send-when-done rule, walked whenever the download jobs or the box change. */
  function walk(jobs: Job[]): void {
    const { seen, send } = walkFinished(lastStates, jobs, store.get().sendWhenDone);
    lastStates = seen;
    if (send !== null) deps.sendToTranscribe(send);
  }

  function choose(quality: Quality): void {
    store.set({ quality });
  }

  return { ...store, checkTool, installTool, probe, open, paste, setWholePlaylist, queue, clearFinished, walk, choose };
}
