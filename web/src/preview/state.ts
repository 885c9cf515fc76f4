// The preview back end's shared sample state (settings, keys, films, transcripts, jobs) and the
// small helpers every preview module answers with. The module of each step imports it from here,
// and the main module routes the commands to them.

import type { Chain, FilmView, Job, KeyStatuses, Settings, Transcript } from "../lib/types";
import { keyIds } from "../lib/types";
import { notMine, seed } from "./chain";
import { combineRecordOf, combineSettingsOf, deepCopy, generateTranscript, libraryDir, madeFile, now, sampleFilm } from "./sample";
import { hasSwitch, switchList, switchValue } from "./switches";

export type Args = Record<string, unknown>;

export { notMine };

/** Fails a command with the error text, as the back end's commands fail. */
export function fail(text: string): never {
  throw text;
}

export const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- Shared sample state ------------------------------------------------------------------

const filmsImplied = ["films", "transcribed", "job", "translated", "proposals", "stale", "trjob", "combine", "chain", "outdated"];

function initialSettings(): Settings {
  return {
    library_dir: libraryDir,
    dont_ask_under_usd: 0,
    translate_engine: "gemini",
    gemini_model: "gemini-3.8-flash",
    claude_model: "sonnet",
    azure_region: "southeastasia",
    voice_engine: "azure",
    rates: {},
    orvanta_url: "https://orvantamax.com",
    telmaro_url: "https://telmarodrama.com",
    orvanta_email: hasSwitch("orvanta") ? "editor@orvantamax.com" : "",
    telmaro_email: hasSwitch("telmaro") ? "editor@telmarodrama.com" : "",
  };
}

function initialKeys(): KeyStatuses {
  const keys = Object.fromEntries(keyIds.map((id) => [id, false])) as KeyStatuses;
  if (hasSwitch("keys")) keys.elevenlabs = keys.azure_speech = true;
  if (hasSwitch("kirikey")) keys.kiri = true;
  if (hasSwitch("openai")) keys.openai = true;
  if (hasSwitch("orvanta")) keys.orvanta_max = true;
  if (hasSwitch("telmaro")) keys.telmaro_drama = true;
  if (hasSwitch("gkey")) keys.gemini = true;
  return keys;
}

function chainFromSwitch(): Chain | null {
  const value = switchValue("chain");
  if (value === null) return null;
  const at = 1_760_000_100;
  const base = { speakers_checked: value !== "speakers", confirmed_usd: {}, updated_at: at };
  switch (value) {
    case "speakers":
      return { ...base, state: { state: "check_speakers" } };
    case "cost":
      return {
        ...base,
        state: {
          state: "confirm_cost",
          step: "translate",
          cost: { usd: 0.37, sends: "1,842 cues of 82,000 characters to Gemini 3.8 Flash", basis: "Gemini 3.8 Flash at $4.50 per million characters, listed 2026-11-20" },
        },
      };
    case "paused":
      return { ...base, state: { state: "paused", step: "voice" } };
    case "failed":
      return { ...base, state: { state: "failed", step: "voice", error: "Azure did not accept the key for the region southeastasia. Save a new key, then resume." } };
    case "done":
      return { ...base, state: { state: "done" } };
    default:
      // Running means its step was agreed to already.
      return { ...base, confirmed_usd: { translate: 0.37 }, state: { state: "running", step: "translate" } };
  }
}

