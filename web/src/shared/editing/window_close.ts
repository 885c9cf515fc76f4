// The window's close, as the editors take part in it. Before the window goes, the shell asks the
// page; the field being typed in is left, which writes its change to the cue it was typed for as
// leaving it always does, the newest change of every document that waits is written once (after
// the writes under way, which are waited for), and the page answers whether all of it reached the
// disk. On "no", or no answer in time, the shell tells the user and lets them close anyway or stay.

import { flushSync } from "react-dom";
import { bridge, listenBridge } from "../../lib/bridge";
import { callCommand, subscribeWhenLoaded } from "../../lib/commands";
import { flushWaiting } from "./autosave";

export const closeRequestedEvent = "window://close-requested";
export const closeAnsweredEvent = "window://close-answered";

export interface CloseRequest {
  token: number;
}

/** Writes every pending edit of the page; answers whether all of them are on disk. */
export async function writeBeforeClose(): Promise<boolean> {
  // Synchronous, so the document the field changes reaches its autosave before the flush.
  flushSync(() => {
    const field = document.activeElement;
    if (field instanceof HTMLElement && field !== document.body) field.blur();
  });
  const written = await flushWaiting();
  return written.every(Boolean);
}

async function answer(request: CloseRequest): Promise<void> {
  const saved = await writeBeforeClose().catch(() => false);
  await callCommand("plugin:event|emit", { event: closeAnsweredEvent, payload: { token: request.token, saved } }).catch(() => {
    // The shell stops waiting by itself; nothing more the page can do.
  });
}

/** Answers the shell's close requests for as long as the page runs; returns the function that stops. */
export function answerCloseRequests(): () => void {
  if (bridge) return listenBridge<CloseRequest>(bridge, closeRequestedEvent, (request) => void answer(request));
  return subscribeWhenLoaded(import("../../preview/main"), (preview) => preview.onMockCloseRequest((request) => void answer(request)));
}
