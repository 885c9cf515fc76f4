import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import {
  addEpisodes,
  addressWithoutScheme,
  dropFollowedRun,
  episodeRowState,
  followedRunOnEntry,
  initialForm,
  loadFollowedRun,
  moveEpisode,
  naturalCompare,
  nextSeasonText,
  pausedCounts,
  publishChecks,
  readPublishLang,
  seasonValid,
  siteHold,
  slugify,
  startPublishSettings,
  storeFollowedRun,
  withFilm,
  withSite,
  writePublishLang,
  type PublishForm,
  type SiteSeries,
} from "../../src/publish/publish_model";
import { khmerNote, publishTexts } from "../../src/publish/publish_texts";
import { job } from "../support/records";

const series = (fields: Partial<SiteSeries>): SiteSeries => ({
  id: 7,
  title: "The River House",
  title_km: "ផ្ទះមាត់ទន្លេ",
  slug: "the-river-house",
  published: true,
  episodes: 12,
  last_season: 1,
  ...fields,
});

// A new series that passes every check.
function ready(fields: Partial<PublishForm> = {}): PublishForm {
  return {
    ...initialForm("orvanta"),
    title: "My Film",
    slug: "my-film",
    episodes: [{ path: "/lib/My Film/episodes/My Film ep-01.mp4", title: "Episode 1" }],
    ...fields,
  };
}

describe("the screen's texts", () => {
  it("holds the same 94 keys in English and Khmer", () => {
    const en = Object.keys(publishTexts.en).sort();
    expect(en).toHaveLength(94);
    expect(Object.keys(publishTexts.km).sort()).toEqual(en);
  });

  it("has every key the screen uses in both tables", () => {
    const source = readFileSync(resolve(__dirname, "../../src/publish/publish_screen.tsx"), "utf8");
    const used = new Set([...source.matchAll(/\bt\.(\w+)/g)].map((match) => match[1]));
    expect(used.size).toBeGreaterThan(60);
    for (const key of used) {
      expect(publishTexts.en, key).toHaveProperty(key);
      expect(publishTexts.km, key).toHaveProperty(key);
    }
  });

  it("names the other computer that publishes, in both languages", () => {
    expect([publishTexts.en.elsewhereComputer("studio-b"), publishTexts.km.elsewhereComputer("studio-b")]).toEqual([
      "Running on another computer (studio-b)",
      "កំពុងដំណើរការនៅលើកុំព្យូទ័រមួយទៀត (studio-b)",
    ]);
    expect([publishTexts.en.takenOver("studio-b"), publishTexts.km.takenOver("studio-b")]).toEqual([
      "Taken over by studio-b while this computer was away.",
      "studio-b បានយកការងារនេះទៅធ្វើបន្ត ខណៈកុំព្យូទ័រនេះមិននៅ។",
    ]);
  });

  it("counts in English and not in Khmer", () => {
    expect([publishTexts.en.publishN(1), publishTexts.en.publishN(3), publishTexts.km.publishN(3)]).toEqual(["Publish 1 episode", "Publish 3 episodes", "ផ្សាយ 3 ភាគ"]);
    expect(publishTexts.en.option(12, 1, true)).toBe(" · 12 ep · 1 season");
    expect(publishTexts.en.option(0, 0, false)).toBe(" · 0 ep · draft");
    expect(publishTexts.en.option(30, 2, false)).toBe(" · 30 ep · 2 seasons · draft");
    expect(publishTexts.km.option(12, 2, false)).toBe(" · 12 ភាគ · 2 រដូវកាល · សេចក្ដីព្រាង");
    expect(publishTexts.en.addsTo("Night Market", null)).toBe("Adds to Night Market");
    expect(publishTexts.en.addsTo("Night Market", 4)).toBe("Adds to Night Market, season 4");
    expect(publishTexts.km.addsTo("ផ្ទះ", 4)).toBe("បន្ថែមទៅ ផ្ទះ រដូវកាលទី 4");
    expect(publishTexts.en.heldNew("Night Market", "Try again")).toBe('This series is already on the site as "Night Market". Try again adds the episodes left to it.');
    expect(publishTexts.en.heldExisting("Night Market", null, "Resume")).toBe('Episodes are already on the site in "Night Market". Resume adds the episodes left to it.');
    expect(publishTexts.en.heldExisting("Night Market", 4, "Try again")).toBe('Episodes are already on the site in "Night Market", season 4. Try again adds the episodes left to it.');
  });

  it.each([
    ["Signing in", "កំពុងចូល"],
    ["Creating the series", "កំពុងបង្កើតរឿង"],
    ["Paused", "បានផ្អាក"],
    ["Uploading episode 2 of 5", "កំពុងផ្ទុកភាគ 2 ក្នុងចំណោម 5 ឡើង"],
    ["Adding episode 12", "កំពុងបន្ថែមភាគ 12"],
    ["Uploading episode 2 of five", "Uploading episode 2 of five"],
    ["Stopped. Resume to continue.", "Stopped. Resume to continue."],
  ])("puts the job's note %j into Khmer", (note, khmer) => {
    expect(khmerNote(note)).toBe(khmer);
    expect(publishTexts.km.note(note)).toBe(khmer);
    expect(publishTexts.en.note(note)).toBe(note);
  });
});

