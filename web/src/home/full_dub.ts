// Starting and steering a film's full dub: the back end runs the steps one after the other and
// tells the page where it stands through the chain feed.

import { appStore } from "../lib/app_store";
import { callCommand } from "../lib/commands";
import { errorText } from "../lib/errors";
import type { ChainStep } from "../lib/types";
import { chooseAndAddFilm } from "../shared/choose_and_add_film";

/** The user's answer to a full dub that waits. */
export type ChainAnswer = { answer: "speakers_checked" } | { answer: "confirm"; step: ChainStep; usd: number } | { answer: "stop" };

/** Starts, continues or answers the full dub of a film folder. */
export function runChain(dir: string, answer: ChainAnswer | null): Promise<null> {
  return callCommand<null>("chain_run", { dir, answer });
}

/** Runs `runChain` and shows a refusal in the error banner. */
export async function runChainOrReport(dir: string, answer: ChainAnswer | null): Promise<void> {
  try {
    await runChain(dir, answer);
  } catch (reason) {
    appStore.setError(errorText(reason));
  }
}

/** Adds a film through the open-file dialog and starts its full dub. */
export async function startFullDub(): Promise<void> {
  const before = new Set(appStore.get().films.map((film) => film.dir));
  await chooseAndAddFilm();
  // A cancelled dialog or a film that could not be added leaves no new folder behind.
  const added = appStore.get().films.find((film) => !before.has(film.dir));
  if (added) await runChainOrReport(added.dir, null);
}
