// The header's chip that offers a ready update; it also runs the quiet check at start-up.

import { useEffect } from "react";
import { appStore } from "../lib/app_store";
import { useStore } from "../lib/store";
import { checkForUpdate, updateStore } from "../lib/update_store";

export function UpdateChip() {
  const state = useStore(updateStore, (s) => s.state);
  useEffect(() => {
    // Does nothing in the preview.
    void checkForUpdate(true);
  }, []);
  if (state.kind !== "ready") return null;
  return (
    <button type="button" className="jobs-chip" onClick={() => appStore.go("settings")}>
      Update to {state.update.version}
    </button>
  );
}