describe("the language kept in local storage", () => {
  it.each([
    ["km", "km"],
    ["en", "en"],
    ["KM", "en"],
    [" km", "en"],
    [null, "en"],
  ] as const)("reads %j as %s", (value, lang) => {
    expect(readPublishLang({ getItem: () => value })).toBe(lang);
  });

  it("takes English from storage that cannot be read, and lets a refused write be", () => {
    const broken = {
      getItem: (): string | null => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("full");
      },
    };
    expect(readPublishLang(broken)).toBe("en");
    expect(readPublishLang(null)).toBe("en");
    expect(() => writePublishLang(broken, "km")).not.toThrow();
    const kept = new Map<string, string>();
    writePublishLang({ setItem: (key, value) => void kept.set(key, value) }, "km");
    expect([...kept]).toEqual([["publish-lang", "km"]]);
  });
});

describe("the web address and the titles", () => {
  it.each([
    ["My Film: Part 2!", "my-film-part-2"],
    ["  --Hello__World--  ", "hello-world"],
    ["ផ្ទះមាត់ទន្លេ", ""],
    ["Café Noir", "caf-noir"],
    ["a".repeat(120), "a".repeat(80)],
  ])("slugify(%j) is %j", (text, slug) => {
    expect(slugify(text)).toBe(slug);
  });

  it("fills the Khmer title from a Khmer film and leaves the English one empty", () => {
    const khmer = withFilm({ ...initialForm("orvanta"), slug: "typed", slugTouched: true }, { title: "រឿងខ្មែរ" });
    expect([khmer.title, khmer.titleKm, khmer.slug, khmer.slugTouched]).toEqual(["", "រឿងខ្មែរ", "", false]);
    expect(publishChecks({ ...khmer, episodes: ready().episodes })[0]).toBe("needTitle");
    const english = withFilm(khmer, { title: "My Film: Part 2!" });
    expect([english.title, english.titleKm, english.slug]).toEqual(["My Film: Part 2!", "", "my-film-part-2"]);
  });

  it("titles added episodes in Khmer only when the series has only a Khmer title", () => {
    const chosen = ["/c/x part-10.mp4", "/c/x part-2.mp4", "/c/x part-1.mp4"];
    const khmer = addEpisodes([], chosen, { title: "", titleKm: "ផ្ទះ" });
    expect(khmer.map((e) => e.title)).toEqual(["ភាគ 1", "ភាគ 2", "ភាគ 3"]);
    const both = addEpisodes([], chosen, { title: "House", titleKm: "ផ្ទះ" });
    expect(both.map((e) => e.title)).toEqual(["Episode 1", "Episode 2", "Episode 3"]);
  });

  it("suggests the season after a series' last one", () => {
    expect(nextSeasonText(series({ last_season: 3 }))).toBe("4");
    expect(nextSeasonText(series({ last_season: 0 }))).toBe("");
    expect(nextSeasonText(null)).toBe("");
  });
});

