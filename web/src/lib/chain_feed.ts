// The full-dub feed: keeps each film's chain record current from "chain://state" (or the
// preview's chain module) and announces the moments that wait for the user.

import { appStore } from "./app_store";
import { bridge, listenBridge } from "./bridge";
import { subscribeWhenLoaded } from "./commands";
import { formatCountOf } from "./format";
import { toolById } from "./tools";
import type { Chain } from "./types";

export interface ChainPayload {
  dir: string;
  chain: Chain | null;
}

/** Gives "{n} {name}" of a step ("4 Voice"). */
export function stepLabel(step: string): string {
  const tool = toolById(step);
  return tool ? `${tool.n} ${tool.name}` : step;
}

/**
 * Says what a finished dub went without and where to mend it ("2 lines have no voice. Open 4 Voice
 * to try them again."); null for a dub with every line translated and voiced.
 */
export function missingLinesText(done: { untranslated?: number; unvoiced?: number }): string | null {
  const untranslated = done.untranslated ?? 0;
  const unvoiced = done.unvoiced ?? 0;
  const notTranslated = `${formatCountOf(untranslated, "line")} ${untranslated === 1 ? "was" : "were"} not translated`;
  const noVoice = `${formatCountOf(unvoiced, "line")} ${unvoiced === 1 ? "has" : "have"} no voice`;
  const them = untranslated + unvoiced === 1 ? "it" : "them";
  if (untranslated > 0 && unvoiced > 0)
    return `${notTranslated} and ${noVoice}. Open ${stepLabel("translate")} and ${stepLabel("voice")} to try ${them} again.`;
  if (untranslated > 0) return `${notTranslated}. Open ${stepLabel("translate")} to try ${them} again.`;
  if (unvoiced > 0) return `${noVoice}. Open ${stepLabel("voice")} to try ${them} again.`;
  return null;
}

/** Applies one chain state to the film it belongs to and announces it when it asks for the user. */
export function applyChainState({ dir, chain }: ChainPayload): void {
  const film = appStore.get().films.find((f) => f.dir === dir);
  appStore.chainChanged(dir, chain);
  const title = film?.title ?? "the film";
  const state = chain?.state;
  if (!state) return;
  if (state.state === "check_speakers") appStore.announce(`Full dub of ${title}: check the speakers, then go on.`);
  else if (state.state === "confirm_cost")
    appStore.announce(`Full dub of ${title}: ${stepLabel(state.step)} waits for you to agree to its cost.`);
  else if (state.state === "done") {
    const missing = missingLinesText(state);
    appStore.announce(missing ? `Full dub of ${title} finished, but ${missing}` : `Full dub of ${title} finished.`);
  }
  // A dub that failed may have lost its film's folder: the film list is read again, so that the
  // film shows where its folder is now, with its dub as that folder holds it.
  else if (state.state === "failed") void appStore.refreshFilms();
}

/** Subscribes to the full-dub states; returns the function that ends the subscription. */
export function startChainFeed(): () => void {
  if (bridge) return listenBridge<ChainPayload>(bridge, "chain://state", applyChainState);
  return subscribeWhenLoaded(import("../preview/chain"), (chain) => chain.onMockChain(applyChainState));
}
