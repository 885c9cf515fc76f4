import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Job } from "../../src/lib/types";
import { installBridge, makeFakeBridge, removeBridge, settle, type FakeBridge } from "../support/fake_bridge";
import { film, job } from "../support/records";

type Modules = {
  jobs: typeof import("../../src/lib/job_store");
  app: typeof import("../../src/lib/app_store");
};

let fake: FakeBridge;
let listed: Job[];

async function load(windowExtra: Record<string, unknown> = {}): Promise<Modules> {
  vi.resetModules();
  listed = [];
  fake = makeFakeBridge({
    list_jobs: () => listed,
    list_films: [film()],
    "plugin:notification|is_permission_granted": true,
  });
  installBridge(fake, windowExtra);
  return {
    jobs: await import("../../src/lib/job_store"),
    app: await import("../../src/lib/app_store"),
  };
}

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  removeBridge();
});

describe("jobFraction", () => {
  it("counts the part in progress, except for a done job, and never passes 1", async () => {
    const { jobs } = await load();
    expect(jobs.jobFraction(job({ id: "a", parts_done: 2, parts_total: 5, part_fraction: 0.9 }))).toBeCloseTo(0.58);
    expect(jobs.jobFraction(job({ id: "b", parts_done: 5, parts_total: 5, part_fraction: 0.5, state: "done" }))).toBe(1);
    expect(jobs.jobFraction(job({ id: "c", parts_done: 5, parts_total: 5, part_fraction: 0.7 }))).toBe(1);
    expect(jobs.jobFraction(job({ id: "d", parts_total: 0, part_fraction: 0.5 }))).toBe(0);
  });
});