describe("the episode list", () => {
  it("sorts added videos by the numbers in their names, skips the listed ones and numbers on from the list", () => {
    const start = [{ path: "/c/a part-2.mp4", title: "Pilot" }];
    const added = addEpisodes(start, ["/c/a part-10.mp4", "/c/a part-2.mp4", "/c/a part-9.mp4", "/c/a part-10.mp4"], { title: "A", titleKm: "" });
    expect(added).toEqual([
      { path: "/c/a part-2.mp4", title: "Pilot" },
      { path: "/c/a part-9.mp4", title: "Episode 2" },
      { path: "/c/a part-10.mp4", title: "Episode 3" },
    ]);
    expect(addEpisodes(added, ["/c/a part-9.mp4"], { title: "A", titleKm: "" })).toBe(added);
  });

  it("compares names with their numbers by value", () => {
    const names = ["ep-10.mp4", "ep-2.mp4", "ep-02b.mp4", "ep-1.mp4", "Ep-3.mp4", "ep.mp4", "ep-010.mp4"];
    expect([...names].sort(naturalCompare)).toEqual(["Ep-3.mp4", "ep-1.mp4", "ep-2.mp4", "ep-02b.mp4", "ep-010.mp4", "ep-10.mp4", "ep.mp4"]);
  });

  it("moves an episode up and down but not past either end", () => {
    const rows = ["a", "b", "c"].map((path) => ({ path, title: path }));
    expect(moveEpisode(rows, 0, 1).map((r) => r.path)).toEqual(["b", "a", "c"]);
    expect(moveEpisode(rows, 2, -1).map((r) => r.path)).toEqual(["a", "c", "b"]);
    expect(moveEpisode(rows, 0, -1)).toBe(rows);
    expect(moveEpisode(rows, 2, 1)).toBe(rows);
  });
});

describe("the checks", () => {
  it("passes a ready new series", () => {
    expect(publishChecks(ready())).toEqual([]);
  });

  it("lists every failing check in its order", () => {
    const everything = ready({ title: " ", slug: "ផ្ទះ", episodes: [], season: "0", free: "1.5", price: "-1", fullPrice: "", fullPriceWas: "x", views: "2.5" });
    expect(publishChecks(everything)).toEqual(["needTitle", "needSlug", "needEpisode", "badSeason", "badFree", "badPrice", "badFull", "badWas", "badViews"]);
    expect(publishChecks(ready({ target: "existing", seriesId: null, season: "x", free: "x", fullPrice: "" }))).toEqual(["chooseSeries", "badSeason"]);
  });

  it.each([
    ["", true],
    ["1", true],
    ["1000", true],
    [" 7 ", true],
    ["0", false],
    ["1001", false],
    ["1.5", false],
    ["a", false],
    ["-2", false],
  ])("a season of %j is valid: %s", (season, valid) => {
    expect(seasonValid(season)).toBe(valid);
    expect(publishChecks(ready({ season })).includes("badSeason")).toBe(!valid);
  });

  it("counts a blank number as 0, except the whole-series price", () => {
    expect(publishChecks(ready({ free: "", price: " ", fullPriceWas: "", views: "" }))).toEqual([]);
    expect(publishChecks(ready({ fullPrice: "" }))).toEqual(["badFull"]);
    expect(publishChecks(ready({ fullPrice: "Infinity" }))).toEqual(["badFull"]);
    expect(publishChecks(ready({ fullPrice: "0" }))).toEqual([]);
  });

  // Each field's text, and the sentence it gets (none when the site can take it).
  const en = publishTexts.en;
  it.each([
    ["free", "4294967295", null],
    ["free", "4294967296", en.badFree],
    ["free", "99999999999", en.badFree],
    ["free", "-1", en.badFree],
    ["free", "1e3", en.badFree],
    ["free", "0x10", en.badFree],
    ["free", "៣", en.badFree],
    ["free", " 07 ", null],
    ["price", "4294967295", null],
    ["price", "4294967296", en.badPrice],
    ["price", "+5", en.badPrice],
    ["views", "9007199254740991", null],
    ["views", "9007199254740992", en.badViews],
    ["views", "99999999999999999999", en.badViews],
    ["views", "1e3", en.badViews],
    ["views", "-0", en.badViews],
    ["fullPrice", "4.99", null],
    ["fullPrice", "5.", null],
    ["fullPrice", ".5", null],
    ["fullPrice", "99999999999999999999", null],
    ["fullPrice", "1e3", en.badFull],
    ["fullPrice", "0x10", en.badFull],
    ["fullPrice", "-1", en.badFull],
    ["fullPrice", "4,99", en.badFull],
    ["fullPrice", "៤.៩៩", en.badFull],
    ["fullPrice", "9".repeat(400), en.badFull],
    ["fullPriceWas", "1e3", en.badWas],
    ["fullPriceWas", "0x10", en.badWas],
    ["fullPriceWas", "Infinity", en.badWas],
    ["season", "1e3", en.badSeason],
    ["season", "0x10", en.badSeason],
    ["season", "៣", en.badSeason],
    ["season", "010", null],
  ] as const)("%s of %j gets %j", (field, text, sentence) => {
    const checks = publishChecks(ready({ [field]: text }));
    expect(checks.length > 0 ? en[checks[0]] : null).toBe(sentence);
    if (sentence === null) {
      // What is sent is the number typed, so the command reads it.
      const record = startPublishSettings(ready({ [field]: text }), { url: "https://orvantamax.com", email: "e@o.com" }, "/lib");
      const sent = JSON.parse(JSON.stringify(record));
      const value = { free: sent.series.free_episodes, price: sent.series.episode_price, views: sent.series.views_base, fullPrice: sent.series.full_price, fullPriceWas: sent.series.full_price_was, season: sent.season }[field];
      expect(value).toBe(Number(text));
    }
  });

  it("sends 0 coins for the second site when the hidden field holds what it cannot take", () => {
    const form = ready({ site: "telmaro", price: "1e3" });
    expect(publishChecks(form)).toEqual([]);
    expect(startPublishSettings(form, { url: "https://telmarodrama.com", email: "e@t.com" }, "/lib").series.episode_price).toBe(0);
  });

  it("checks the coins only for a new series on the first site", () => {
    expect(publishChecks(ready({ price: "2.5" }))).toEqual(["badPrice"]);
    expect(publishChecks(ready({ price: "2.5", site: "telmaro" }))).toEqual([]);
    expect(publishChecks(ready({ price: "2.5", target: "existing", seriesId: 7 }))).toEqual([]);
  });
});

