import { afterEach, describe, expect, it, vi } from "vitest";
import type { FilmView, Job } from "../../src/lib/types";
import { preview } from "../support/preview";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("routing", () => {
  it("names the command no module answers", async () => {
    const { mockInvoke } = await preview();
    await expect(mockInvoke("no_such_thing")).rejects.toBe("No mock for no_such_thing");
    await expect(mockInvoke("download_nothing")).rejects.toBe("No download mock for download_nothing");
    await expect(mockInvoke("voice_nothing")).rejects.toBe("No voice mock for voice_nothing");
    await expect(mockInvoke("combine_nothing")).rejects.toBe("No mock for combine_nothing");
  });

  it("routes a job command by its id's tool before its name", async () => {
    const { mockInvoke } = await preview();
    // Each of these would be "No mock" in the main table's eyes; the module's own answers say
    // where they went.
    await expect(mockInvoke("job_peek", { id: "download-1" })).rejects.toBe("No download mock for job_peek");
    await expect(mockInvoke("job_peek", { id: "voice-1" })).rejects.toBe("No voice mock for job_peek");
    await expect(mockInvoke("pause_job", { id: "translate-1" })).resolves.toBeNull();
    await expect(mockInvoke("pause_job", { id: "nobody-1" })).resolves.toBeNull();
  });
});

describe("the sample state", () => {
  it("starts with no films, no keys, no add-on and no yt-dlp", async () => {
    const { mockInvoke } = await preview();
    expect(await mockInvoke("list_films")).toEqual([]);
    expect(Object.values((await mockInvoke("key_statuses")) as Record<string, boolean>).every((saved) => !saved)).toBe(true);
    expect(await mockInvoke("addon_status")).toMatchObject({ installed: false });
    const tools = (await mockInvoke("tool_statuses")) as { name: string; path: string | null; version: string | null }[];
    expect(tools.map((tool) => [tool.name, tool.version])).toEqual([
      ["ffmpeg", "ffmpeg version 8.1.1"],
      ["ffprobe", "ffprobe version 8.1.1"],
      ["yt-dlp", null],
    ]);
  });

  it("follows the switches for films, keys and the sites", async () => {
    const { mockInvoke } = await preview("?transcribed&keys&orvanta&addon");
    const films = (await mockInvoke("list_films")) as FilmView[];
    expect(films.map((film) => film.title)).toEqual(["Sample Film A", "Sample Film B"]);
    expect(films[0].facts).toMatchObject({ duration_s: 8048, size_bytes: 4_812_000_000, audio_channels: 6 });
    expect(films[0].files.map((file) => file.name)).toContain("sample-film-a.en.srt");
    const keys = (await mockInvoke("key_statuses")) as Record<string, boolean>;
    expect(keys).toMatchObject({ elevenlabs: true, azure_speech: true, orvanta_max: true, telmaro_drama: false, gemini: false });
    expect(await mockInvoke("get_settings")).toMatchObject({ orvanta_email: expect.stringContaining("@"), telmaro_email: "" });
    const transcript = (await mockInvoke("open_transcript", { path: `${films[0].dir}/sample-film-a.en.srt` })) as { lines: unknown[] };
    expect(transcript.lines).toHaveLength(1842);
    await expect(mockInvoke("open_transcript", { path: "/nowhere.srt" })).rejects.toBe("No such file.");
  });

  it("answers copies, so that a change in the page does not change the sample", async () => {
    const { mockInvoke } = await preview("?films");
    const films = (await mockInvoke("list_films")) as FilmView[];
    films[0].title = "Changed";
    expect(((await mockInvoke("list_films")) as FilmView[])[0].title).toBe("Sample Film A");
  });

  it("adds a film named after its file at the head of the list", async () => {
    const { mockInvoke } = await preview("?films");
    const added = (await mockInvoke("create_film", { path: "/home/me/My Trip (Day 2).MP4" })) as FilmView;
    expect(added).toMatchObject({ title: "My Trip (Day 2)", stem: "my-trip-day-2" });
    const again = (await mockInvoke("create_film", { path: "/other/My Trip (Day 2).mp4" })) as FilmView;
    expect(again.dir).not.toBe(added.dir);
    expect(((await mockInvoke("list_films")) as FilmView[]).slice(0, 2).map((film) => film.dir)).toEqual([again.dir, added.dir]);
  });

  it("takes a camcorder's or a disc's video as the film's source, and says why a film of another file has none", async () => {
    const { mockInvoke } = await preview();
    for (const name of ["Trip.m2ts", "Cam.MTS", "Disc.vob", "Old.wmv", "Clip.flv", "Phone.3gp", "Tape.mpg"]) {
      const added = (await mockInvoke("create_film", { path: `/in/${name}` })) as FilmView;
      expect(added.source).not.toBeNull();
      expect(added.facts).not.toBeNull();
    }
    const notes = (await mockInvoke("create_film", { path: "/in/Notes.txt" })) as FilmView;
    expect(notes).toMatchObject({ source: null, facts: null });
    await expect(mockInvoke("start_transcribe", { req: { dir: notes.dir } })).rejects.toBe(
      "This film has no video or audio file. It was made from notes.txt, and .txt files are not taken as video or sound: add the film again from its video.",
    );
  });

  it("refuses an empty key, checks ElevenLabs keys as valid and others as unknown", async () => {
    const { mockInvoke } = await preview();
    await expect(mockInvoke("set_key", { id: "gemini", key: "   " })).rejects.toBe("The key is empty.");
    await mockInvoke("set_key", { id: "gemini", key: "abc" });
    expect(await mockInvoke("key_statuses")).toMatchObject({ gemini: true });
    expect(await mockInvoke("check_key", { id: "elevenlabs" })).toBe("valid");
    expect(await mockInvoke("check_key", { id: "gemini" })).toBe("unknown");
  });

  it("prices a transcription at the user's own rate first", async () => {
    const { mockInvoke } = await preview("?films");
    const [film] = (await mockInvoke("list_films")) as FilmView[];
    const listed = (await mockInvoke("transcribe_quote", { dir: film.dir, engine: "scribe" })) as { upload_bytes: number; estimate: { usd: number } };
    expect(listed.upload_bytes).toBe(8048 * 32_000);
    expect(listed.estimate.usd).toBeCloseTo((8048 / 3600) * 0.2);
    const settings = (await mockInvoke("get_settings")) as Record<string, unknown>;
    await mockInvoke("set_settings", { settings: { ...settings, rates: { scribe_v2: 1 } } });
    const own = (await mockInvoke("transcribe_quote", { dir: film.dir, engine: "scribe" })) as { estimate: { usd: number; rate: { listed_on: unknown } } };
    expect(own.estimate.usd).toBeCloseTo(8048 / 3600);
    expect(own.estimate.rate.listed_on).toBeNull();
    expect(((await mockInvoke("transcribe_quote", { dir: film.dir, engine: "whisperx" })) as { estimate: unknown }).estimate).toBeNull();
  });
});