describe("jobStore.load", () => {
  it("keeps why the list could not be read until it is read once, and is marked read from then on", async () => {
    const { jobs } = await load();
    expect(jobs.jobStore.get()).toMatchObject({ loaded: false, loadError: null });
    fake.answers.list_jobs = () => {
      throw "The jobs folder cannot be read.";
    };
    await expect(jobs.jobStore.load()).rejects.toBe("The jobs folder cannot be read.");
    expect(jobs.jobStore.get()).toMatchObject({ loaded: false, loadError: "The jobs folder cannot be read." });
    fake.answers.list_jobs = () => listed;
    await jobs.jobStore.load();
    expect(jobs.jobStore.get()).toMatchObject({ loaded: true, loadError: null });
    // A later failure of the repeated read leaves the list as read.
    fake.answers.list_jobs = () => {
      throw "Gone again.";
    };
    await expect(jobs.jobStore.load()).rejects.toBe("Gone again.");
    expect(jobs.jobStore.get()).toMatchObject({ loaded: true, loadError: null });
  });

  it("keeps a job taken over from this window marked so while it runs there, and takes the mark off once it stops or runs here", async () => {
    const { jobs } = await load();
    const over = { in_another_window: false, on_another_computer: "studio-b", taken_over: true };
    jobs.jobStore.put(job({ id: "j", state: "running", updated_at: 50, ...over }));
    // Listed as it runs there, and as listed while this window was still letting go of it.
    for (const host of ["studio-b", ""]) {
      listed = [job({ id: "j", state: "running", updated_at: 60, in_another_window: false, on_another_computer: host })];
      await jobs.jobStore.load();
      expect(jobs.jobStore.get().jobs.get("j")).toMatchObject({ on_another_computer: "studio-b", taken_over: true });
    }
    // Ended there: the mark is off, and stays off.
    listed = [job({ id: "j", state: "done", updated_at: 70, in_another_window: false, on_another_computer: "" })];
    await jobs.jobStore.load();
    expect(jobs.jobStore.get().jobs.get("j")?.taken_over).toBeUndefined();
    listed = [job({ id: "j", state: "running", updated_at: 80, in_another_window: false, on_another_computer: "studio-b" })];
    await jobs.jobStore.load();
    expect(jobs.jobStore.get().jobs.get("j")?.taken_over).toBeUndefined();
    // Taken over again, then run here again: this window's own event takes the mark off.
    jobs.jobStore.put(job({ id: "j", state: "running", updated_at: 90, ...over }));
    jobs.jobStore.put(job({ id: "j", state: "running", updated_at: 95 }));
    listed = [job({ id: "j", state: "running", updated_at: 96, in_another_window: false, on_another_computer: "" })];
    await jobs.jobStore.load();
    expect(jobs.jobStore.get().jobs.get("j")?.taken_over).toBeUndefined();
  });

  it("takes unknown, newer and equally old jobs in another state, and keeps the rest", async () => {
    const { jobs } = await load();
    jobs.jobStore.put(job({ id: "same", updated_at: 50, note: "stored" }));
    jobs.jobStore.put(job({ id: "older", updated_at: 50, note: "stored" }));
    jobs.jobStore.put(job({ id: "stopped", updated_at: 50, state: "running", note: "stored" }));
    jobs.jobStore.put(job({ id: "gone", updated_at: 50 }));
    listed = [
      job({ id: "new", updated_at: 10 }),
      job({ id: "same", updated_at: 50, note: "answered" }),
      job({ id: "older", updated_at: 40, note: "answered" }),
      job({ id: "stopped", updated_at: 50, state: "paused", note: "Stopped. Resume to continue." }),
    ];
    await jobs.jobStore.load();
    const stored = jobs.jobStore.get().jobs;
    expect(stored.has("new")).toBe(true);
    expect(stored.get("same")?.note).toBe("stored");
    expect(stored.get("older")?.note).toBe("stored");
    expect(stored.get("stopped")?.state).toBe("paused");
    expect(stored.has("gone")).toBe(true);
  });

  it("follows a job that another window runs through the list alone, and reads the films again when its holder changes", async () => {
    const { jobs } = await load();
    const filmReads = () => fake.calls.filter((call) => call.name === "list_films").length;
    jobs.jobStore.put(job({ id: "own", updated_at: 50, note: "Voicing cue 3" }));
    listed = [
      job({ id: "own", updated_at: 50, note: "Voicing cue 2" }),
      job({ id: "there", tool: "voice", updated_at: 50, note: "Voicing cue 7", in_another_window: true }),
    ];
    await jobs.jobStore.load();
    await settle();
    // This window's own job keeps its event's note; the other window's job is new to it.
    expect(jobs.jobStore.get().jobs.get("own")?.note).toBe("Voicing cue 3");
    expect(filmReads()).toBe(1);

    // The other window's job moves on without a newer time: the list is all this window hears of it.
    const own = job({ id: "own", updated_at: 50, note: "Voicing cue 2" });
    listed = [own, job({ id: "there", tool: "voice", updated_at: 50, note: "Voicing cue 8", part_fraction: 0.5, in_another_window: true })];
    await jobs.jobStore.load();
    await settle();
    expect(jobs.jobStore.get().jobs.get("there")).toMatchObject({ note: "Voicing cue 8", part_fraction: 0.5 });
    expect(filmReads()).toBe(1);

    // That window closed: its job comes listed as stopped, with no holder.
    listed = [own, job({ id: "there", tool: "voice", updated_at: 50, state: "paused", note: "Stopped. Resume to continue.", in_another_window: false })];
    await jobs.jobStore.load();
    await settle();
    expect(jobs.runsElsewhere(jobs.jobStore.get().jobs.get("there"))).toBe(false);
    expect(jobs.jobActions(jobs.jobStore.get().jobs.get("there")!)).toEqual(["resume"]);
    expect(filmReads()).toBe(2);

    // A list with nothing new reads nothing again.
    await jobs.jobStore.load();
    await settle();
    expect(filmReads()).toBe(2);
  });

  it("reads the films again when a listed job leaves the list, and a film the list no longer holds takes its jobs along", async () => {
    const { jobs, app } = await load();
    const filmA = film({ dir: "/lib/Film A", title: "Film A" });
    const filmB = film({ dir: "/lib/Film B", title: "Film B" });
    const ofA = job({ id: "combine-a", tool: "combine", dir: filmA.dir, state: "done" });
    const ofB = job({ id: "voice-b", tool: "voice", dir: filmB.dir, state: "paused" });
    // A publish job kept beside videos of no film.
    const ofNoFilm = job({ id: "publish-x", tool: "publish", dir: "/videos", state: "failed" });
    const filmReads = () => fake.calls.filter((call) => call.name === "list_films").length;
    fake.answers.list_films = [filmA, filmB];
    await app.appStore.refreshFilms();
    listed = [ofA, ofB, ofNoFilm];
    const stop = jobs.startJobFeed();
    await settle();
    expect([...jobs.jobStore.get().jobs.keys()]).toEqual(["combine-a", "voice-b", "publish-x"]);
    expect(filmReads()).toBe(1);

    // Film A's folder is removed from outside: its job leaves the job list, so the films are read
    // again, and the film goes with its job.
    fake.answers.list_films = [filmB];
    listed = [ofB, ofNoFilm];
    await jobs.jobStore.load();
    await settle();
    expect(filmReads()).toBe(2);
    expect(app.appStore.get().films.map((f) => f.dir)).toEqual([filmB.dir]);
    expect([...jobs.jobStore.get().jobs.keys()]).toEqual(["voice-b", "publish-x"]);
    // A late event of the gone film's job does not bring it back.
    fake.emit("job://progress", { ...ofA, state: "failed", updated_at: 200 });
    expect(jobs.jobStore.get().jobs.has("combine-a")).toBe(false);
    // The same list again reads nothing again.
    await jobs.jobStore.load();
    await settle();
    expect(filmReads()).toBe(2);

    // The folder comes back: the film and its job are listed again.
    fake.answers.list_films = [filmA, filmB];
    await app.appStore.refreshFilms();
    listed = [ofA, ofB, ofNoFilm];
    await jobs.jobStore.load();
    expect(jobs.jobStore.get().jobs.has("combine-a")).toBe(true);
    stop();
  });

  it("lets a progress event replace a record whatever its time", async () => {
    const { jobs } = await load();
    listed = [job({ id: "j", updated_at: 90, parts_done: 2 })];
    const stop = jobs.startJobFeed();
    await settle();
    fake.emit("job://progress", job({ id: "j", updated_at: 80, parts_done: 1 }));
    expect(jobs.jobStore.get().jobs.get("j")?.parts_done).toBe(1);
    stop();
  });
});