describe("the start_publish record", () => {
  const account = { url: "https://orvantamax.com", email: "editor@orvantamax.com" };

  it("is sent with its keys in order, numbers read and texts trimmed", () => {
    const form = ready({
      title: "  My Film ",
      slug: "My Film: Part 2!",
      titleKm: " រឿង ",
      synopsis: " A film. ",
      credit: " Dubbed by us ",
      genres: [2, 1],
      free: "",
      price: "25",
      fullPrice: "9.5",
      views: "100",
      color: "#3a5bd0",
      published: true,
      poster: "/p/poster.jpg",
      season: "",
    });
    const record = startPublishSettings(form, account, "/lib/My Film");
    expect(JSON.stringify(record)).toBe(
      JSON.stringify({
        site: "orvanta",
        url: "https://orvantamax.com",
        email: "editor@orvantamax.com",
        dir: "/lib/My Film",
        series: {
          title: "My Film",
          slug: "my-film-part-2",
          title_km: "រឿង",
          synopsis: "A film.",
          synopsis_km: "",
          genres: [2, 1],
          free_episodes: 0,
          episode_price: 25,
          full_price: 9.5,
          full_price_was: 0,
          views_base: 100,
          credit: "Dubbed by us",
          color: "#3a5bd0",
          published: true,
          featured: false,
        },
        poster: "/p/poster.jpg",
        banner: null,
        episodes: [{ path: "/lib/My Film/episodes/My Film ep-01.mp4", title: "Episode 1" }],
        series_id: null,
        season: null,
      }),
    );
  });

  it("belongs to the first episode's folder without a film, and names the chosen series and season", () => {
    const form = ready({ target: "existing", seriesId: 9, season: "4", site: "telmaro", episodes: [{ path: "C:\\chunks\\a part-01.mp4", title: "Episode 1" }] });
    const record = startPublishSettings(form, account, null);
    expect(record.dir).toBe("C:\\chunks");
    expect([record.series_id, record.season, record.series.episode_price]).toEqual([9, 4, 20]);
  });

  // The job the screen shows, the film's folder, and the folder the publish goes to: a stopped
  // job's own, wherever its episode now lies, so that its series is found there.
  const elsewhere = ready({ episodes: [{ path: "/elsewhere/Rain ep-01 recut.mp4", title: "Episode 1" }] });
  it.each([
    ["no job and no film", "/elsewhere", null, null],
    ["no job and a film", "/lib/Rain", null, "/lib/Rain"],
    ["a failed job and no film", "/films", "failed", null],
    ["a paused job and no film", "/films", "paused", null],
    ["a failed job and a film", "/films", "failed", "/lib/Rain"],
    ["a done job and no film", "/elsewhere", "done", null],
    ["a running job and no film", "/elsewhere", "running", null],
  ] as const)("with %s the job is kept in %s", (_, dir, state, filmDir) => {
    const shown = state === null ? null : job({ id: "publish-1", dir: "/films", state });
    expect(startPublishSettings(elsewhere, account, filmDir, shown).dir).toBe(dir);
  });
});

