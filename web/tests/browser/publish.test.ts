// The Publish screen in a real browser, over the preview back end and, where the test must see
// what is sent, over a fake of the shell's bridge.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { builtPages } from "./pages";
import { answerInPage, calls, emit, keepScreenshot, release, stopClock, waitingOn, type FakeBridgeConfig } from "./support";

const openPage = builtPages();

const strip = (page: Page) => page.locator(".strip");
const status = (page: Page) => page.locator(".strip-status");
const primary = (page: Page) => strip(page).locator(".btn-primary");
const seasonField = (page: Page) => page.getByRole("textbox", { name: "Season" });
const rows = (page: Page) => page.locator(".publish-list > li");
const rowFiles = (page: Page) => rows(page).locator(".ellipsis").allTextContents();
const rowTitles = (page: Page) => rows(page).locator("input").evaluateAll((inputs) => inputs.map((input) => (input as HTMLInputElement).value));

/**
 * Waits until the screen has the account of the chosen site, which the out port names: a start
 * asked for before then does nothing.
 */
const accountRead = (page: Page) => expect.poll(() => strip(page).locator(".port").last().innerText()).toContain("orvantamax.com");

async function toPublish(page: Page, film?: RegExp): Promise<void> {
  if (film) {
    await page.locator(".film-select-btn").click();
    await page.getByRole("option", { name: film }).click();
  }
  await page.locator(".tab", { hasText: "Publish" }).click();
  await page.locator(".publish-work").waitFor();
}

async function open(search: string, film?: RegExp, options: { bridge?: FakeBridgeConfig; clock?: boolean } = {}): Promise<Page> {
  const page = await openPage(search, options);
  await toPublish(page, film);
  return page;
}