describe("job ends", () => {
  it("announces a job that turns done or failed, and refreshes the films before it is through", async () => {
    const { jobs, app } = await load();
    app.appStore.set({ films: [film()] });
    jobs.jobStore.put(job({ id: "t" }));
    jobs.jobStore.put(job({ id: "t", state: "done" }));
    expect(app.appStore.get().announcement).toBe("Transcribe finished for Film A.");
    await settle();
    expect(fake.calls.map((call) => call.name)).toContain("list_films");

    jobs.jobStore.put(job({ id: "v", tool: "voice", dir: "/elsewhere", state: "running" }));
    jobs.jobStore.put(job({ id: "v", tool: "voice", dir: "/elsewhere", state: "failed", error: "" }));
    expect(app.appStore.get().announcement).toBe("Voice failed. ");

    jobs.jobStore.put(job({ id: "x", tool: "translate", state: "queued" }));
    jobs.jobStore.put(job({ id: "x", tool: "translate", state: "failed", error: "Add your Gemini key first." }));
    expect(app.appStore.get().announcement).toBe("Translate failed for Film A. Add your Gemini key first.");
  });

  it("does not announce a job first seen finished, nor one finished twice", async () => {
    const { jobs, app } = await load();
    jobs.jobStore.put(job({ id: "t", state: "done" }));
    jobs.jobStore.put(job({ id: "t", state: "failed" }));
    expect(app.appStore.get().announcement).toBe("");
  });

  it("announces the raw tool id of a tool it does not know", async () => {
    const { jobs, app } = await load();
    await jobs.announceJobEnd(job({ id: "i", tool: "imported", state: "done", dir: "/nowhere" }));
    expect(app.appStore.get().announcement).toBe("imported finished.");
  });

  it("tells the desktop only while the window is away, asking permission once", async () => {
    const shown: { title: string; body?: string }[] = [];
    let requests = 0;
    class FakeNotification {
      static permission: NotificationPermission = "denied";
      static requestPermission = async () => {
        requests += 1;
        return "denied" as NotificationPermission;
      };
      constructor(title: string, options?: { body?: string }) {
        shown.push({ title, body: options?.body });
      }
    }
    let focused = true;
    vi.stubGlobal("document", { hasFocus: () => focused, visibilityState: "visible" });
    const { jobs } = await load({ Notification: FakeNotification });

    await jobs.announceJobEnd(job({ id: "a", state: "done" }));
    expect(shown).toEqual([]);
    expect(requests).toBe(0);

    focused = false;
    await jobs.announceJobEnd(job({ id: "b", state: "done" }));
    await jobs.announceJobEnd(job({ id: "c", state: "done" }));
    expect(shown).toEqual([]);
    expect(requests).toBe(1);

    // An undecided page permission asks the notification plugin.
    FakeNotification.permission = "default";
    await jobs.announceJobEnd(job({ id: "d", tool: "split", state: "failed", error: "Disk full." }));
    // The earlier ends refreshed the films, so the title is known by now.
    expect(shown).toEqual([{ title: "Split failed", body: "Split failed for Film A. Disk full." }]);
    expect(fake.calls.some((call) => call.name === "plugin:notification|is_permission_granted")).toBe(true);
  });
});

