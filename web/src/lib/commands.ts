// The command layer: every back-end command goes through `callCommand`, inside the application
// window to the shell's bridge and in a plain browser to the preview back end.

import { bridge, listenBridge } from "./bridge";
import type {
  CueHit,
  FilmsFolderState,
  FilmView,
  Job,
  KeyCheck,
  KeyId,
  KeyStatuses,
  PriceRow,
  Settings,
  ToolStatus,
  TranscribeQuote,
  Transcript,
} from "./types";

type PreviewMain = typeof import("../preview/main");

let previewMain: Promise<PreviewMain> | null = null;

/** Loads the preview back end's main module on first use and hands back the same one after. */
export function loadPreview(): Promise<PreviewMain> {
  if (!previewMain) previewMain = import("../preview/main");
  return previewMain;
}

/**
 * Calls the back-end command `name` with its arguments (an empty object when there are none)
 * and gives its JSON answer; a failure rejects with the command's own error text, unchanged.
 */
export async function callCommand<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const sent = args ?? {};
  if (bridge) return (await bridge.invoke(name, sent)) as T;
  const preview = await loadPreview();
  return (await preview.mockInvoke(name, sent)) as T;
}

/** Calls `handler` with the job record of every progress event; returns the function that ends it. */
export function onJobProgress(handler: (job: Job) => void): () => void {
  if (bridge) return listenBridge<Job>(bridge, "job://progress", handler);
  return subscribeWhenLoaded(loadPreview(), (preview) => preview.onMockJob(handler));
}

/**
 * Calls `handler` with every "films://folder" event: whether the films folder answers. The preview
 * has no folder that stops answering, and sends none.
 */
export function onFilmsFolder(handler: (state: FilmsFolderState) => void): () => void {
  if (bridge) return listenBridge<FilmsFolderState>(bridge, "films://folder", handler);
  return () => undefined;
}

/**
 * Subscribes through a preview module once it has loaded; returns the function that ends the
 * subscription. Ended before the module arrived, it subscribes nothing: registering then would
 * leave a listener nobody removes.
 */
export function subscribeWhenLoaded<M>(module: Promise<M>, subscribe: (loaded: M) => () => void): () => void {
  let off: (() => void) | null = null;
  let ended = false;
  void module.then((loaded) => {
    if (!ended) off = subscribe(loaded);
  });
  return () => {
    ended = true;
    if (off) {
      const stop = off;
      off = null;
      stop();
    }
  };
}

/** Gives the address through which the page can show or play a local file; none in the preview. */
export function mediaUrl(path: string): string | null {
  return bridge ? bridge.assetUrl(path) : null;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface DialogOptions {
  multiple?: boolean;
  filters?: DialogFilter[];
  directory?: boolean;
  defaultPath?: string;
}

/** Opens the system's file or folder chooser; gives the chosen path (or paths), or null when cancelled. */
export async function openDialog(options: DialogOptions): Promise<string | string[] | null> {
  const answer = await callCommand<string | string[] | null>("plugin:dialog|open", { options });
  return answer ?? null;
}

/** Shows the given files in the system's file manager. */
export async function showInFolder(paths: string | string[]): Promise<void> {
  await callCommand("plugin:opener|reveal_item_in_dir", { paths: Array.isArray(paths) ? paths : [paths] });
}

/** Opens a web address in the system's browser (a new browser window in the preview). */
export async function openUrl(url: string): Promise<void> {
  if (bridge) {
    await callCommand("plugin:opener|open_url", { url });
    return;
  }
  window.open(url, "_blank", "noopener");
}

/** Gives the part of a path after its last slash or backslash. */
export function fileNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? path : path.slice(cut + 1);
}

/** The shared calls, each sending its arguments under the command's own keys. */
export const api = {
  listFilms: () => callCommand<FilmView[]>("list_films"),
  createFilm: (path: string) => callCommand<FilmView>("create_film", { path }),
  toolStatuses: () => callCommand<ToolStatus[]>("tool_statuses"),
  installTool: (name: string) => callCommand<ToolStatus>("install_tool", { name }),
  updateTool: (name: string) => callCommand<ToolStatus>("update_tool", { name }),
  orvantaSignIn: (site: string, url: string, email: string, password: string) =>
    callCommand<null>("orvanta_sign_in", { site, url, email, password }),
  orvantaSignOut: (site: string) => callCommand<null>("orvanta_sign_out", { site }),
  searchLibrary: (query: string) => callCommand<CueHit[]>("search_library", { query }),
  getSettings: () => callCommand<Settings>("get_settings"),
  setSettings: (settings: Settings) => callCommand<null>("set_settings", { settings }),
  keyStatuses: () => callCommand<KeyStatuses>("key_statuses"),
  setKey: (id: KeyId, key: string) => callCommand<null>("set_key", { id, key }),
  deleteKey: (id: KeyId) => callCommand<null>("delete_key", { id }),
  acceptInputs: (dir: string, name: string) => callCommand<null>("accept_inputs", { dir, name }),
  checkKey: (id: KeyId) => callCommand<KeyCheck>("check_key", { id }),
  priceTable: () => callCommand<PriceRow[]>("price_table"),
  listJobs: () => callCommand<Job[]>("list_jobs"),
  pauseJob: (id: string) => callCommand<null>("pause_job", { id }),
  discardJob: (dir: string, id: string) => callCommand<null>("discard_job", { dir, id }),
  resumeJob: (dir: string, id: string) => callCommand<Job>("resume_job", { dir, id }),
  transcribeQuote: (dir: string, engine: string) => callCommand<TranscribeQuote>("transcribe_quote", { dir, engine }),
  startTranscribe: (req: Record<string, unknown>) => callCommand<Job>("start_transcribe", { req }),
  openTranscript: (path: string) => callCommand<Transcript>("open_transcript", { path }),
  saveTranscript: (path: string, transcript: Transcript) =>
    callCommand<null>("save_transcript", { path, transcript }),
};
