// The preview back end's main module: the shared sample state, the routing of every command to
// the module that answers it, and the answers of its own (films, helpers, settings, keys, the
// add-on, prices, jobs and transcription).

import type {
  Chain,
  FilmView,
  Job,
  KeyId,
  KeyStatuses,
  PriceRow,
  Settings,
  ToolStatus,
  Transcript,
} from "../lib/types";
import { keyIds } from "../lib/types";
import { chainMock, notMine, seed } from "./chain";
import {
  combineRecordOf,
  combineSettingsOf,
  cueCount,
  deepCopy,
  flaggedCues,
  generateTranscript,
  libraryDir,
  madeFile,
  now,
  sampleFacts,
  sampleFilm,
  stemOf,
} from "./sample";
import { discardSim, hasSim, holdSim, log, newJob, pauseSim, resumeSim, settleSampleJob, startSim, type SimPlan } from "./sim";
import { hasSwitch, jobTick, switchList, switchValue } from "./switches";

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

// ---- Transcription ------------------------------------------------------------------------

const engineKeys: Record<string, { key: KeyId | null; label: string; price: string | null; name: string }> = {
  scribe: { key: "elevenlabs", label: "Scribe v2 · cloud", price: "scribe_v2", name: "Scribe v2" },
  assemblyai: { key: "assemblyai", label: "AssemblyAI · cloud", price: "assemblyai", name: "AssemblyAI" },
  gemini: { key: "gemini", label: "Gemini 3.5 Transcribe · cloud", price: "gemini_transcribe", name: "Gemini 3.5 Transcribe" },
  whisperx: { key: null, label: "WhisperX · this computer", price: null, name: "WhisperX" },
};

const listedPrices: Record<string, { usd: number; listed_on: string }> = {
  scribe_v2: { usd: 0.2, listed_on: "2026-11-20" },
  assemblyai: { usd: 0.23, listed_on: "2026-11-21" },
  gemini_transcribe: { usd: 0.32, listed_on: "2026-11-21" },
};

function engineOf(name: unknown) {
  return engineKeys[typeof name === "string" && name in engineKeys ? name : "scribe"];
}

/** Prices a quantity at an engine key: the user's own rate first, then the listed one. */
export function estimate(engine: string, unit: string, quantity: number, listed: { usd: number; listed_on: string }) {
  const own = shared.settings.rates[engine];
  const rate = own !== undefined ? { engine, unit, usd: own, listed_on: null } : { engine, unit, usd: listed.usd, listed_on: listed.listed_on };
  const usd = quantity * rate.usd;
  return { usd, quantity, rate, under_dont_ask: shared.settings.dont_ask_under_usd > usd };
}

function transcribePlan(film: FilmView, engineName: string): SimPlan {
  const failOnRun = switchValue("job") === "fail-on-run";
  const notes = ["Extracting the sound", `Sending 258 MB of sound to ${engineName} and waiting for the transcript`, "Building cues"];
  return {
    tickMs: jobTick(250),
    step: 0.1,
    note: (part) => notes[Math.min(part, 3) - 1],
    emit: emitJob,
    failAfterPart: (part) =>
      failOnRun && part === 2 ? "ElevenLabs refused the run (Insufficient credits). Check your plan's credit, then resume." : null,
    onDone: (job) => {
      const path = `${film.dir}/${film.stem}.en.srt`;
      const transcript = generateTranscript(film.facts?.duration_s);
      shared.transcripts.set(path, transcript);
      const source = film.source ?? `${film.stem}.mkv`;
      putFile(film, madeFile(`${film.stem}.en.srt`, "transcribe", 98_204, [source]));
      putFile(film, madeFile(`${film.stem}.en.speakers.json`, "transcribe", 412, [source]));
      job.output = path;
      job.problems = flaggedCues(transcript);
    },
  };
}