describe("choosing a site", () => {
  it("makes a new series again and clears the chosen genres, keeping the season", () => {
    const before = ready({ target: "existing", seriesId: 7, season: "4", genres: [1, 2] });
    const after = withSite(before, "telmaro");
    expect([after.site, after.target, after.seriesId, after.genres, after.season]).toEqual(["telmaro", "new", null, [], "4"]);
  });
});

describe("a publish job's progress", () => {
  it("counts a paused job's episodes after the series part", () => {
    expect(pausedCounts(job({ id: "p", state: "paused", parts_done: 3, parts_total: 6 }), 5)).toEqual({ done: 2, total: 5 });
    expect(pausedCounts(job({ id: "p", state: "paused", parts_done: 0, parts_total: 6 }), 5)).toEqual({ done: 0, total: 5 });
  });

  it("marks up the videos the job sent wherever they now stand in the list", () => {
    const settings = { episodes: [{ path: "/c/a.mp4", title: "Episode 1" }, { path: "/c/b.mp4", title: "Episode 2" }, { path: "/c/c.mp4", title: "Episode 3" }] };
    const failed = job({ id: "p", state: "failed", parts_done: 3, parts_total: 4, settings });
    // b and a swapped, c removed, d added after the job ran.
    const listed = ["/c/b.mp4", "/c/a.mp4", "/c/d.mp4"];
    expect(listed.map((path, i) => episodeRowState(i + 1, failed, path))).toEqual(["done", "done", null]);
    const running = job({ id: "p", state: "running", parts_done: 3, parts_total: 4, settings });
    expect(["/c/c.mp4", "/c/a.mp4"].map((path, i) => episodeRowState(i + 1, running, path))).toEqual(["now", "done"]);
  });

  it("marks the episodes up and the one being sent", () => {
    const states = (fields: Parameters<typeof job>[0]) => [1, 2, 3, 4].map((k) => episodeRowState(k, job(fields)));
    expect(states({ id: "p", state: "running", parts_done: 2, parts_total: 5 })).toEqual(["done", "now", null, null]);
    expect(states({ id: "p", state: "paused", parts_done: 2, parts_total: 5 })).toEqual(["done", null, null, null]);
    expect(states({ id: "p", state: "done", parts_done: 5, parts_total: 5 })).toEqual(["done", "done", "done", "done"]);
    expect(episodeRowState(1, null)).toBeNull();
  });

  // The first part makes the series (or finds one on the site); one part follows per episode.
  it.each([
    ["failed", "new", 1, null, { made: true, title: "Night Market" }],
    ["paused", "new", 2, null, { made: true, title: "Night Market" }],
    ["failed", "new", 0, null, null],
    // Asked again with a changed form, the job carries the series an earlier run of it made.
    ["failed", "new", 0, 100, { made: true, title: "Night Market" }],
    ["failed", "existing", 1, 9, null],
    ["failed", "existing", 2, 9, { made: false, seriesId: 9, season: 4 }],
    ["paused", "existing", 3, 9, { made: false, seriesId: 9, season: 4 }],
    ["running", "new", 2, null, null],
    ["queued", "existing", 2, 9, null],
    ["done", "new", 3, null, null],
  ] as const)("holds on the site, for a %s job of a %s series with %i parts done and series id %s: %j", (state, target, done, seriesId, held) => {
    const settings = { series: { title: "Night Market" }, series_id: seriesId, season: target === "new" ? null : 4 };
    expect(siteHold(job({ id: "p", tool: "publish", state, parts_done: done, parts_total: 3, settings }), target)).toEqual(held);
  });

  it("holds nothing without a job or settings to read", () => {
    expect(siteHold(null, "new")).toBeNull();
    expect(siteHold(job({ id: "p", state: "failed", parts_done: 2, settings: null }), "new")).toBeNull();
  });

  it("shows the site's address without its scheme", () => {
    expect(addressWithoutScheme("https://orvantamax.com")).toBe("orvantamax.com");
    expect(addressWithoutScheme("http://127.0.0.1:8123/")).toBe("127.0.0.1:8123/");
  });
});

