import { afterEach, describe, expect, it, vi } from "vitest";
import { installBridge, makeFakeBridge, removeBridge, settle, type FakeBridge } from "../support/fake_bridge";
import { film } from "../support/records";

let fake: FakeBridge;

async function load() {
  vi.resetModules();
  fake = makeFakeBridge();
  installBridge(fake);
  return import("../../src/lib/app_store");
}

afterEach(removeBridge);

const settings = (orvanta_email: string, telmaro_email: string) => ({
  library_dir: "/lib",
  dont_ask_under_usd: 0,
  translate_engine: "gemini",
  gemini_model: "gemini-3.8-flash",
  claude_model: "sonnet",
  azure_region: "southeastasia",
  voice_engine: "azure",
  rates: {},
  orvanta_url: "https://orvanta.example",
  telmaro_url: "https://telmaro.example",
  orvanta_email,
  telmaro_email,
});

describe("refreshPublish", () => {
  it.each([
    [{ orvanta_max: true, telmaro_drama: true }, settings("a@b.c", "d@e.f"), ["orvanta", "telmaro"]],
    [{ orvanta_max: true, telmaro_drama: false }, settings("a@b.c", "d@e.f"), ["orvanta"]],
    [{ orvanta_max: false, telmaro_drama: true }, settings("a@b.c", ""), []],
    [{ orvanta_max: true, telmaro_drama: true }, settings("", "d@e.f"), ["telmaro"]],
  ])("with keys %o uses the sites that also have an e-mail", async (keys, answer, sites) => {
    const { appStore } = await load();
    fake.answers.key_statuses = keys;
    fake.answers.get_settings = answer;
    await appStore.refreshPublish();
    expect(appStore.get().publishSites).toEqual(sites);
    expect(appStore.get().publishOn).toBe(sites.length > 0);
  });

  it("counts no site when either answer fails, and leaves the publish screen for home", async () => {
    const { appStore } = await load();
    fake.answers.key_statuses = { orvanta_max: true };
    fake.answers.get_settings = settings("a@b.c", "");
    await appStore.refreshPublish();
    appStore.go("publish");
    fake.answers.get_settings = () => {
      throw "No settings folder.";
    };
    await appStore.refreshPublish();
    expect(appStore.get().publishOn).toBe(false);
    expect(appStore.get().route).toBe("home");
    expect(appStore.get().error).toBeNull();
  });

  it("asks for keys and settings together", async () => {
    const { appStore } = await load();
    let release = () => {};
    fake.answers.key_statuses = () => new Promise((resolve) => (release = () => resolve({}))) as Promise<unknown>;
    fake.answers.get_settings = settings("", "");
    const done = appStore.refreshPublish();
    await settle();
    expect(fake.calls.map((call) => call.name)).toEqual(["key_statuses", "get_settings"]);
    release();
    await done;
  });
});