function startTranscribe(req: Args): Job {
  const film = findFilm(req.dir) ?? fail("No such film.");
  if (!film.source) fail("This film has no video or audio file.");
  const engine = engineOf(req.engine);
  if (engine.key && !shared.keys[engine.key]) fail("Add your key first.");
  const id = `transcribe-${stemOf(film.title).slice(0, 12).padEnd(12, "0")}`;
  const earlier = shared.jobs.get(id);
  const job =
    earlier && earlier.state !== "done"
      ? earlier
      : newJob(id, "transcribe", film.dir, 3, { inputs: [`${film.dir}/${film.source}`], settings: { engine: req.engine ?? "scribe", language: req.language ?? null } });
  return deepCopy(startSim(job, transcribePlan(film, engine.name)));
}

function seedTranscribeJob(): void {
  const state = switchValue("job");
  const film = shared.films[0];
  if (!film || state === null || state === "fail-on-run") return;
  const id = "transcribe-samplefilma0";
  const plan = transcribePlan(film, "Scribe v2");
  const job = newJob(id, "transcribe", film.dir, 3, { inputs: [`${film.dir}/${film.source}`], settings: { engine: "scribe", language: "en" } });
  if (state === "running") {
    shared.jobs.set(id, job);
    holdSim(job, plan);
    setTimeout(() => startSim(job, plan), 300);
    return;
  }
  job.parts_done = 1;
  log(job, "Started");
  log(job, "Part 1 of 3 finished");
  settleSampleJob(job, state, "ElevenLabs did not accept the key (Invalid API key). Save a new key, then resume.", 0.35);
  shared.jobs.set(id, job);
  holdSim(job, plan);
}

seedTranscribeJob();

// ---- The main module's own commands ---------------------------------------------------------

const prices: PriceRow[] = [
  { engine: "scribe_v2", label: "Scribe v2", unit: "audio_hour", usd: 0.2, listed_on: "2026-11-20", source: "https://elevenlabs.io/pricing/api" },
  { engine: "assemblyai", label: "AssemblyAI", unit: "audio_hour", usd: 0.23, listed_on: "2026-11-21", source: "https://www.assemblyai.com/pricing" },
  { engine: "kiritts", label: "Kiri TTS", unit: "million_chars", usd: 99.86, listed_on: "2026-11-21", source: "https://kiritts.com/pricing" },
];

function toolStatuses(): ToolStatus[] {
  return [
    { name: "ffmpeg", path: "/usr/bin/ffmpeg", version: "ffmpeg version 8.1.1" },
    { name: "ffprobe", path: "/usr/bin/ffprobe", version: "ffprobe version 8.1.1" },
    { name: "yt-dlp", path: shared.ytdlpFound ? "/usr/bin/yt-dlp" : null, version: shared.ytdlpFound ? "2026.10.26" : null },
  ];
}

function createFilm(path: unknown): FilmView {
  if (typeof path !== "string" || path === "") fail(`${String(path)} is not a file.`);
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  const dot = name.lastIndexOf(".");
  const title = (dot > 0 ? name.slice(0, dot) : name) || "Film";
  const ext = dot > 0 ? name.slice(dot + 1).toLowerCase() : "mkv";
  let folderTitle = title;
  for (let n = 2; shared.films.some((film) => film.dir === `${shared.settings.library_dir}/${folderTitle}`); n += 1) {
    folderTitle = `${title} ${n}`;
  }
  const film = sampleFilm(title, ext, Date.now() / 1000);
  film.dir = `${shared.settings.library_dir}/${folderTitle}`;
  if (ext !== "srt") film.facts = sampleFacts();
  shared.films.unshift(film);
  return deepCopy(film);
}