function initialFilms(): FilmView[] {
  if (!filmsImplied.some(hasSwitch) && !(hasSwitch("voice") && switchValue("voice") !== "none")) return [];
  const first = sampleFilm("Sample Film A", "mkv", 1_760_000_200);
  const second = sampleFilm("Sample Film B", "mp4", 1_760_000_000);
  const stem = first.stem;
  const outdated = new Set(switchList("outdated"));
  const voice = switchValue("voice");
  const combine = switchValue("combine");
  const translated = hasSwitch("translated") || hasSwitch("proposals") || hasSwitch("stale");
  const voiced = voice === "done" || combine !== null;
  const hasKhmer = translated || voiced || (voice !== null && voice !== "none") || hasSwitch("trjob") || combine !== null;
  const transcribed = hasSwitch("transcribed") || hasKhmer || (hasSwitch("chain") && switchValue("chain") !== "running");
  if (transcribed) {
    first.files.push(madeFile(`${stem}.en.speakers.json`, "transcribe", 412, [`${stem}.mkv`]));
    first.files.push(madeFile(`${stem}.en.srt`, "transcribe", 98_204, [`${stem}.mkv`]));
  }
  if (hasKhmer && !(hasSwitch("trjob") && !translated && voice === null && combine === null)) {
    first.files.push(madeFile(`${stem}.km.srt`, "translate", 171_380, [`${stem}.en.srt`], outdated.has("translate")));
  }
  if (voiced) first.files.push(madeFile(`${stem}.km.wav`, "voice", 772_608_044, [`${stem}.km.srt`], outdated.has("voice")));
  const voiceShort = switchValue("length") === "off";
  if (combine === "exported" || combine === "stale") {
    const record = combineRecordOf(combineSettingsOf(first, null), voiceShort);
    const stale = combine === "stale" || outdated.has("combine");
    first.files.push(madeFile(`${stem}.km.mp4`, "combine", 4_950_000_000, [`${stem}.mkv`, `${stem}.km.wav`], stale, record, now() - 3 * 3600));
  }
  if (combine === "sample") {
    const record = combineRecordOf(combineSettingsOf(first, 600), voiceShort);
    first.files.push(madeFile(`${stem}.km.sample.mp4`, "combine", 74_000_000, [`${stem}.mkv`, `${stem}.km.wav`], false, record, now() - 600));
  }
  first.files.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  first.chain = chainFromSwitch();
  // `twin`: the second film has been taken as far as the first, with files of its own name.
  if (hasSwitch("twin")) {
    const named = (name: string) => name.replace(first.stem, second.stem).replace(/\.mkv$/, ".mp4");
    second.files = first.files.map((file) => ({
      ...file,
      name: named(file.name),
      record: file.record && { ...file.record, inputs: Object.fromEntries(Object.entries(file.record.inputs).map(([input, hash]) => [named(input), hash])) },
      stale_inputs: file.stale_inputs.map(named),
    }));
  }
  return [first, second];
}

/** The sample state every preview module shares; nothing of it outlives the page. */
export const shared = {
  settings: initialSettings(),
  keys: initialKeys(),
  films: initialFilms(),
  transcripts: new Map<string, Transcript>(),
  jobs: new Map<string, Job>(),
  listeners: new Set<(job: Job) => void>(),
  addonInstalled: hasSwitch("addon"),
  ytdlpFound: false,
};

seed(shared.films);

for (const film of shared.films) {
  if (film.files.some((file) => file.name === `${film.stem}.en.srt`)) {
    shared.transcripts.set(`${film.dir}/${film.stem}.en.srt`, generateTranscript(film.facts?.duration_s));
  }
}

/**
 * The texts written into each Khmer cue file, by its path, then by cue number: Translate and Voice
 * both write them, and each reads what the other wrote.
 */
export const khmerTexts = new Map<string, Map<number, string>>();

/** The texts written into the Khmer cue file at `path`. */
export function khmerTextsAt(path: string): Map<number, string> {
  const texts = khmerTexts.get(path) ?? new Map<number, string>();
  khmerTexts.set(path, texts);
  return texts;
}

/** Registers a listener for job records; returns the function that removes it. */
export function onMockJob(handler: (job: Job) => void): () => void {
  shared.listeners.add(handler);
  return () => {
    shared.listeners.delete(handler);
  };
}

/** Keeps a job in the main job map and sends a copy of it to every job listener. */
export function emitJob(job: Job): void {
  shared.jobs.set(job.id, job);
  for (const listener of [...shared.listeners]) listener(deepCopy(job));
}

export function findFilm(dir: unknown): FilmView | null {
  return shared.films.find((film) => film.dir === dir) ?? null;
}

/** Puts a file into a film's list (replacing one of that name), keeping the names in order. */
export function putFile(film: FilmView, file: FilmView["files"][number]): void {
  film.files = film.files.filter((f) => f.name !== file.name);
  film.files.push(file);
  film.files.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

/**
 * A film's file at `path` was written anew: every file of that film made from it now has it among
 * its changed inputs, as the back end's film list reports once the file's hash differs.
 */
export function fileRewritten(path: string): void {
  const slash = path.lastIndexOf("/");
  const film = findFilm(path.slice(0, slash));
  const name = path.slice(slash + 1);
  for (const file of film?.files ?? []) {
    if (file.record && name in file.record.inputs && !file.stale_inputs.includes(name)) file.stale_inputs = [...file.stale_inputs, name].sort();
  }
}

/** Prices a quantity at an engine key: the user's own rate first, then the listed one. */
export function estimate(engine: string, unit: string, quantity: number, listed: { usd: number; listed_on: string }) {
  const own = shared.settings.rates[engine];
  const rate = own !== undefined ? { engine, unit, usd: own, listed_on: null } : { engine, unit, usd: listed.usd, listed_on: listed.listed_on };
  const usd = quantity * rate.usd;
  return { usd, quantity, rate, under_dont_ask: shared.settings.dont_ask_under_usd > usd };
}