describe("startJobFeed", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it("polls every two seconds while the page is visible, reporting only the first failure", async () => {
    const page = { visibilityState: "visible", hasFocus: () => true };
    vi.stubGlobal("document", page);
    const { jobs, app } = await load();
    fake.answers.list_jobs = () => {
      throw "The library folder cannot be read.";
    };
    const stop = jobs.startJobFeed();
    await vi.advanceTimersByTimeAsync(0);
    expect(app.appStore.get().error).toBe("The library folder cannot be read.");
    app.appStore.setError(null);

    await vi.advanceTimersByTimeAsync(2000);
    expect(fake.calls.filter((call) => call.name === "list_jobs")).toHaveLength(2);
    expect(app.appStore.get().error).toBeNull();

    page.visibilityState = "hidden";
    await vi.advanceTimersByTimeAsync(6000);
    expect(fake.calls.filter((call) => call.name === "list_jobs")).toHaveLength(2);

    page.visibilityState = "visible";
    await vi.advanceTimersByTimeAsync(2000);
    expect(fake.calls.filter((call) => call.name === "list_jobs")).toHaveLength(3);

    stop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fake.calls.filter((call) => call.name === "list_jobs")).toHaveLength(3);
    expect(fake.listenerCount("job://progress")).toBe(0);
  });
});

describe("startFilmsFolderFeed", () => {
  // The back end tells the page before it answers the list it could not read.
  it.each([
    ["/mnt/films", "The films folder /mnt/films is not answering. Its drive or share may be gone. Work on it will go on when it answers."],
    ["/mnt/ភាពយន្ត", "The films folder /mnt/ភាពយន្ត is not answering. Its drive or share may be gone. Work on it will go on when it answers."],
  ])("says while %s does not answer that it does not, in no banner, and reads the films and jobs once it answers", async (folder, sentence) => {
    const { jobs, app } = await load();
    const stop = jobs.startFilmsFolderFeed();
    await settle();
    fake.answers.list_films = () => {
      fake.emit("films://folder", { folder, answering: false, message: sentence });
      throw sentence;
    };
    fake.answers.list_jobs = () => {
      throw sentence;
    };
    const stopJobs = jobs.startJobFeed();
    await app.appStore.refreshFilms();
    await settle();
    expect(app.appStore.get()).toMatchObject({ filmsSilent: sentence, loaded: true, filmsError: null, error: null });

    // Another reason is still an error to read.
    fake.answers.list_films = () => {
      throw "The films folder cannot be read (Permission denied).";
    };
    await app.appStore.refreshFilms();
    expect(app.appStore.get()).toMatchObject({ filmsSilent: sentence, error: "The films folder cannot be read (Permission denied)." });
    app.appStore.setError(null);

    fake.answers.list_films = [film({ dir: `${folder}/Harbour`, title: "Harbour" })];
    listed = [job({ id: "voice-1", dir: `${folder}/Harbour` })];
    fake.answers.list_jobs = () => listed;
    fake.emit("films://folder", { folder, answering: true });
    await settle(20);
    expect(app.appStore.get()).toMatchObject({ filmsSilent: null, filmsError: null, error: null });
    expect(app.appStore.get().films.map((f) => f.title)).toEqual(["Harbour"]);
    expect(jobs.allJobs().map((j) => j.id)).toEqual(["voice-1"]);

    stop();
    stopJobs();
    expect(fake.listenerCount("films://folder")).toBe(0);
  });
});

