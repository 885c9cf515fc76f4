// What the browser tests share: a static server for a built page on 127.0.0.1, Debian's
// Chromium started headless through playwright-core, and a fake of the shell's bridge.

import { createReadStream, existsSync, mkdirSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, resolve } from "node:path";
import { chromium, type Browser, type Disposable, type Page } from "playwright-core";

const types: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".json": "application/json",
  ".svg": "image/svg+xml",
};

export interface StaticServer {
  url: string;
  /** Every path asked for, in order. */
  requests: string[];
  close(): Promise<void>;
}

/** Serves a folder's files on 127.0.0.1 at a free port. */
export async function serveFolder(folder: string): Promise<StaticServer> {
  const root = resolve(folder);
  const requests: string[] = [];
  const server: Server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://127.0.0.1").pathname);
    requests.push(path);
    const file = normalize(join(root, path.endsWith("/") ? `${path}index.html` : path));
    if (!file.startsWith(root) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end("Not found");
      return;
    }
    response.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
    createReadStream(file).pipe(response);
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((done) => server.close(() => done())),
  };
}

export const chromiumPath = process.env.MORV_CHROMIUM ?? "/usr/bin/chromium";

/**
 * Starts Chromium headless. Playwright gives it a new, empty profile folder of its own; the
 * flags keep it from reaching out to the network, which is closed here.
 */
export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

export interface FakeBridgeConfig {
  answers?: Record<string, unknown>;
  failures?: Record<string, string>;
  /** Milliseconds before a command answers. */
  delays?: Record<string, number>;
  /** Milliseconds before `create_film` answers, per path. */
  createDelays?: Record<string, number>;
  /**
   * Answers held back until the test lets them go with `release`: a command's name, or
   * "create_film <path>" for the add of one file.
   */
  holds?: string[];
}

/**
 * Runs in the page before anything else, as the shell's own injection does: `invoke`, `listen`
 * and `assetUrl` as the page expects them, with the calls recorded in `window.__fake`.
 */
function fakeBridge(config: FakeBridgeConfig): void {
  type Handler = (event: { event: string; payload: unknown }) => void;
  const listeners = new Map<string, Set<Handler>>();
  const held = new Map<string, { open: boolean; waiting: (() => void)[] }>();
  for (const key of config.holds ?? []) held.set(key, { open: false, waiting: [] });
  const gate = async (key: string) => {
    const hold = held.get(key);
    if (hold && !hold.open) await new Promise<void>((go) => hold.waiting.push(go));
  };
  const fake = {
    calls: [] as { name: string; args: unknown; at: number }[],
    jobs: [] as unknown[],
    films: [] as unknown[],
    emit(event: string, payload: unknown) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload });
    },
    listening: (event: string) => listeners.get(event)?.size ?? 0,
    /** Lets a held answer go, and every later one of the same key. */
    release(key: string) {
      const hold = held.get(key);
      if (!hold) return;
      hold.open = true;
      for (const go of hold.waiting.splice(0)) go();
    },
    /** How many calls wait on a hold now. */
    waiting: (key: string) => held.get(key)?.waiting.length ?? 0,
  };
  const answers: Record<string, unknown> = {
    list_films: [],
    key_statuses: {},
    get_settings: { orvanta_email: "", telmaro_email: "" },
    "plugin:app|version": "0.2.0",
    "plugin:updater|check": null,
    ...(config.answers ?? {}),
  };
  const wait = (ms: number) => new Promise((done) => setTimeout(done, ms));
  const makeFilm = (path: string) => {
    const name = path.slice(path.lastIndexOf("/") + 1);
    const title = name.replace(/\.[^.]*$/, "");
    return {
      dir: `/lib/${title}`,
      version: 1,
      title,
      stem: title.toLowerCase(),
      source: name,
      facts: { duration_s: 61, size_bytes: 1000 },
      created_at: 1,
      files: [],
      chain: null,
      dub_in_another_window: false,
      dub_on_another_computer: "",
    };
  };
  (window as unknown as { __fake: typeof fake }).__fake = fake;
  (window as unknown as { __MORVELL__: unknown }).__MORVELL__ = {
    async invoke(name: string, args: Record<string, unknown>) {
      fake.calls.push({ name, args, at: performance.now() });
      await wait(config.delays?.[name] ?? 0);
      if (name === "create_film") {
        const path = String(args.path);
        await gate(`create_film ${path}`);
        await wait(config.createDelays?.[path] ?? 0);
        if (path.includes("broken")) throw `${path} is not a file.`;
        const film = makeFilm(path);
        fake.films.unshift(film);
        return film;
      }
      // The answer is made when asked, as the back end reads what is there then; a hold only
      // keeps it from arriving.
      const answer = (): unknown => {
        if (config.failures && name in config.failures) throw config.failures[name];
        if (name === "list_jobs") return JSON.parse(JSON.stringify(fake.jobs));
        if (name === "list_films" && fake.films.length > 0) return JSON.parse(JSON.stringify(fake.films));
        if (name in answers) return answers[name];
        throw `Command ${name} not found`;
      };
      let outcome: { value: unknown } | { error: unknown };
      try {
        outcome = { value: answer() };
      } catch (error) {
        outcome = { error };
      }
      await gate(name);
      if ("error" in outcome) throw outcome.error;
      return outcome.value;
    },
    async listen(event: string, handler: Handler) {
      fake.calls.push({ name: "plugin:event|listen", args: { event }, at: performance.now() });
      const set = listeners.get(event) ?? new Set<Handler>();
      listeners.set(event, set);
      set.add(handler);
      return () => {
        fake.calls.push({ name: "plugin:event|unlisten", args: { event }, at: performance.now() });
        set.delete(handler);
      };
    },
    assetUrl: (path: string) => `http://127.0.0.1:1/token/${encodeURIComponent(path)}`,
  };
}