function searchLibrary(query: unknown) {
  const words = String(query ?? "").toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return [];
  const sampleLines = ["Where were you last night?", "I told you, I was at the market.", "We leave before the sun comes up."];
  const hits = [];
  for (const film of shared.films) {
    if (words.every((word) => film.title.toLowerCase().includes(word))) {
      hits.push({ dir: film.dir, title: film.title, file: null, n: null, start_ms: null, text: film.title });
    }
    sampleLines.forEach((text, index) => {
      if (words.every((word) => text.toLowerCase().includes(word))) {
        hits.push({ dir: film.dir, title: film.title, file: `${film.stem}.en.srt`, n: index + 1, start_ms: index * 4300, text });
      }
    });
  }
  return hits;
}

function transcribeQuote(args: Args) {
  const film = findFilm(args.dir) ?? fail("No such film.");
  if (!film.source) fail("This film has no video or audio file.");
  const duration = film.facts?.duration_s ?? 0;
  const engine = engineOf(args.engine);
  return {
    file: `${film.dir}/${film.source}`,
    duration_s: duration,
    upload_bytes: Math.floor(duration * 32_000),
    engine: engine.label,
    estimate: engine.price ? estimate(engine.price, "audio_hour", duration / 3600, listedPrices[engine.price]) : null,
  };
}

function listJobs(): Job[] {
  return [...shared.jobs.values()].map((job) => deepCopy(job)).sort((a, b) => b.updated_at - a.updated_at);
}

const table: Record<string, (args: Args) => unknown | Promise<unknown>> = {
  list_films: () => deepCopy(shared.films),
  create_film: (args) => createFilm(args.path),
  search_library: (args) => searchLibrary(args.query),
  accept_inputs: (args) => {
    const film = findFilm(args.dir);
    const file = film?.files.find((f) => f.name === args.name);
    if (file) file.stale_inputs = [];
    return null;
  },
  tool_statuses: () => toolStatuses(),
  install_tool: async (args) => {
    await wait(1200);
    if (args.name === "yt-dlp") shared.ytdlpFound = true;
    return toolStatuses().find((tool) => tool.name === args.name) ?? fail(`\`${String(args.name)}\` is not a helper this app installs.`);
  },
  update_tool: async (args) => {
    await wait(1200);
    if (args.name === "yt-dlp") shared.ytdlpFound = true;
    return toolStatuses().find((tool) => tool.name === args.name) ?? fail(`\`${String(args.name)}\` is not a helper this app installs.`);
  },
  get_settings: () => deepCopy(shared.settings),
  set_settings: (args) => {
    shared.settings = deepCopy(args.settings as Settings);
    return null;
  },
  key_statuses: () => ({ ...shared.keys }),
  set_key: (args) => {
    if (String(args.key ?? "").trim() === "") fail("The key is empty.");
    shared.keys[args.id as KeyId] = true;
    return null;
  },
  delete_key: (args) => {
    shared.keys[args.id as KeyId] = false;
    return null;
  },
  check_key: (args) => (args.id === "elevenlabs" ? "valid" : "unknown"),
  price_table: () => deepCopy(prices),
  addon_status: () => ({ dir: "/home/demo/.morvell/offline-addon", installed: shared.addonInstalled }),
  addon_install: async () => {
    await wait(1500);
    shared.addonInstalled = true;
    return { dir: "/home/demo/.morvell/offline-addon", installed: true };
  },
  addon_update: async () => {
    await wait(1500);
    shared.addonInstalled = true;
    return { dir: "/home/demo/.morvell/offline-addon", installed: true };
  },
  debug_log: () => null,
  list_jobs: () => listJobs(),
  pause_job: (args) => {
    pauseSim(String(args.id));
    return null;
  },
  resume_job: (args) => {
    const job = resumeSim(String(args.id));
    return job ? deepCopy(job) : null;
  },
  discard_job: (args) => {
    const id = String(args.id);
    if (hasSim(id)) discardSim(id);
    shared.jobs.delete(id);
    return null;
  },
  transcribe_quote: (args) => transcribeQuote(args),
  start_transcribe: (args) => startTranscribe((args.req ?? {}) as Args),
  open_transcript: (args) => {
    const transcript = shared.transcripts.get(String(args.path));
    return transcript ? deepCopy(transcript) : fail("No such file.");
  },
  save_transcript: (args) => {
    shared.transcripts.set(String(args.path), deepCopy(args.transcript as Transcript));
    return null;
  },
};