describe("the publish screen over the preview", () => {
  it("makes a new series from a film's episodes with genres, added videos, pictures and their tint, and follows the upload", async () => {
    const page = await open("?orvanta&films", /Sample Film A/, { clock: true });
    await expect.poll(() => rowFiles(page)).toEqual([1, 2, 3, 4].map((n) => `Sample Film A ep-0${n}.mp4`));
    expect(await rowTitles(page)).toEqual(["Episode 1", "Episode 2", "Episode 3", "Episode 4"]);
    expect(await page.getByLabel("Title in English").inputValue()).toBe("Sample Film A");
    expect(await page.locator(".publish-slug input").inputValue()).toBe("sample-film-a");
    // One site signed in: no site buttons.
    expect(await page.getByRole("group", { name: "Site" }).count()).toBe(0);
    expect(await page.locator(".publish-pic").nth(1).innerText()).toContain("sample-film-a.banner.jpg");
    // The account is read apart from the episodes.
    await expect.poll(() => strip(page).locator(".port").last().innerText()).toMatch(/orvantamax\.com\s+editor@orvantamax\.com/);

    // Genres, ticked in an order of their own.
    await expect.poll(() => page.locator(".publish-genres label").allInnerTexts()).toEqual(["Drama · រឿងភាគ", "Comedy · កំប្លែង", "Action"]);
    await page.getByLabel(/^Comedy/).check();
    await page.getByLabel(/^Drama/).check();

    // Two more videos, in the order of their numbers; adding them again adds nothing.
    await page.getByRole("button", { name: "Add videos" }).click();
    await expect.poll(() => rows(page).count()).toBe(6);
    await page.getByRole("button", { name: "Add videos" }).click();
    expect((await rowFiles(page)).slice(4)).toEqual(["Lecture recording part-2.mp4", "Lecture recording part-10.mp4"]);
    expect((await rowTitles(page)).slice(4)).toEqual(["Episode 5", "Episode 6"]);
    expect(await rows(page).count()).toBe(6);
    expect(await page.getByRole("button", { name: "Move episode 1 up" }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Move episode 6 down" }).isDisabled()).toBe(true);
    await page.getByRole("button", { name: "Move episode 5 down" }).click();
    expect((await rowFiles(page)).slice(4)).toEqual(["Lecture recording part-10.mp4", "Lecture recording part-2.mp4"]);
    await page.getByRole("button", { name: "Remove episode 6" }).click();
    expect(await rows(page).count()).toBe(5);
    await page.getByLabel("Episode 5 title").fill("The Lecture");

    // The poster gives the backdrop its colour; removing the poster leaves the colour.
    await page.locator(".publish-pic").first().getByRole("button", { name: "Choose" }).click();
    await expect.poll(() => page.locator(".publish-color").innerText()).toContain("#3a5bd0");
    expect(await page.locator(".publish-pic").first().innerText()).toContain("Key art.jpg");
    await page.locator(".publish-pic").first().getByRole("button", { name: "Remove" }).click();
    expect(await page.locator(".publish-pic").first().innerText()).toContain("None");
    expect(await page.locator(".publish-color").innerText()).toContain("#3a5bd0");

    // A blank whole-series price is refused; a blank free count is 0 and passes.
    await page.getByLabel("Free episodes").fill("");
    await page.getByLabel("Price for the whole series").fill("");
    await expect.poll(() => status(page).textContent()).toBe("Price for the whole series must be a number, 0 or more, such as 4.99.");
    expect(await primary(page).isDisabled()).toBe(true);
    expect(await primary(page).getAttribute("title")).toBe("Price for the whole series must be a number, 0 or more, such as 4.99.");
    await page.getByLabel("Price for the whole series").fill("4.99");
    await expect.poll(() => status(page).textContent()).toBe("A draft: only admins see it");
    await page.getByLabel("Published (visible to everyone)").check();
    expect(await status(page).textContent()).toBe("Viewers see it as soon as it is up");
    expect(await primary(page).textContent()).toBe("Publish 5 episodes");
    await keepScreenshot(page, "publish-en");

    // The upload: stopped while the second episode goes up, the form is locked and the rows show
    // how far it is.
    await primary(page).click();
    await expect.poll(() => status(page).textContent()).toMatch(/^Uploading episode 2 of 5 · \d+%$/);
    await stopClock(page);
    const texts = await rows(page).evaluateAll((items) => items.map((li) => [li.getAttribute("data-state"), li.querySelector(".publish-up")?.textContent ?? null]));
    expect(texts.slice(0, 3)).toEqual([
      ["done", "✓ Up"],
      ["now", null],
      [null, null],
    ]);
    expect(await page.getByRole("progressbar", { name: "Publish" }).count()).toBe(1);
    for (const control of [page.getByLabel("Title in English"), page.getByLabel(/^Comedy/), page.getByLabel("A series already on the site"), page.getByRole("button", { name: "Add videos" }), page.getByLabel("Episode 3 title"), page.getByRole("button", { name: "Remove episode 3" })]) {
      expect(await control.isDisabled()).toBe(true);
    }
    await strip(page).getByRole("button", { name: "Pause" }).dispatchEvent("click");
    await expect.poll(() => status(page).textContent()).toBe("Paused after 1 of 5 episodes");
    // The series is on the site: what chooses it stays, the rest of the form opens again.
    expect(await page.locator(".publish-held").textContent()).toBe('This series is already on the site as "Sample Film A". Resume adds the episodes left to it.');
    for (const control of [page.getByLabel("Title in English"), page.locator(".publish-slug input"), page.getByLabel("A series already on the site"), seasonField(page)]) {
      expect(await control.isDisabled()).toBe(true);
    }
    for (const control of [page.getByLabel("Title in Khmer"), page.getByLabel("Credit line"), page.getByLabel("Episode 3 title")]) {
      expect(await control.isDisabled()).toBe(false);
    }
    await page.clock.resume();
    await strip(page).getByRole("button", { name: "Resume" }).click();
    await expect.poll(() => status(page).textContent()).toBe("✓ Published 5 episodes");
    expect(await rows(page).locator(".publish-up").count()).toBe(5);
    expect(await primary(page).textContent()).toBe("Open on Orvanta Max");
    expect(await primary(page).isDisabled()).toBe(false);
    expect(await page.getByLabel("Free episodes").isDisabled()).toBe(true);
  });

  it("switches the site, keeping the season, and adds to a series already on the site", async () => {
    const page = await open("?orvanta&telmaro");
    const sites = page.getByRole("group", { name: "Site" });
    expect(await sites.getByRole("button").allTextContents()).toEqual(["Orvanta Max", "Telmaro Drama"]);
    expect(await page.locator(".publish-work .note").last().textContent()).toBe(
      "Add MP4 or WebM files, such as the chunks 6 Split made, or choose a film that 5 Combine cut into episodes.",
    );
    expect(await status(page).textContent()).toBe("Give the series an English title. The site needs one, even for a Khmer film.");
    expect(await page.getByLabel("Coins per locked episode").count()).toBe(1);

    await page.getByLabel("A series already on the site").check();
    const select = page.getByRole("combobox");
    await expect.poll(() => select.locator("option").allTextContents()).toEqual(["The River House · 12 ep · 1 season", "Night Market · 0 ep · draft"]);
    expect(await seasonField(page).inputValue()).toBe("2");
    expect(await page.locator(".panel-right h2").textContent()).toBe("The series stays as it is");
    await select.selectOption({ label: "Night Market · 0 ep · draft" });
    expect(await seasonField(page).inputValue()).toBe("");
    await seasonField(page).fill("1");
    expect(await page.locator(".publish-fields .side-section").first().locator("> .note").textContent()).toBe(
      "Night Market has no seasons yet, so its 0 episodes show apart from season 1. Set their Season on the site, such as 1, to make them season 1.",
    );
    await page.getByRole("button", { name: "Add videos" }).click();
    await expect.poll(() => status(page).textContent()).toBe("Adds to Night Market, season 1");
    await expect.poll(() => strip(page).locator(".port").last().innerText()).toMatch(/orvantamax\.com\s+Night Market/);
    for (const season of ["0", "1001", "1.5", "x"]) {
      await seasonField(page).fill(season);
      await expect.poll(() => status(page).textContent()).toBe("The season must be a whole number from 1 to 1000, or empty.");
    }
    await seasonField(page).fill("1000");
    await expect.poll(() => status(page).textContent()).toBe("Adds to Night Market, season 1000");

    // The other site: a new series again, the season as typed, and no coins.
    await sites.getByRole("button", { name: "Telmaro Drama" }).click();
    expect(await sites.getByRole("button", { name: "Telmaro Drama" }).getAttribute("aria-pressed")).toBe("true");
    expect(await page.getByLabel("A new series").isChecked()).toBe(true);
    expect(await seasonField(page).inputValue()).toBe("1000");
    expect(await page.getByLabel("Coins per locked episode").count()).toBe(0);
    await expect.poll(() => strip(page).locator(".port").last().innerText()).toMatch(/telmarodrama\.com\s+editor@telmarodrama\.com/);
    await page.getByLabel("Title in English").fill("Night Market: Part 2!");
    expect(await page.locator(".publish-slug input").inputValue()).toBe("night-market-part-2");
    await page.locator(".publish-slug input").fill("ផ្ទះ");
    await page.getByLabel("Title in English").fill("Night Market");
    expect(await page.locator(".publish-slug input").inputValue()).toBe("ផ្ទះ");
    await expect.poll(() => status(page).textContent()).toBe("Give the series a web address in Latin letters.");
  });

  it("reads in Khmer once chosen, also after a reload", async () => {
    const page = await open("?orvanta&films", /Sample Film A/);
    await page.getByRole("group", { name: "Language" }).getByRole("button", { name: "ខ្មែរ" }).click();
    await expect.poll(() => page.locator("main.tool").getAttribute("lang")).toBe("km");
    expect(await page.evaluate(() => localStorage.getItem("publish-lang"))).toBe("km");

    await page.reload();
    await toPublish(page, /Sample Film A/);
    await expect.poll(() => page.locator(".strip-title").textContent()).toBe("ផ្សាយ");
    await expect.poll(() => rowTitles(page)).toEqual(["Episode 1", "Episode 2", "Episode 3", "Episode 4"]);
    expect(await page.locator("main.tool").getAttribute("lang")).toBe("km");
    expect(await page.getByRole("group", { name: "ភាសា" }).getByRole("button", { name: "ខ្មែរ" }).getAttribute("aria-pressed")).toBe("true");
    expect(await page.locator(".publish-head h2").textContent()).toBe("4 ភាគ · ផ្ទុកឡើងតាមលំដាប់នេះ ជាភាគទី 1, 2, 3…");
    expect(await primary(page).textContent()).toBe("ផ្សាយ 4 ភាគ");
    await expect.poll(() => page.locator(".publish-genres label").allInnerTexts()).toEqual(["រឿងភាគ · Drama", "កំប្លែង · Comedy", "Action"]);
    // The Khmer face is the one drawn.
    await page.evaluate(() => document.fonts.ready);
    expect(await page.locator(".strip-title").evaluate((e) => getComputedStyle(e).fontFamily)).toContain("Noto Sans Khmer");
    expect(await page.evaluate(() => [...document.fonts].some((face) => face.family.includes("Noto Sans Khmer") && face.status === "loaded"))).toBe(true);
    await keepScreenshot(page, "publish-km");

    await page.getByRole("button", { name: "English" }).click();
    await expect.poll(() => page.locator(".strip-title").textContent()).toBe("Publish");
    expect(await page.evaluate(() => localStorage.getItem("publish-lang"))).toBe("en");
  });
});

describe("the publish screen in the application window", () => {
  const settings = {
    orvanta_url: "https://orvantamax.com",
    orvanta_email: "editor@orvantamax.com",
    telmaro_url: "https://telmarodrama.com",
    telmaro_email: "",
  };
  const job = (fields: Record<string, unknown>) => ({
    id: "publish-0000000000000009",
    tool: "publish",
    dir: "/chunks",
    inputs: [],
    output: null,
    settings: null,
    state: "running",
    parts_done: 0,
    parts_total: 3,
    note: "",
    part_fraction: 0,
    problems: 0,
    error: null,
    log: [],
    created_at: 10,
    updated_at: 10,
    ...fields,
  });
  const bridge = (answers: Record<string, unknown> = {}, failures: Record<string, string> = {}): FakeBridgeConfig => ({
    answers: {
      key_statuses: { orvanta_max: true },
      get_settings: settings,
      publish_genres: [],
      publish_series: [{ id: 9, title: "Night Market", title_km: "ផ្សាររាត្រី", slug: "night-market", published: true, episodes: 4, last_season: 3 }],
      "plugin:dialog|open": ["/chunks/Night Harbour part-02.mp4", "/chunks/Night Harbour part-01.mp4"],
      start_publish: job({ state: "queued" }),
      resume_job: job({ state: "running" }),
      "plugin:opener|open_url": null,
      ...answers,
    },
    failures,
  });

  it("sends the episodes to a series on the site, follows its notes in Khmer, retries a failure and opens the series", async () => {
    const page = await open("", undefined, { bridge: bridge({}, { publish_genres: "Could not reach the site: connection refused. Check the connection, then resume." }) });
    await expect.poll(() => page.locator(".app-error").textContent()).toContain("Could not reach the site: connection refused.");
    // The banner draws before the screen's own note of the same failure.
    await expect.poll(() => page.locator(".publish-fields .side-section").nth(2).locator(".note").textContent()).toBe(
      "The site's genres could not be loaded. You can add them on the site later.",
    );

    await page.getByRole("button", { name: "Add videos" }).click();
    await expect.poll(() => rowFiles(page)).toEqual(["Night Harbour part-01.mp4", "Night Harbour part-02.mp4"]);
    expect(await strip(page).locator(".port").first().innerText()).toMatch(/Night Harbour part-01\.mp4\s+2 episodes/);
    await page.getByLabel("A series already on the site").check();
    await expect.poll(() => seasonField(page).inputValue()).toBe("4");
    await expect.poll(() => status(page).textContent()).toBe("Adds to Night Market, season 4");
    await accountRead(page);
    await primary(page).click();
    await expect.poll(async () => (await calls(page)).filter((call) => call.name === "start_publish").length).toBe(1);
    const sent = (await calls(page)).find((call) => call.name === "start_publish")!.args.settings as Record<string, unknown>;
    expect(Object.keys(sent)).toEqual(["site", "url", "email", "dir", "series", "poster", "banner", "episodes", "series_id", "season"]);
    expect([sent.site, sent.url, sent.email, sent.dir, sent.series_id, sent.season]).toEqual(["orvanta", "https://orvantamax.com", "editor@orvantamax.com", "/chunks", 9, 4]);
    expect(sent.episodes).toEqual([
      { path: "/chunks/Night Harbour part-01.mp4", title: "Episode 1" },
      { path: "/chunks/Night Harbour part-02.mp4", title: "Episode 2" },
    ]);
    // The status follows the start's answer, which comes after the call.
    await expect.poll(() => status(page).textContent()).toBe("Starting · 0%");

    // In Khmer, the job's notes read in Khmer; its error reads as it comes.
    await page.getByRole("button", { name: "ខ្មែរ" }).click();
    await emit(page, "job://progress", job({ parts_done: 1, note: "Uploading episode 1 of 2", part_fraction: 0.5, updated_at: 11 }));
    await expect.poll(() => status(page).textContent()).toBe("កំពុងផ្ទុកភាគ 1 ក្នុងចំណោម 2 ឡើង · 50%");
    await emit(page, "job://progress", job({ state: "failed", parts_done: 2, error: "The site answered 502.", updated_at: 12 }));
    await expect.poll(() => status(page).textContent()).toBe("បរាជ័យ៖ The site answered 502.");
    expect(await page.locator(".publish-work .fail-box").innerText()).toContain("The site answered 502.");
    await page.getByRole("button", { name: "English" }).click();
    expect(await rows(page).first().locator(".publish-up").textContent()).toBe("✓ Up");
    // Nothing changed: the same form goes again, and the back end resumes the job it names.
    await strip(page).getByRole("button", { name: "Try again" }).click();
    await expect.poll(async () => (await calls(page)).filter((call) => call.name === "start_publish").map((call) => call.args)).toEqual([
      { settings: sent },
      { settings: sent },
    ]);

    await emit(page, "job://progress", job({ state: "done", parts_done: 3, output: "https://orvantamax.com/admin/series/9", updated_at: 13 }));
    await expect.poll(() => status(page).textContent()).toBe("✓ Published 2 episodes");
    await strip(page).getByRole("button", { name: "Open on Orvanta Max" }).click();
    await expect.poll(async () => (await calls(page)).filter((call) => call.name === "plugin:opener|open_url").map((call) => call.args)).toEqual([
      { url: "https://orvantamax.com/admin/series/9" },
    ]);
  });

  it("sends an episode retitled after a failure as it now reads, and keeps the title of one already up", async () => {
    const page = await open("", undefined, { bridge: bridge() });
    await page.getByRole("button", { name: "Add videos" }).click();
    await expect.poll(() => rowFiles(page)).toEqual(["Night Harbour part-01.mp4", "Night Harbour part-02.mp4"]);
    await page.getByLabel("A series already on the site").check();
    await expect.poll(() => seasonField(page).inputValue()).toBe("4");
    await accountRead(page);
    await primary(page).click();
    await expect.poll(() => status(page).textContent()).toBe("Starting · 0%");
    const settings = (await calls(page)).find((call) => call.name === "start_publish")!.args.settings;
    await emit(page, "job://progress", job({ state: "failed", parts_done: 2, settings, error: "The site said: The video server is busy.", updated_at: 12 }));
    await expect.poll(() => status(page).textContent()).toBe("Failed: The site said: The video server is busy.");

    expect(await rows(page).first().locator(".publish-up").textContent()).toBe("✓ Up");
    expect(await rows(page).first().locator("input").isDisabled()).toBe(true);
    // An episode is up in the series: its series and season stay as sent.
    expect(await page.locator(".publish-held").textContent()).toBe('Episodes are already on the site in "Night Market", season 4. Try again adds the episodes left to it.');
    for (const control of [page.getByRole("combobox", { name: "Series" }), seasonField(page), page.getByLabel("A new series")]) {
      expect(await control.isDisabled()).toBe(true);
    }
    await rows(page).nth(1).locator("input").fill("Finale ភាគចុង");
    // Moved above the episode already up, the failed one is still the one to send.
    await rows(page).nth(1).getByRole("button", { name: "Move episode 2 up" }).click();
    await expect.poll(() => rowTitles(page)).toEqual(["Finale ភាគចុង", "Episode 1"]);
    expect(await rows(page).nth(1).locator(".publish-up").textContent()).toBe("✓ Up");
    expect(await rows(page).first().locator(".publish-up").count()).toBe(0);

    // The changed form opens the job anew.
    await answerInPage(page, "start_publish", (args) => ({
      id: "publish-0000000000000009",
      tool: "publish",
      dir: "/chunks",
      inputs: [],
      output: null,
      settings: args.settings,
      state: "queued",
      parts_done: 0,
      parts_total: 3,
      note: "",
      part_fraction: 0,
      problems: 0,
      error: null,
      log: [],
      created_at: 13,
      updated_at: 13,
    }));
    await strip(page).getByRole("button", { name: "Try again" }).click();
    await expect.poll(async () => (await calls(page)).filter((call) => call.name === "start_publish").length).toBe(2);
    expect((await calls(page)).filter((call) => call.name === "resume_job")).toEqual([]);
    const again = (await calls(page)).filter((call) => call.name === "start_publish")[1].args.settings as Record<string, unknown>;
    expect(again.episodes).toEqual([
      { path: "/chunks/Night Harbour part-02.mp4", title: "Finale ភាគចុង" },
      { path: "/chunks/Night Harbour part-01.mp4", title: "Episode 1" },
    ]);
    await expect.poll(() => status(page).textContent()).toBe("Starting · 0%");
  });

  it("says beside each selling field why the site could not take its number", async () => {
    const page = await open("", undefined, { bridge: bridge() });
    await page.getByRole("button", { name: "Add videos" }).click();
    await page.getByLabel("Title in English").fill("Night Harbour");
    const field = (label: string) => page.getByLabel(label, { exact: true });
    await field("Starting views").fill("99999999999999999999");
    await field("Free episodes").fill("1e3");
    const errors = () => page.locator(".settings-panel .field-error").allTextContents();
    await expect.poll(errors).toEqual([
      "Free episodes must be a whole number from 0 to 4294967295, written with the digits 0 to 9.",
      "Starting views must be a whole number from 0 to 9007199254740991, written with the digits 0 to 9.",
    ]);
    expect(await field("Starting views").getAttribute("aria-invalid")).toBe("true");
    expect(await primary(page).isDisabled()).toBe(true);
    await primary(page).click({ force: true });
    expect((await calls(page)).filter((call) => call.name === "start_publish")).toEqual([]);
    await field("Starting views").fill("120");
    await field("Free episodes").fill("3");
    await expect.poll(errors).toEqual([]);
  });

  it("keeps the colour when the poster's tint fails", async () => {
    const page = await open("", undefined, { bridge: bridge({ "plugin:dialog|open": "/pictures/poster.png" }, { publish_tint: "ffmpeg could not read the picture." }) });
    await page.locator(".publish-pic").first().getByRole("button", { name: "Choose" }).click();
    await expect.poll(() => page.locator(".publish-pic").first().innerText()).toContain("poster.png");
    await expect.poll(async () => (await calls(page)).filter((call) => call.name === "publish_tint").map((call) => call.args)).toEqual([{ poster: "/pictures/poster.png" }]);
    expect(await page.locator(".publish-color").innerText()).toContain("None");
    expect(await page.locator(".app-error").count()).toBe(0);
  });

  it("adds nothing when the video chooser is cancelled", async () => {
    const cancelled = await open("", undefined, { bridge: bridge({ "plugin:dialog|open": null }) });
    await cancelled.getByRole("button", { name: "Add videos" }).click();
    await expect.poll(async () => (await calls(cancelled)).filter((call) => call.name === "plugin:dialog|open").length).toBe(1);
    expect(await rows(cancelled).count()).toBe(0);
  });

  // A film of the library, cut into one episode; another one to choose instead.
  const film = (title: string) => ({
    dir: `/lib/${title}`,
    version: 1,
    title,
    stem: title,
    source: `${title}.mp4`,
    facts: { duration_s: 61, size_bytes: 1000 },
    created_at: 1,
    files: [],
    chain: null,
  });
  const filmBridge = (answers: Record<string, unknown> = {}) =>
    bridge({
      list_films: [film("Night Harbour"), film("Storm")],
      publish_found: { episodes: ["/lib/Night Harbour/Night Harbour ep-01.mp4"], banner: null },
      start_publish: job({ state: "queued", dir: "/lib/Night Harbour" }),
      ...answers,
    });
  const followed = (page: Page) => page.evaluate(() => localStorage.getItem("publish-run"));
  const leaveAndComeBack = async (page: Page) => {
    await page.locator("[aria-label='Home']").click();
    await page.locator(".publish-work").waitFor({ state: "detached" });
    await toPublish(page);
  };
  // The film's episode published with a credit line and a free count of its own; the site
  // refuses the video once the series is made.
  const publishAndFail = async (page: Page) => {
    await expect.poll(() => rowFiles(page)).toEqual(["Night Harbour ep-01.mp4"]);
    await page.getByLabel("Credit line").fill("Made in Phnom Penh");
    await page.getByLabel("Free episodes").fill("2");
    await accountRead(page);
    await primary(page).click();
    await expect.poll(() => status(page).textContent()).toBe("Starting · 0%");
    const settings = (await calls(page)).find((call) => call.name === "start_publish")!.args.settings;
    const failed = job({ state: "failed", dir: "/lib/Night Harbour", parts_done: 1, parts_total: 2, settings, error: "The site answered 413.", updated_at: 12 });
    await emit(page, "job://progress", failed);
    await expect.poll(() => status(page).textContent()).toBe("Failed: The site answered 413.");
    return { settings: settings as Record<string, unknown>, failed };
  };
  const showsTheStoppedRun = async (page: Page) => {
    await expect.poll(() => status(page).textContent()).toBe("Failed: The site answered 413.");
    expect(await page.locator(".publish-work .fail-box").innerText()).toContain("The site answered 413.");
    // Try again waits for the account as well.
    await expect.poll(() => strip(page).getByRole("button", { name: "Try again" }).isEnabled()).toBe(true);
    expect(await rowFiles(page)).toEqual(["Night Harbour ep-01.mp4"]);
    expect(await page.getByLabel("Title in English").inputValue()).toBe("Night Harbour");
    // The series made stays the one Try again goes on with.
    expect(await page.getByLabel("Title in English").isDisabled()).toBe(true);
    expect(await page.locator(".publish-held").textContent()).toBe('This series is already on the site as "Night Harbour". Try again adds the episodes left to it.');
    expect(await page.getByLabel("Credit line").inputValue()).toBe("Made in Phnom Penh");
    expect(await page.getByLabel("Free episodes").inputValue()).toBe("2");
  };

  it("shows a stopped run again with its form after the screen was left and after a restart, and mends it in that run's folder", async () => {
    const page = await open("", /Night Harbour/, { bridge: filmBridge() });
    const { settings, failed } = await publishAndFail(page);

    await leaveAndComeBack(page);
    await showsTheStoppedRun(page);

    // Started again: the job list holds the stopped run, and no film is chosen.
    const listed = await page.addInitScript((stopped) => (window as unknown as { __fake: { jobs: unknown[] } }).__fake.jobs.push(stopped), failed);
    try {
      await page.reload();
      await toPublish(page);
      await showsTheStoppedRun(page);
      expect(await page.locator(".film-select-btn").innerText()).toContain("All films");

      // The video swapped for one from another folder: the mend goes to the stopped run's folder.
      await rows(page).first().getByRole("button", { name: "Remove episode 1" }).click();
      await answerInPage(page, "plugin:dialog|open", () => ["/elsewhere/Night Harbour ep-01 recut.mp4"]);
      await page.getByRole("button", { name: "Add videos" }).click();
      await expect.poll(() => rowFiles(page)).toEqual(["Night Harbour ep-01 recut.mp4"]);
      await strip(page).getByRole("button", { name: "Try again" }).click();
      await expect.poll(async () => (await calls(page)).filter((call) => call.name === "start_publish").length).toBe(1);
      const mend = (await calls(page)).find((call) => call.name === "start_publish")!.args.settings as Record<string, unknown>;
      expect(mend).toEqual({ ...settings, episodes: [{ path: "/elsewhere/Night Harbour ep-01 recut.mp4", title: "Episode 1" }] });
      expect(mend.dir).toBe("/lib/Night Harbour");
    } finally {
      await listed.dispose();
    }

    // Done, the run is not shown again.
    await emit(page, "job://progress", { ...failed, state: "done", parts_done: 2, error: null, output: "https://orvantamax.com/admin/series/9", updated_at: 14 });
    await expect.poll(() => status(page).textContent()).toBe("✓ Published 1 episode");
    await expect.poll(() => followed(page)).toBeNull();
    await leaveAndComeBack(page);
    expect(await page.locator(".publish-work .fail-box").count()).toBe(0);
    expect(await rows(page).count()).toBe(0);
    expect(await status(page).textContent()).toBe("Give the series an English title. The site needs one, even for a Khmer film.");
  });

  it("keeps no run to show again that ended before the answer to its mend came", async () => {
    // Each start of the page holds the answers to starts until they are let go.
    const page = await open("", /Night Harbour/, { bridge: { ...filmBridge(), holds: ["start_publish"] } });
    await release(page, "start_publish");
    const { failed } = await publishAndFail(page);
    const listed = await page.addInitScript((stopped) => (window as unknown as { __fake: { jobs: unknown[] } }).__fake.jobs.push(stopped), failed);
    try {
      await page.reload();
      await toPublish(page);
      await showsTheStoppedRun(page);
      await strip(page).getByRole("button", { name: "Try again" }).click();
      await expect.poll(() => waitingOn(page, "start_publish")).toBe(1);
      await emit(page, "job://progress", { ...failed, state: "done", parts_done: 2, error: null, output: "https://orvantamax.com/admin/series/9", updated_at: 14 });
      await expect.poll(() => status(page).textContent()).toBe("✓ Published 1 episode");
      // The answer is taken in before the page runs anything the test asks of it next.
      await release(page, "start_publish");
      expect(await followed(page)).toBeNull();
      expect(await status(page).textContent()).toBe("✓ Published 1 episode");
    } finally {
      await listed.dispose();
    }
  });

  it("starts afresh once the run it followed was started over, when another film is chosen, and from a stored run that does not read", async () => {
    // Started over from the job list, the run is gone when the program starts again.
    const page = await open("", /Night Harbour/, { bridge: filmBridge() });
    await publishAndFail(page);
    expect(await followed(page)).not.toBeNull();
    await page.reload();
    await toPublish(page, /Night Harbour/);
    await expect.poll(() => rowFiles(page)).toEqual(["Night Harbour ep-01.mp4"]);
    expect(await page.locator(".publish-work .fail-box").count()).toBe(0);
    expect(await page.getByLabel("Credit line").inputValue()).toBe("");
    await expect.poll(() => followed(page)).toBeNull();

    // Another film chosen on the screen forgets the run, also for coming back.
    await publishAndFail(page);
    await page.locator(".film-select-btn").click();
    await page.getByRole("option", { name: /Storm/ }).click();
    await expect.poll(() => page.getByLabel("Title in English").inputValue()).toBe("Storm");
    expect(await page.locator(".publish-work .fail-box").count()).toBe(0);
    expect(await followed(page)).toBeNull();
    await leaveAndComeBack(page);
    expect(await page.locator(".publish-work .fail-box").count()).toBe(0);
    // The screen fills the film's titles after it has drawn.
    await expect.poll(() => page.getByLabel("Title in English").inputValue()).toBe("Storm");

    // A stored run that does not read is dropped, and the screen opens as the film's.
    await page.evaluate(() => localStorage.setItem("publish-run", JSON.stringify({ id: "publish-0000000000000009", form: { site: "orvanta" } })));
    await leaveAndComeBack(page);
    await expect.poll(() => followed(page)).toBeNull();
    await expect.poll(() => page.getByLabel("Title in English").inputValue()).toBe("Storm");
  });

  it("shows a stopped run for a series on the site again with its series and season chosen", async () => {
    const listed = [
      { id: 9, title: "Night Market", title_km: "ផ្សាររាត្រី", slug: "night-market", published: true, episodes: 4, last_season: 3 },
      { id: 11, title: "River Town", title_km: null, slug: "river-town", published: false, episodes: 2, last_season: 1 },
    ];
    const page = await open("", undefined, { bridge: bridge({ publish_series: listed }) });
    await page.getByRole("button", { name: "Add videos" }).click();
    await expect.poll(() => rowFiles(page)).toEqual(["Night Harbour part-01.mp4", "Night Harbour part-02.mp4"]);
    await page.getByLabel("A series already on the site").check();
    await expect.poll(() => seasonField(page).inputValue()).toBe("4");
    await page.getByRole("combobox", { name: "Series" }).selectOption("11");
    await seasonField(page).fill("5");
    await accountRead(page);
    await primary(page).click();
    await expect.poll(() => status(page).textContent()).toBe("Starting · 0%");
    const sent = (await calls(page)).find((call) => call.name === "start_publish")!.args.settings as Record<string, unknown>;
    expect([sent.series_id, sent.season]).toEqual([11, 5]);
    await emit(page, "job://progress", job({ state: "paused", parts_done: 2, settings: sent, note: "Stopped. Resume to continue.", updated_at: 12 }));
    await expect.poll(() => status(page).textContent()).toBe("Paused after 1 of 2 episodes");

    await page.locator("[aria-label='Home']").click();
    await page.locator(".publish-work").waitFor({ state: "detached" });
    await toPublish(page);
    await expect.poll(() => status(page).textContent()).toBe("Paused after 1 of 2 episodes");
    expect(await page.getByLabel("A series already on the site").isChecked()).toBe(true);
    await expect.poll(() => page.getByRole("combobox", { name: "Series" }).inputValue()).toBe("11");
    expect(await seasonField(page).inputValue()).toBe("5");
    await strip(page).getByRole("button", { name: "Resume" }).click();
    await expect.poll(async () => (await calls(page)).filter((call) => call.name === "start_publish").map((call) => call.args.settings)).toEqual([sent, sent]);
  });
});