describe("the run the screen follows", () => {
  const memory = () => {
    const kept = new Map<string, string>();
    return {
      kept,
      storage: {
        getItem: (key: string) => kept.get(key) ?? null,
        setItem: (key: string, value: string) => void kept.set(key, value),
        removeItem: (key: string) => void kept.delete(key),
      },
    };
  };

  it("is kept with its form as typed and read back whole", () => {
    const { kept, storage } = memory();
    const form = ready({ title: " My Film ", slug: "My Film!", slugTouched: true, target: "existing", seriesId: 9, season: "4", poster: "/p.jpg", genres: [3, -2] });
    storeFollowedRun(storage, { id: "publish-0000000000000009", form });
    expect([...kept.keys()]).toEqual(["publish-run"]);
    expect(loadFollowedRun(storage)).toEqual({ state: "read", value: { id: "publish-0000000000000009", form } });
    dropFollowedRun(storage);
    expect(loadFollowedRun(storage)).toEqual({ state: "none" });
  });

  it.each([
    ["text that is not JSON", "{"],
    ["no id", JSON.stringify({ form: ready() })],
    ["an empty id", JSON.stringify({ id: "", form: ready() })],
    ["no form", JSON.stringify({ id: "publish-1" })],
    ["a field missing", JSON.stringify({ id: "publish-1", form: { ...ready(), credit: undefined } })],
    ["a site that is not one", JSON.stringify({ id: "publish-1", form: ready({ site: "other" as never }) })],
    ["a number where text is kept", JSON.stringify({ id: "publish-1", form: { ...ready(), free: 3 } })],
    ["an episode without its title", JSON.stringify({ id: "publish-1", form: { ...ready(), episodes: [{ path: "/a.mp4" }] } })],
    ["a genre that is not a number", JSON.stringify({ id: "publish-1", form: { ...ready(), genres: ["3"] } })],
  ])("is dropped when stored with %s", (_, text) => {
    expect(loadFollowedRun({ getItem: () => text })).toEqual({ state: "dropped" });
  });

  it("keeps only the row's path and title of a stored episode", () => {
    const text = JSON.stringify({ id: "publish-1", form: { ...ready(), episodes: [{ path: "/a.mp4", title: "A", extra: 1 }] } });
    const read = loadFollowedRun({ getItem: () => text });
    expect(read.state === "read" && read.value.form.episodes).toEqual([{ path: "/a.mp4", title: "A" }]);
  });

  it.each([
    ["failed", "read", "show"],
    ["paused", "waiting", "show"],
    ["done", "read", "forget"],
    ["running", "read", "afresh"],
    ["queued", "read", "afresh"],
    [null, "read", "forget"],
    [null, "waiting", "wait"],
    [null, "failed", "afresh"],
  ] as const)("on coming back, a run whose job is %s with the job list %s is %s", (state, list, outcome) => {
    expect(followedRunOnEntry(state === null ? null : { state }, list)).toBe(outcome);
  });
});