// `hold=get_settings,…`: those commands answer only once the page calls
// `window.__previewRelease(name)`, so that a screen can be looked at, and acted on, while it loads.
const holds = new Map(
  switchList("hold").map((name) => {
    let release = () => undefined as void;
    const gate = new Promise<void>((go) => (release = go));
    return [name, { gate, release }] as const;
  }),
);
if (holds.size > 0 && typeof window !== "undefined") {
  (window as unknown as { __previewRelease: (name: string) => void }).__previewRelease = (name) => holds.get(name)?.release();
}

// The window's close, played from outside: the page's listeners are asked as the shell asks them,
// and the answer the page emits settles the request of its token.
const closeListeners = new Set<(request: { token: number }) => void>();
const closeAnswers = new Map<number, (answer: unknown) => void>();
let closeToken = 0;

/** Registers a listener for the window's close requests; returns the function that removes it. */
export function onMockCloseRequest(handler: (request: { token: number }) => void): () => void {
  closeListeners.add(handler);
  return () => {
    closeListeners.delete(handler);
  };
}

function requestClose(): Promise<unknown> {
  const token = ++closeToken;
  if (closeListeners.size === 0) return Promise.resolve(null);
  const answered = new Promise((settle) => closeAnswers.set(token, settle));
  for (const listener of [...closeListeners]) listener({ token });
  return answered;
}

table["plugin:event|emit"] = (args) => {
  const payload = (args.payload ?? {}) as { token?: unknown };
  if (args.event === "window://close-answered" && typeof payload.token === "number") {
    closeAnswers.get(payload.token)?.(deepCopy(payload));
    closeAnswers.delete(payload.token);
  }
  return null;
};

// What a look at the preview from outside may want: every command asked for, with its arguments
// as sent, the commands told to fail (by name, with the error text) until told otherwise, and the
// window's close request, which gives the page's answer (null when nothing listens).
const outside = { calls: [] as { name: string; args: Args }[], failing: {} as Record<string, string>, requestClose };
if (typeof window !== "undefined") (window as unknown as { __preview: typeof outside }).__preview = outside;

/** The number of cues of the sample transcript, for the modules that build on it. */
export const sampleCueCount = cueCount;

/** Answers a command as the back end would, or fails with an error text. */
export async function mockInvoke(name: string, args: Args = {}): Promise<unknown> {
  outside.calls.push({ name, args: deepCopy(args) });
  const held = holds.get(name);
  if (held) await held.gate;
  const failing = outside.failing[name];
  if (failing !== undefined) fail(failing);
  const id = typeof args.id === "string" ? args.id : "";
  if (name.startsWith("download_") || id.startsWith("download-")) return (await import("./download")).mockDownload(name, args);
  if (name.includes("voice") || name.startsWith("voxcpm_") || id.startsWith("voice-")) return (await import("./voice")).voiceMock(name, args);
  if (name.includes("translate") || id.startsWith("translate-")) return (await import("./translate")).translateMock(name, args);
  if (name.includes("split")) return (await import("./split")).splitMock(name, args);
  if (name.startsWith("poster_")) return (await import("./poster")).posterMock(name, args);
  if (name.includes("publish") || name.startsWith("orvanta_")) return (await import("./publish")).publishMock(name, args);
  const chained = await chainMock(name, args);
  if (chained !== notMine) return chained;
  const combined = await (await import("./combine")).combineMock(name, args);
  if (combined !== notMine) return combined;
  const answer = table[name];
  if (!answer) fail(`No mock for ${name}`);
  return answer(args);
}