/** Gives the page the fake bridge before its scripts run, until the answer is disposed of. */
export function useFakeBridge(page: Page, config: FakeBridgeConfig = {}): Promise<Disposable> {
  return page.addInitScript(fakeBridge, config);
}

/** Lets an answer held by the fake bridge's `holds` go (see `FakeBridgeConfig`). */
export function release(page: Page, key: string): Promise<void> {
  return page.evaluate((name) => (window as unknown as { __fake: { release: (k: string) => void } }).__fake.release(name), key);
}

/** How many calls wait on one of the fake bridge's holds now. */
export function waitingOn(page: Page, key: string): Promise<number> {
  return page.evaluate((name) => (window as unknown as { __fake: { waiting: (k: string) => number } }).__fake.waiting(name), key);
}

/** The command names the page has called through the fake bridge, in order. */
export function calledNames(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __fake: { calls: { name: string }[] } }).__fake.calls.map((call) => call.name));
}

/** Sets what the fake bridge's `list_jobs` and `list_films` answer from now on, as the back end would find them. */
export function setListed(page: Page, listed: { jobs?: unknown[]; films?: unknown[] }): Promise<void> {
  return page.evaluate((value) => {
    const fake = (window as unknown as { __fake: { jobs: unknown[]; films: unknown[] } }).__fake;
    if (value.jobs) fake.jobs = value.jobs;
    if (value.films) fake.films = value.films;
  }, listed);
}

export function emit(page: Page, event: string, payload: unknown): Promise<void> {
  return page.evaluate(([name, value]) => (window as unknown as { __fake: { emit: (e: string, p: unknown) => void } }).__fake.emit(name as string, value), [event, payload] as const);
}

export const webRoot = resolve(__dirname, "../..");
export const distDir = join(webRoot, "dist");

/**
 * Where the browser tests keep what a person may want to look at afterwards (screenshots of the
 * screens): `MORV_ARTIFACTS` when set, else the build folder, which git ignores.
 */
export const artifactsDir = process.env.MORV_ARTIFACTS ?? join(webRoot, "..", "build", "artifacts", "web");

/** Saves a screenshot of the page as a test artefact. */
export async function keepScreenshot(page: Page, name: string): Promise<void> {
  mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: join(artifactsDir, `${name}.png`) });
}

/** The calls made through the fake bridge, with their arguments, in order. */
export function calls(page: Page): Promise<{ name: string; args: Record<string, unknown> }[]> {
  return page.evaluate(() =>
    (window as unknown as { __fake: { calls: { name: string; args: Record<string, unknown> }[] } }).__fake.calls.map(({ name, args }) => ({ name, args })),
  );
}

/**
 * Answers one command from a function run in the page, ahead of the fake bridge's table. The
 * page keeps the bridge object it found at load, so changing its `invoke` reaches every call.
 */
export async function answerInPage(page: Page, name: string, answer: (args: Record<string, unknown>) => unknown): Promise<void> {
  await page.evaluate(
    ([command, source]) => {
      const bridge = (window as unknown as { __MORVELL__: { invoke: (n: string, a: Record<string, unknown>) => Promise<unknown> } }).__MORVELL__;
      const fake = (window as unknown as { __fake: { calls: { name: string; args: unknown; at: number }[] } }).__fake;
      const earlier = bridge.invoke.bind(bridge);
      const own = new Function(`return (${source});`)() as (args: Record<string, unknown>) => unknown;
      bridge.invoke = async (n, a) => {
        if (n !== command) return earlier(n, a);
        fake.calls.push({ name: n, args: a, at: performance.now() });
        return own(a);
      };
    },
    [name, answer.toString()] as const,
  );
}

/**
 * Stops the page's clock a moment ahead of its present time (timers due by then still run). A
 * busy machine can take longer than the moment between reading the time and stopping it; the
 * moment is then taken longer.
 */
export async function stopClock(page: Page): Promise<void> {
  for (const ahead of [500, 5000, 30_000]) {
    try {
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + ahead);
      return;
    } catch (error) {
      if (!String(error).includes("to the past")) throw error;
    }
  }
  throw new Error("The page's clock could not be stopped.");
}
