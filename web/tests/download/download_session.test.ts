import { afterEach, describe, expect, it, vi } from "vitest";
import type { DownloadApi, Info } from "../../src/download/download_api";
import { createSession, type SessionDeps } from "../../src/download/download_session";
import type { Job } from "../../src/lib/types";
import { job } from "../support/records";
import { info } from "./info";

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

function setup(overrides: Partial<DownloadApi> = {}, pending: string | null = null) {
  const events: string[] = [];
  const api: DownloadApi = {
    tool: vi.fn(async () => ({ name: "yt-dlp", path: "/usr/bin/yt-dlp", version: "2023.03.04" })),
    installTool: vi.fn(async () => ({ name: "yt-dlp", path: "/home/me/.local/bin/yt-dlp", version: "2026.12.01" })),
    info: vi.fn(async () => info()),
    start: vi.fn(async () => []),
    clear: vi.fn(async () => null),
    ...overrides,
  };
  const deps: SessionDeps = {
    api,
    libraryDir: async () => "/home/me/Movies/Morvell",
    takeLink: () => {
      const link = pending;
      pending = null;
      return link;
    },
    refreshFilms: async () => {
      await Promise.resolve();
      events.push("refreshed");
    },
    selectFilm: (dir) => events.push(`select ${dir}`),
    announce: (text) => events.push(`announce ${text}`),
    setError: (text) => events.push(`error ${text}`),
    sendToTranscribe: (dir) => events.push(`send ${dir}`),
    dropJob: (id) => events.push(`drop ${id}`),
  };
  return { session: createSession(deps), api, events };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("probing a link", () => {
  it("lets the latest probe win: an older answer, failure or end arriving late changes nothing", async () => {
    vi.useFakeTimers();
    const slow = deferred<Info>();
    const { session } = setup({
      info: vi.fn((url: string) => (url.includes("first") ? slow.promise : new Promise<Info>((done) => setTimeout(() => done(info({ title: "Second" })), 100)))),
    });
    void session.probe("https://example.com/first", false);
    session.set({ rights: true });
    void session.probe("  https://example.com/second  ", false);
    expect(session.get()).toMatchObject({ reading: true, answer: null, rights: false });
    await vi.advanceTimersByTimeAsync(100);
    expect(session.get()).toMatchObject({ reading: false, probeError: null });
    expect(session.get().answer?.title).toBe("Second");
    slow.resolve(info({ title: "First" }));
    await vi.runAllTimersAsync();
    expect(session.get().answer?.title).toBe("Second");
    expect(session.get().reading).toBe(false);
  });

  it("drops an old failure too, and keeps the latest one's text as it is", async () => {
    const first = deferred<Info>();
    const second = deferred<Info>();
    const { session, api } = setup({ info: vi.fn().mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise) });
    const a = session.probe("https://example.com/a", false);
    const b = session.probe("https://example.com/b", true);
    expect(api.info).toHaveBeenLastCalledWith("https://example.com/b", true);
    first.reject("That is not a link. Paste the full address, starting with https://.");
    await a;
    expect(session.get()).toMatchObject({ reading: true, probeError: null });
    second.reject("This video is private. Ask the uploader for a copy or for access, then retry.");
    await b;
    expect(session.get()).toMatchObject({
      reading: false,
      answer: null,
      probeError: "This video is private. Ask the uploader for a copy or for access, then retry.",
    });
  });

  it("unticks the rights box on every probe, keeps an offered quality and fills the part's times", async () => {
    const { session, api } = setup();
    await session.probe("https://example.com/a", false);
    expect(session.get()).toMatchObject({ quality: "1080", from: "0:00:00", to: "0:10:00" });
    session.set({ rights: true, quality: "audio", from: "1:00", to: "2:00" });
    await session.probe("https://example.com/a", false);
    expect(session.get()).toMatchObject({ rights: false, quality: "audio", from: "0:00:00", to: "0:10:00" });
    session.set({ quality: "720" });
    vi.mocked(api.info).mockResolvedValueOnce(info({ entries: [{ url: "u", title: "t", duration_s: 5 }], duration_s: 5 }));
    await session.probe("https://example.com/list", true);
    // A playlist's length is not one video's: the To field is left empty.
    expect(session.get()).toMatchObject({ quality: "1080", to: "" });
    vi.mocked(api.info).mockResolvedValueOnce(info({ duration_s: null }));
    await session.probe("https://example.com/b", false);
    expect(session.get().to).toBe("");
  });

  it("reads a pasted link at once, trimmed, and leaves a blank paste alone", async () => {
    const { session, api } = setup();
    expect(session.paste("   ")).toBe(false);
    expect(api.info).not.toHaveBeenCalled();
    session.set({ wholePlaylist: true });
    expect(session.paste("  https://example.com/watch?v=1&list=PL  ")).toBe(true);
    expect(session.get().link).toBe("https://example.com/watch?v=1&list=PL");
    expect(api.info).toHaveBeenCalledWith("https://example.com/watch?v=1&list=PL", true);
  });
});

describe("opening the screen", () => {
  it("reads the tool, the films folder and a handed-over link, probed as one video", async () => {
    const { session, api } = setup({}, "https://example.com/watch?v=9&list=PL");
    await session.open();
    expect(session.get()).toMatchObject({ libraryDir: "/home/me/Movies/Morvell", link: "https://example.com/watch?v=9&list=PL" });
    expect(session.get().tool?.path).toBe("/usr/bin/yt-dlp");
    expect(api.info).toHaveBeenCalledWith("https://example.com/watch?v=9&list=PL", false);
  });

  it("counts a failed tool check as a missing yt-dlp", async () => {
    const { session } = setup({ tool: vi.fn(async () => Promise.reject("no shell")) });
    await session.open();
    expect(session.get().tool).toEqual({ name: "yt-dlp", path: null, version: null });
  });
});

