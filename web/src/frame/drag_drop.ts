// Files dragged onto the window. Only the shell knows their paths (the page's own drop events
// carry none), so this listens to the shell's drag-and-drop events.

import { appStore } from "../lib/app_store";
import { bridge, listenBridge } from "../lib/bridge";

interface DropPayload {
  paths?: string[];
}

/** Follows the window's drag-and-drop in the application window; returns the function that stops it. */
export function subscribeDragDrop(setDragging: (dragging: boolean) => void): () => void {
  if (!bridge) return () => undefined;
  const stops = [
    listenBridge(bridge, "window://drag-enter", () => setDragging(true)),
    listenBridge(bridge, "window://drag-over", () => setDragging(true)),
    listenBridge<DropPayload>(bridge, "window://drag-drop", (payload) => {
      setDragging(false);
      // Each file is added on its own, all at once: one that fails does not hold up the rest.
      void appStore.addDroppedFiles(payload?.paths ?? []);
    }),
    listenBridge(bridge, "window://drag-leave", () => setDragging(false)),
  ];
  return () => {
    for (const stop of stops) stop();
  };
}
