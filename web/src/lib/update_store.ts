// The application's own updates: the running version, the check and the install.

import { bridge, inApp, listenBridge } from "./bridge";
import { callCommand } from "./commands";
import { errorText } from "./errors";
import { createStore } from "./store";
import type { UpdateOffer } from "./types";

export type UpdateState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "ready"; update: UpdateOffer }
  | { kind: "latest" }
  | { kind: "installing"; percent: number | null }
  | { kind: "error"; message: string };

export interface UpdateStoreState {
  version: string | null;
  state: UpdateState;
}

export const updateStore = createStore<UpdateStoreState>({ version: null, state: { kind: "idle" } });

function busy(): boolean {
  const kind = updateStore.get().state.kind;
  return kind === "checking" || kind === "installing";
}

/** Reads the running version once and keeps it. */
export async function readVersion(): Promise<string | null> {
  const known = updateStore.get().version;
  if (known !== null || !inApp) return known;
  const version = await callCommand<string>("plugin:app|version");
  updateStore.set({ version });
  return version;
}

/** Asks the updater for a newer version; a quiet check that fails goes back to idle unseen. */
export async function checkForUpdate(quiet: boolean): Promise<void> {
  if (!inApp || busy()) return;
  updateStore.set({ state: { kind: "checking" } });
  try {
    await readVersion();
    const update = await callCommand<UpdateOffer | null>("plugin:updater|check");
    updateStore.set({ state: update ? { kind: "ready", update } : { kind: "latest" } });
  } catch (reason) {
    updateStore.set({ state: quiet ? { kind: "idle" } : { kind: "error", message: errorText(reason) } });
  }
}

type UpdaterProgress = { kind: "started"; total?: number | null } | { kind: "progress"; chunk: number } | { kind: "finished" };

/**
 * Downloads and installs the offered update, following its progress, then restarts the program.
 * The restart answers only when the program goes on (the user chose to stay rather than lose
 * unsaved edits): the offer is then back as it was before, to install when the user is ready.
 */
export async function installUpdate(update: UpdateOffer): Promise<void> {
  if (!inApp || !bridge || updateStore.get().state.kind === "installing") return;
  updateStore.set({ state: { kind: "installing", percent: null } });
  let total = 0;
  let count = 0;
  const stop = listenBridge<UpdaterProgress>(bridge, "updater://progress", (event) => {
    if (event.kind === "started") {
      total = event.total ?? 0;
    } else if (event.kind === "progress") {
      count += event.chunk;
      const percent = total > 0 ? Math.min(100, Math.round((count / total) * 100)) : null;
      updateStore.set({ state: { kind: "installing", percent } });
    }
  });
  try {
    await callCommand("plugin:updater|download_and_install");
    await callCommand("plugin:process|restart");
    updateStore.set({ state: { kind: "ready", update } });
  } catch (reason) {
    updateStore.set({ state: { kind: "error", message: errorText(reason) } });
  } finally {
    stop();
  }
}