describe("installing yt-dlp from the missing-tool card", () => {
  it("is busy until the install ends, once at a time, and takes the installed copy", async () => {
    const answer = deferred<{ name: string; path: string | null; version: string | null }>();
    const installTool = vi.fn(() => answer.promise);
    const { session } = setup({ installTool, tool: vi.fn(async () => ({ name: "yt-dlp", path: null, version: null })) });
    await session.open();
    const running = session.installTool();
    expect(session.get().installing).toBe(true);
    void session.installTool();
    expect(installTool).toHaveBeenCalledTimes(1);
    answer.resolve({ name: "yt-dlp", path: "/home/me/.local/bin/yt-dlp", version: "2026.12.01" });
    await running;
    expect(session.get()).toMatchObject({ installing: false, installError: null, tool: { path: "/home/me/.local/bin/yt-dlp" } });
  });

  it("keeps the back end's words of a refused install, and clears them on the next try", async () => {
    const installTool = vi.fn<DownloadApi["installTool"]>(async () => Promise.reject("uv was not found, and it is what installs yt-dlp."));
    const { session } = setup({ installTool, tool: vi.fn(async () => ({ name: "yt-dlp", path: null, version: null })) });
    await session.open();
    await session.installTool();
    expect(session.get()).toMatchObject({ installing: false, installError: "uv was not found, and it is what installs yt-dlp.", tool: { path: null } });
    installTool.mockImplementation(async () => ({ name: "yt-dlp", path: "/home/me/.local/bin/yt-dlp", version: "2026.12.01" }));
    await session.installTool();
    expect(session.get()).toMatchObject({ installError: null, tool: { path: "/home/me/.local/bin/yt-dlp" } });
  });
});

describe("queueing", () => {
  const dl = (id: string, dir: string) => job({ id, dir, tool: "download", parts_total: 1 });

  it("sends the answer with the choices, refreshes the films before selecting, announces, then clears the link's boxes", async () => {
    const answer = info({ entries: [{ url: "a", title: "A", duration_s: 1 }, { url: "b", title: "B", duration_s: 1 }] });
    const { session, api, events } = setup({ info: vi.fn(async () => answer), start: vi.fn(async () => [dl("x", "/lib/A"), dl("y", "/lib/B")]) });
    await session.probe("https://example.com/list", true);
    session.set({ rights: true, wholePlaylist: true, part: true, quality: "audio", captions: false, from: "1:00", to: "2:00" });
    await session.queue();
    expect(api.start).toHaveBeenCalledWith(answer, { quality: "audio", audio_too: false, captions: false, rights: true });
    expect(events).toEqual(["refreshed", "select /lib/A", "announce 2 videos added to the queue."]);
    expect(session.get()).toMatchObject({
      answer: null,
      link: "",
      rights: false,
      wholePlaylist: false,
      part: false,
      quality: "audio",
      captions: false,
      from: "1:00",
      to: "2:00",
      starting: false,
    });
  });

  it("queues nothing without an answer, the rights box or a valid part, and shows a refusal in the banner", async () => {
    const { session, api, events } = setup({ start: vi.fn(async () => Promise.reject("The disk is full.")) });
    await session.queue();
    await session.probe("https://example.com/a", false);
    await session.queue();
    session.set({ rights: true, part: true, to: "0:10:02" });
    await session.queue();
    expect(api.start).not.toHaveBeenCalled();
    session.set({ to: "0:10:01" });
    await session.queue();
    expect(api.start).toHaveBeenCalledTimes(1);
    expect(vi.mocked(api.start).mock.calls[0][1].section).toEqual({ from_s: 0, to_s: 601 });
    expect(events).toEqual(["error The disk is full."]);
    expect(session.get()).toMatchObject({ starting: false, rights: true, link: "" });
    expect(session.get().answer).not.toBeNull();
  });

  it("starts once while a start is under way", async () => {
    const answered = deferred<Job[]>();
    const { session, api, events } = setup({ start: vi.fn(() => answered.promise) });
    await session.probe("https://example.com/a", false);
    session.set({ rights: true });
    const first = session.queue();
    expect(session.get().starting).toBe(true);
    await session.queue();
    answered.resolve([dl("x", "/lib/A")]);
    await first;
    expect(api.start).toHaveBeenCalledTimes(1);
    expect(events).toEqual(["refreshed", "select /lib/A", "announce Added to the queue."]);
  });

  it("clears the finished downloads only, and drops exactly those", async () => {
    const { session, api, events } = setup();
    const jobs = [
      { ...dl("a", "/lib/A"), state: "done" as const },
      { ...dl("b", "/lib/B"), state: "failed" as const },
      { ...dl("c", "/lib/C"), state: "paused" as const },
      { ...dl("d", "/lib/D"), state: "done" as const },
    ];
    await session.clearFinished(jobs);
    expect(vi.mocked(api.clear).mock.calls[0][0].map((j) => j.id)).toEqual(["a", "d"]);
    expect(events).toEqual(["drop a", "drop d"]);
    vi.mocked(api.clear).mockRejectedValueOnce("Permission denied");
    await session.clearFinished(jobs);
    expect(events).toEqual(["drop a", "drop d", "error Permission denied"]);
  });

  it("sends a download that finishes on this screen to Transcribe while the box is ticked", () => {
    const { session, events } = setup();
    const a = dl("a", "/lib/A");
    session.walk([a]);
    session.set({ sendWhenDone: true });
    session.walk([a]);
    session.walk([{ ...a, state: "done" }]);
    session.walk([{ ...a, state: "done" }]);
    expect(events).toEqual(["send /lib/A"]);
  });
});
