// The offline add-on's state, shared by every screen that needs it, with its install button and
// the note that a screen needs it.

import { useEffect } from "react";
import { callCommand } from "../lib/commands";
import { errorText } from "../lib/errors";
import { createStore, useStore } from "../lib/store";
import type { AddonStatus } from "../lib/types";
import { Button } from "./button";

export interface AddonState {
  status: AddonStatus | null;
  busy: "install" | "update" | null;
  error: string | null;
  loaded: boolean;
  /** Why the last ask for the status failed; none once it is known. */
  statusError: string | null;
}

export const addonStore = createStore<AddonState>({ status: null, busy: null, error: null, loaded: false, statusError: null });

export const addonSizeNote =
  "Installing it is a one-time download of about 5 GB (Python with WhisperX and Demucs, and their models), kept apart from the app. It can take 10 to 40 minutes.";

// This desktop build leaves uv to the user; the install says the same when uv is missing.
export const addonUvNote =
  'It is installed with uv. If uv is not on this computer, install it first with "pipx install uv", or from your distribution\'s packages where it has one.';

/** Asks for the add-on's status once per page (again only after a failed ask) and gives what is known. */
export function addonStatus(): AddonStatus | null {
  const state = addonStore.get();
  if (!state.loaded) {
    addonStore.set({ loaded: true });
    callCommand<AddonStatus>("addon_status").then(
      (status) => addonStore.set({ status, statusError: null }),
      (reason) => addonStore.set({ loaded: false, statusError: errorText(reason) }),
    );
  }
  return addonStore.get().status;
}

async function run(kind: "install" | "update"): Promise<void> {
  if (addonStore.get().busy) return;
  addonStore.set({ busy: kind, error: null });
  try {
    const status = await callCommand<AddonStatus>(kind === "install" ? "addon_install" : "addon_update");
    addonStore.set({ status });
  } catch (reason) {
    addonStore.set({ error: errorText(reason) });
  } finally {
    addonStore.set({ busy: null });
  }
}

/** Installs the add-on, unless an add-on run is under way. */
export const installAddon = () => run("install");
/** Updates the add-on, unless an add-on run is under way. */
export const updateAddon = () => run("update");

/** Reads the add-on's status in a component, asking for it when nobody has yet. */
export function useAddonStatus(): AddonStatus | null {
  useEffect(() => {
    addonStatus();
  }, []);
  return useStore(addonStore, (state) => state.status);
}

export function AddonInstallButton() {
  const busy = useStore(addonStore, (state) => state.busy);
  const error = useStore(addonStore, (state) => state.error);
  return (
    <>
      <Button disabled={busy !== null} onClick={() => void installAddon()}>
        {busy === "install" ? "Installing… keep the app open" : "Install the offline add-on"}
      </Button>
      {error ? (
        <p className="field-error" role="alert">
          {error}
        </p>
      ) : null}
    </>
  );
}

export function AddonNeededNote({ install = false }: { install?: boolean }) {
  const status = useAddonStatus();
  // While the status is unknown the add-on counts as missing.
  if (status?.installed) return null;
  return (
    <p className="note">
      Needs the offline add-on, which is not installed.{install ? ` ${addonSizeNote}` : ""} Install it in Settings.
    </p>
  );
}
