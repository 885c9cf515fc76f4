// The preview back end's main module: the routing of every command to the module that answers
// it, and the answers of its own (films, helpers, settings, keys, the
// add-on, prices, jobs and transcription).

import type { FilmView, Job, KeyId, PriceRow, Settings, ToolStatus, Transcript } from "../lib/types";
import { chainMock } from "./chain";
import { cueCount, deepCopy, flaggedCues, generateTranscript, homeDir, madeFile, noMediaReason, sampleFacts, sampleFilm, stemOf } from "./sample";
import { discardSim, hasSim, holdSim, log, newJob, pauseSim, resumeSim, settleSampleJob, startSim, startSimSoon, type SimPlan } from "./sim";
import { jobTick, switchList, switchValue } from "./switches";
import { emitJob, estimate, fail, fileRewritten, findFilm, notMine, putFile, shared, wait, type Args } from "./state";

export { emitJob, estimate, fail, findFilm, notMine, onMockJob, putFile, shared, wait, type Args } from "./state";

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
  if (!film.source) fail(`This film has no video or audio file. ${noMediaReason(film)}`);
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
    startSimSoon(job, plan, 300);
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
  if (film.source) film.facts = sampleFacts();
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
  if (!film.source) fail(`This film has no video or audio file. ${noMediaReason(film)}`);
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
  // No other copy of the program runs beside the preview.
  return [...shared.jobs.values()].map((job) => ({ ...deepCopy(job), in_another_window: false, on_another_computer: "" })).sort((a, b) => b.updated_at - a.updated_at);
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
  addon_status: () => ({ dir: `${homeDir}/.morvell/offline-addon`, installed: shared.addonInstalled }),
  addon_install: async () => {
    await wait(1500);
    shared.addonInstalled = true;
    return { dir: `${homeDir}/.morvell/offline-addon`, installed: true };
  },
  addon_update: async () => {
    await wait(1500);
    shared.addonInstalled = true;
    return { dir: `${homeDir}/.morvell/offline-addon`, installed: true };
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
    fileRewritten(String(args.path));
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
// as sent, the commands told to fail (by name, with the error text) until told otherwise, the
// folders whose files cannot be written for now (a drive gone, a permission changed: every save
// into one fails with the error text given), and the window's close request, which gives the
// page's answer (null when nothing listens).
const outside = {
  calls: [] as { name: string; args: Args }[],
  failing: {} as Record<string, string>,
  unwritable: {} as Record<string, string>,
  requestClose,
};

// The commands that write a film's files, with the file or folder each writes.
const writesTo: Record<string, (args: Args) => unknown> = {
  save_transcript: (args) => args.path,
  translate_save: (args) => args.path,
  translate_save_glossary: (args) => args.dir,
  voice_save: (args) => args.dir,
};

function failIfUnwritable(name: string, args: Args): void {
  const target = writesTo[name]?.(args);
  if (typeof target !== "string") return;
  for (const [folder, error] of Object.entries(outside.unwritable)) if (target === folder || target.startsWith(`${folder}/`)) fail(error);
}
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
  failIfUnwritable(name, args);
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
