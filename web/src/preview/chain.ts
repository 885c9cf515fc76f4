// The preview's full dub: `chain_run` and the chain states that "chain://state" would carry.
// It reads the films that the main module seeds it with and keeps each film's `chain` current.

import type { Chain, ChainCost, ChainState, ChainStep, FilmView } from "../lib/types";

/** Answered for a command this module does not handle, so that routing goes on. */
export const notMine: unique symbol = Symbol("not mine");

type ChainListener = (value: { dir: string; chain: Chain | null }) => void;

const steps: ChainStep[] = ["transcribe", "translate", "voice", "combine"];
const stepMs = 1500;

const cannedCosts: Partial<Record<ChainStep, ChainCost>> = {
  transcribe: {
    usd: 0.45,
    sends: "2:14:08 of sound from the film to the transcription engine",
    basis: "Scribe v2 at $0.20 per audio hour, listed 2026-11-20",
  },
  translate: {
    usd: 0.37,
    sends: "1,842 cues of 82,000 characters to Gemini 3.8 Flash",
    basis: "Gemini 3.8 Flash at $4.50 per million characters, listed 2026-11-20",
  },
  voice: {
    usd: 0.72,
    sends: "1,842 lines of 48,000 characters to Azure neural voices",
    basis: "Azure neural voices at $15.00 per million characters, listed 2026-11-20",
  },
};

let films: FilmView[] = [];
const listeners = new Set<ChainListener>();
const timers = new Map<string, ReturnType<typeof setTimeout>>();

function copy(chain: Chain | null): Chain | null {
  return chain === null ? null : (JSON.parse(JSON.stringify(chain)) as Chain);
}

function send(film: FilmView): void {
  for (const listener of [...listeners]) listener({ dir: film.dir, chain: copy(film.chain) });
}

function setState(film: FilmView, chain: Chain, state: ChainState): void {
  chain.state = state;
  chain.updated_at = Math.max(Date.now() / 1000, chain.updated_at + 0.001);
  film.chain = chain;
  send(film);
}

function stopTimer(dir: string): void {
  const timer = timers.get(dir);
  if (timer !== undefined) clearTimeout(timer);
  timers.delete(dir);
}

function enter(film: FilmView, chain: Chain, step: ChainStep | undefined): void {
  stopTimer(film.dir);
  if (step === undefined) {
    setState(film, chain, { state: "done" });
    return;
  }
  if (step !== "transcribe" && !chain.speakers_checked) {
    setState(film, chain, { state: "check_speakers" });
    return;
  }
  const cost = cannedCosts[step];
  if (cost && chain.confirmed_usd[step] === undefined) {
    setState(film, chain, { state: "confirm_cost", step, cost: { ...cost } });
    return;
  }
  setState(film, chain, { state: "running", step });
  timers.set(
    film.dir,
    setTimeout(() => {
      timers.delete(film.dir);
      delete chain.confirmed_usd[step];
      enter(film, chain, steps[steps.indexOf(step) + 1]);
    }, stepMs),
  );
}

/** Hands the chain module the films list it works on, and starts the chains that run already. */
export function seed(list: FilmView[]): void {
  films = list;
  for (const film of films) {
    const chain = film.chain;
    if (chain && chain.state.state === "running") enter(film, chain, chain.state.step);
  }
}

/** Registers a listener for {dir, chain} values; returns the function that removes it. */
export function onMockChain(handler: ChainListener): () => void {
  listeners.add(handler);
  return () => {
    listeners.delete(handler);
  };
}

type Answer = { answer: "speakers_checked" } | { answer: "confirm"; step: ChainStep; usd: number } | { answer: "stop" } | null;

/** Answers `chain_run`; any other command is not this module's. */
export async function chainMock(name: string, args: Record<string, unknown>): Promise<unknown> {
  if (name !== "chain_run") return notMine;
  const film = films.find((f) => f.dir === args.dir);
  if (!film) throw "No such film.";
  const answer = (args.answer ?? null) as Answer;
  if (answer?.answer === "stop") {
    stopTimer(film.dir);
    film.chain = null;
    send(film);
    return null;
  }
  let chain = film.chain;
  const fresh = chain === null;
  if (!chain) {
    const hasEnglish = film.files.some((file) => file.name.endsWith(".en.srt"));
    chain = {
      state: { state: "running", step: hasEnglish ? "translate" : "transcribe" },
      speakers_checked: false,
      confirmed_usd: {},
      updated_at: Date.now() / 1000,
    };
    film.chain = chain;
  }
  if (answer?.answer === "speakers_checked") chain.speakers_checked = true;
  if (answer?.answer === "confirm") chain.confirmed_usd[answer.step] = answer.usd;
  const state = chain.state;
  if (fresh && state.state === "running") {
    enter(film, chain, state.step);
  } else if (state.state === "running" || state.state === "done") {
    // A running chain is left alone and a done one stays done; the applied answer is still sent.
    send(film);
  } else {
    enter(film, chain, "step" in state ? state.step : "translate");
  }
  return null;
}