describe("films", () => {
  it("marks the list loaded and shows why when it cannot be read", async () => {
    const { appStore } = await load();
    fake.answers.list_films = () => {
      throw "The library folder is not there.";
    };
    await appStore.refreshFilms();
    expect(appStore.get()).toMatchObject({ loaded: true, error: "The library folder is not there.", filmsError: "The library folder is not there.", films: [] });
    fake.answers.list_films = [film({ dir: "/lib/A", title: "A" })];
    await appStore.refreshFilms();
    expect(appStore.get()).toMatchObject({ loaded: true, filmsError: null });
    expect(appStore.get().films.map((f) => f.title)).toEqual(["A"]);
  });

  it("keeps a film added while the list was on its way, and drops none the list answers", async () => {
    const { appStore } = await load();
    let answer = () => {};
    fake.answers.list_films = () =>
      new Promise((resolve) => (answer = () => resolve([film({ dir: "/lib/Old", title: "Old" }), film({ dir: "/lib/Both", title: "Both" })])));
    fake.answers.create_film = (args: Record<string, unknown>) => {
      const title = String(args.path).slice(1, -4);
      return film({ dir: `/lib/${title}`, title });
    };
    const listing = appStore.refreshFilms();
    await settle();
    await appStore.addFilm("/New.mkv");
    await appStore.addFilm("/Both.mkv");
    answer();
    await listing;
    expect(appStore.get().films.map((f) => f.title)).toEqual(["New", "Old", "Both"]);
    expect(appStore.get().loaded).toBe(true);
  });

  it("puts each added film first as it answers; the last answer is the current film", async () => {
    const { appStore, currentFilm } = await load();
    const resolvers = new Map<string, () => void>();
    fake.answers.create_film = (args: Record<string, unknown>) => {
      const path = String(args.path);
      if (path.includes("broken")) throw `${path} is not a file.`;
      const title = path.slice(1, -4);
      return new Promise((resolve) => resolvers.set(title, () => resolve(film({ dir: `/lib/${title}`, title }))));
    };
    appStore.set({ error: "An old error." });
    const adds = ["/One.mkv", "/broken.mkv", "/Two.mkv"].map((path) => appStore.addFilm(path));
    await settle();
    expect(appStore.get().error).toBe("Could not add that file. /broken.mkv is not a file.");
    resolvers.get("Two")!();
    resolvers.get("One")!();
    await Promise.all(adds);
    expect(appStore.get().films.map((f) => f.title)).toEqual(["One", "Two"]);
    expect(currentFilm()?.title).toBe("One");
    expect(appStore.get().announcement).toBe("One added.");
    expect(appStore.get().error).toBeNull();
  });

  it("keeps every failure of a drop in the banner while the drop's other files come in", async () => {
    const { appStore } = await load();
    const resolvers = new Map<string, () => void>();
    fake.answers.create_film = (args: Record<string, unknown>) => {
      const path = String(args.path);
      if (path.includes("broken")) throw `${path} is not a file.`;
      const title = path.split("/").pop()!.slice(0, -4);
      return new Promise((resolve) => resolvers.set(title, () => resolve(film({ dir: `/lib/${title}`, title }))));
    };
    appStore.set({ error: "An old error." });
    const drop = appStore.addDroppedFiles(["/in/One.mkv", "/in/broken.mkv", "/in/Two.mkv", "/in/also broken.mkv"]);
    await settle();
    const banner = "Could not add 2 of the 4 dropped files. broken.mkv: /in/broken.mkv is not a file. also broken.mkv: /in/also broken.mkv is not a file.";
    expect(appStore.get().error).toBe(banner);
    resolvers.get("Two")!();
    resolvers.get("One")!();
    await drop;
    expect(appStore.get().films.map((f) => f.title)).toEqual(["One", "Two"]);
    expect(appStore.get().announcement).toBe("One added.");
    expect(appStore.get().error).toBe(banner);
  });

  it("lets a drop's first success clear an older banner, and a lone dropped file speak as an added one", async () => {
    const { appStore } = await load();
    const order: (() => void)[] = [];
    fake.answers.create_film = (args: Record<string, unknown>) => {
      const path = String(args.path);
      return new Promise((resolve, reject) =>
        order.push(() => (path.includes("broken") ? reject(`${path} is not a file.`) : resolve(film({ dir: `/lib${path}`, title: path.slice(1) })))),
      );
    };
    appStore.set({ error: "An old error." });
    const drop = appStore.addDroppedFiles(["/One", "/broken"]);
    await settle();
    order[0]();
    await settle();
    expect(appStore.get().error).toBeNull();
    order[1]();
    await drop;
    expect(appStore.get().error).toBe("Could not add 1 of the 2 dropped files. broken: /broken is not a file.");

    const lone = appStore.addDroppedFiles(["/broken"]);
    await settle();
    order[2]();
    await lone;
    expect(appStore.get().error).toBe("Could not add that file. /broken is not a file.");
  });

  it("keeps showing a chosen film whose folder went, says so once, and lists the film where it is now", async () => {
    const { appStore, currentFilm, shownError } = await load();
    const before = film({ dir: "/lib/river-tales", title: "River Tales" });
    const removed = film({ dir: "/lib/old", title: "Old" });
    appStore.set({ films: [before, removed] });
    appStore.selectFilm("/lib/river-tales");

    const moved = film({ dir: "/lib/River Tales (moved)", title: "River Tales" });
    fake.answers.list_films = [moved];
    await appStore.refreshFilms();
    expect(appStore.get().films).toEqual([moved]);  // the removed one left the list
    expect(currentFilm()).toBe(before);
    const sentence = "The film's folder /lib/river-tales is not there any more. It may have been renamed or moved.";
    expect(shownError(appStore.get())).toBe(sentence);

    // Said once: a banner put away stays away when the list is read again.
    appStore.setError(null);
    await appStore.refreshFilms();
    expect(appStore.get().error).toBeNull();
    expect(currentFilm()).toBe(before);

    // Choosing the film where it is now opens it there, and the film that went is forgotten.
    appStore.selectFilm(moved.dir);
    expect(currentFilm()).toBe(moved);
    appStore.selectFilm(before.dir);
    expect(currentFilm()).toBeNull();
  });

  it("keeps the sentence of a folder that went over the failed writes of its film, and reads the list after each", async () => {
    const { appStore, shownError } = await load();
    const before = film({ dir: "/lib/river-tales", title: "River Tales" });
    appStore.set({ films: [before] });
    appStore.selectFilm(before.dir);
    fake.answers.list_films = [];

    // The write's own sentence first, then, once the list is read, where the folder went.
    appStore.saveFailed(before.dir, "Could not save the translation. No such file or directory (os error 2)");
    expect(shownError(appStore.get())).toBe("Could not save the translation. No such file or directory (os error 2)");
    await settle();
    expect(fake.calls.filter((call) => call.name === "list_films")).toHaveLength(1);
    const sentence = "The film's folder /lib/river-tales is not there any more. It may have been renamed or moved.";
    expect(shownError(appStore.get())).toBe(sentence);

    appStore.saveFailed(before.dir, "Could not save the translation. No such file or directory (os error 2)");
    await settle();
    expect(shownError(appStore.get())).toBe(sentence);
    expect(fake.calls.filter((call) => call.name === "list_films")).toHaveLength(2);
  });

  it("hands a download link over exactly once", async () => {
    const { appStore, openDownloadWith, takePendingDownloadLink } = await load();
    openDownloadWith("https://www.youtube.com/watch?v=x");
    expect(appStore.get().route).toBe("download");
    expect(takePendingDownloadLink()).toBe("https://www.youtube.com/watch?v=x");
    expect(takePendingDownloadLink()).toBeNull();
  });
});