describe("latestJob and job actions", () => {
  it("finds the newest job of a film and tool, the first among equals", async () => {
    const { jobs } = await load();
    jobs.jobStore.put(job({ id: "a", updated_at: 5 }));
    jobs.jobStore.put(job({ id: "b", updated_at: 9 }));
    jobs.jobStore.put(job({ id: "c", updated_at: 9 }));
    jobs.jobStore.put(job({ id: "d", updated_at: 99, tool: "voice" }));
    expect(jobs.latestJob("/lib/Film A", "transcribe")?.id).toBe("b");
    expect(jobs.latestJob("/lib/Film B", "transcribe")).toBeNull();
  });

  it("sends pause and resume with their keys and shows a refusal in the banner", async () => {
    const { jobs, app } = await load();
    fake.answers.pause_job = () => {
      throw "That job is not running.";
    };
    fake.answers.resume_job = (args: Record<string, unknown>) => job({ id: String(args.id) });
    const j = job({ id: "t1", dir: "/lib/Film A" });
    await jobs.jobStore.pause(j);
    expect(app.appStore.get().error).toBe("That job is not running.");
    await jobs.jobStore.resume(j);
    expect(fake.calls.at(-1)).toEqual({ name: "resume_job", args: { dir: "/lib/Film A", id: "t1" } });
    jobs.jobStore.put(j);
    jobs.jobStore.drop("t1");
    expect(jobs.jobStore.get().jobs.has("t1")).toBe(false);
  });
});

describe("what a job offers", () => {
  it.each([
    ["queued", false, ["pause"]],
    ["running", false, ["pause"]],
    ["paused", false, ["resume"]],
    ["failed", false, ["try_again", "start_over"]],
    ["done", false, []],
    ["queued", true, []],
    ["running", true, []],
    ["paused", true, []],
    ["failed", true, []],
    ["done", true, []],
  ] as const)("a %s job, in another window: %s, offers %j", async (state, elsewhere, actions) => {
    const { jobs } = await load();
    const record = job({ id: "j", state, in_another_window: elsewhere });
    expect(jobs.runsElsewhere(record)).toBe(elsewhere);
    expect(jobs.jobActions(record)).toEqual(actions);
    for (const action of ["pause", "resume", "try_again", "start_over"] as const) {
      expect(jobs.offers(record, action)).toBe((actions as readonly string[]).includes(action));
    }
  });

  it.each([
    ["running", "studio-b", []],
    ["paused", "studio-b", []],
    ["failed", "studio-b", []],
    ["paused", "", ["resume"]],
  ] as const)("a %s job on another computer named %j offers %j, and says where it runs", async (state, host, actions) => {
    const { jobs } = await load();
    const record = job({ id: "j", state, in_another_window: false, on_another_computer: host });
    expect(jobs.runsElsewhere(record)).toBe(host !== "");
    expect(jobs.jobActions(record)).toEqual(actions);
    if (host === "") return;
    expect(jobs.elsewhereStatus(record, 40)).toBe("Running on another computer (studio-b) · 40%");
    expect(jobs.elsewhereNoteOf(record)).toBe("It runs on another computer (studio-b). Follow it there, or close Morvell there to take it up here.");
  });

  it("says that a job this window ran was taken over by the computer that runs it now", async () => {
    const { jobs } = await load();
    const record = job({ id: "j", state: "running", in_another_window: false, on_another_computer: "studio-b", taken_over: true });
    expect(jobs.runsElsewhere(record)).toBe(true);
    expect(jobs.jobActions(record)).toEqual([]);
    expect(jobs.elsewhereStatus(record, 40)).toBe("Taken over by studio-b while this computer was away. · 40%");
  });

  it("reads a record without the key, as a progress event sends it, as this window's own", async () => {
    const { jobs } = await load();
    const record = job({ id: "j", state: "running" });
    delete record.in_another_window;
    expect(jobs.runsElsewhere(record)).toBe(false);
    expect(jobs.jobActions(record)).toEqual(["pause"]);
    expect(jobs.offers(null, "pause")).toBe(false);
  });
});