describe("simulated jobs", () => {
  it("runs a transcription through its three parts with its log, and pauses and resumes it", async () => {
    vi.useFakeTimers();
    const { mockInvoke, onMockJob } = await preview("?films&keys");
    const seen: Job[] = [];
    onMockJob((job) => seen.push(job));
    const [film] = (await mockInvoke("list_films")) as FilmView[];
    await expect(mockInvoke("start_transcribe", { req: { dir: film.dir, engine: "assemblyai" } })).rejects.toBe("Add your key first.");
    const started = (await mockInvoke("start_transcribe", { req: { dir: film.dir, engine: "scribe" } })) as Job;
    expect(started).toMatchObject({ state: "running", parts_total: 3, note: "Extracting the sound" });

    await vi.advanceTimersByTimeAsync(250 * 13);
    const midway = seen.at(-1)!;
    expect(midway.parts_done).toBe(1);
    expect(midway.note).toBe("Sending 258 MB of sound to Scribe v2 and waiting for the transcript");

    await mockInvoke("pause_job", { id: started.id });
    expect(seen.at(-1)).toMatchObject({ state: "paused", note: "Paused" });
    expect(seen.at(-1)!.log.at(-1)!.text).toBe("Paused during part 2");
    await vi.advanceTimersByTimeAsync(5000);
    expect(seen.at(-1)!.state).toBe("paused");

    await mockInvoke("resume_job", { dir: film.dir, id: started.id });
    await vi.advanceTimersByTimeAsync(250 * 25);
    const done = seen.at(-1)!;
    expect(done).toMatchObject({ state: "done", note: "Finished", parts_done: 3, output: `${film.dir}/sample-film-a.en.srt` });
    expect(done.problems).toBeGreaterThan(0);
    expect(done.log.map((line) => line.text)).toEqual([
      "Started",
      "Part 1 of 3 finished",
      "Paused during part 2",
      "Resumed at part 2 of 3",
      "Part 2 of 3 finished",
      "Part 3 of 3 finished",
    ]);
    const films = (await mockInvoke("list_films")) as FilmView[];
    expect(films[0].files.map((file) => file.name)).toEqual(expect.arrayContaining(["sample-film-a.en.srt", "sample-film-a.en.speakers.json"]));
    // Every listener gets its own copy.
    expect(seen[0]).not.toBe(seen[1]);
    const jobs = (await mockInvoke("list_jobs")) as Job[];
    expect(jobs.map((job) => job.id)).toEqual([started.id]);
  });

  it("fails a run at the end of part 2 under job=fail-on-run", async () => {
    vi.useFakeTimers();
    const { mockInvoke, onMockJob } = await preview("?films&keys&job=fail-on-run");
    let last: Job | null = null;
    onMockJob((job) => (last = job));
    const [film] = (await mockInvoke("list_films")) as FilmView[];
    await mockInvoke("start_transcribe", { req: { dir: film.dir, engine: "scribe" } });
    await vi.advanceTimersByTimeAsync(250 * 30);
    expect(last).toMatchObject({
      state: "failed",
      parts_done: 1,
      error: "ElevenLabs refused the run (Insufficient credits). Check your plan's credit, then resume.",
    });
  });

  it("leaves a seeded job that is paused before it starts paused", async () => {
    vi.useFakeTimers();
    const { mockInvoke } = await preview("?job=running");
    const [queued] = (await mockInvoke("list_jobs")) as Job[];
    expect(queued.state).toBe("queued");
    await mockInvoke("pause_job", { id: queued.id });
    await vi.advanceTimersByTimeAsync(5000);
    expect(((await mockInvoke("list_jobs")) as Job[])[0]).toMatchObject({ state: "paused", parts_done: 0 });
  });

  it("seeds a paused or failed transcription from the job switch", async () => {
    const paused = await preview("?job=paused");
    expect(((await paused.mockInvoke("list_jobs")) as Job[])[0]).toMatchObject({ state: "paused", tool: "transcribe", parts_done: 1 });
    const failed = await preview("?job=failed");
    expect(((await failed.mockInvoke("list_jobs")) as Job[])[0]).toMatchObject({
      state: "failed",
      error: "ElevenLabs did not accept the key (Invalid API key). Save a new key, then resume.",
    });
  });

  it("runs one download at a time, the oldest first", async () => {
    vi.useFakeTimers();
    const { mockInvoke, onMockJob } = await preview();
    const latest = new Map<string, Job>();
    onMockJob((job) => latest.set(job.id, job));
    await expect(mockInvoke("download_start", { req: { info: {}, rights: false } })).rejects.toBe(
      "Tick “I own this video or have permission to reuse it” first. Nothing was downloaded.",
    );
    const info = (await (async () => {
      const pending = mockInvoke("download_info", { url: "https://www.youtube.com/playlist?list=abc", playlist: true });
      await vi.advanceTimersByTimeAsync(500);
      return pending;
    })()) as { entries: unknown[] };
    expect(info.entries).toHaveLength(3);
    const jobs = (await mockInvoke("download_start", { req: { info, quality: "720", audio_too: false, captions: false, section: null, rights: true } })) as Job[];
    expect(jobs).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(900);
    const [first, second, third] = jobs.map((job) => latest.get(job.id)!);
    expect(first.part_fraction).toBeGreaterThan(0);
    expect(second).toMatchObject({ state: "running", part_fraction: 0, note: "Waiting for the download before it" });
    expect(third.note).toBe("Waiting for the download before it");
    expect(first.note).toMatch(/^\d+ of 412 MB · about \d+ seconds left$/);
  });
});
