// The home screen in a real browser: over the preview back end, and over a fake of the shell's
// bridge where the test decides the films, the chain states and the jobs.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { builtPages } from "./pages";
import {
  answerInPage,
  calledNames,
  calls,
  emit,
  keepScreenshot,
  release,
  setListed,
  stopClock,
  type FakeBridgeConfig,
} from "./support";

const openPage = builtPages();

async function open(search = "", bridge?: FakeBridgeConfig, viewport = { width: 1440, height: 900 }, clock = false): Promise<Page> {
  const page = await openPage(search, { bridge, viewport, clock });
  await page.locator(".home").waitFor();
  return page;
}

const facts = {
  duration_s: 5025,
  size_bytes: 2_400_000_000,
  container: "mov,mp4",
  width: 1280,
  height: 720,
  video_codec: "h264",
  fps: 25,
  audio_codec: "aac",
  audio_channels: 2,
  audio_sample_rate: 48000,
};

function fileView(name: string, tool: string | null, stale: string[] = [], size = 1000) {
  return { name, size_bytes: size, record: tool ? { tool, made_at: 1, settings: null, inputs: {} } : null, stale_inputs: stale };
}

function filmView(title: string, fields: Record<string, unknown> = {}) {
  const stem = title.toLowerCase().replace(/\W+/g, "-");
  return {
    dir: `/lib/${title}`,
    version: 1,
    title,
    stem,
    source: `${stem}.mp4`,
    facts,
    created_at: 1,
    files: [fileView(`${stem}.mp4`, "imported", [], 2_400_000_000)],
    chain: null,
    dub_in_another_window: false,
    dub_on_another_computer: "",
    ...fields,
  };
}

function chain(state: Record<string, unknown>) {
  return { state, speakers_checked: true, confirmed_usd: {}, updated_at: 1 };
}

function job(id: string, state: string, fields: Record<string, unknown> = {}) {
  return {
    id,
    tool: "transcribe",
    dir: "/lib/Film A",
    inputs: [],
    output: null,
    settings: null,
    state,
    parts_done: 1,
    parts_total: 4,
    note: "",
    part_fraction: 0,
    problems: 0,
    error: null,
    log: [],
    created_at: 1,
    updated_at: 1,
    ...fields,
  };
}

const listening = (page: Page, event: string) =>
  page.evaluate((name) => (window as unknown as { __fake: { listening: (e: string) => number } }).__fake.listening(name), event);
const box = (page: Page) => page.locator(".chain-box");
const route = (page: Page) =>
  page.evaluate(() => document.querySelector("main")?.className + "|" + (document.querySelector("main h1")?.textContent ?? ""));
const liveRegion = (page: Page) => page.locator('.sr-only[role="status"]');

describe("the home screen over the preview back end", () => {
  it("starts empty, then adds a film and walks its full dub through the cost and speaker checks", async () => {
    const page = await open();
    expect(await page.locator(".continue-card > .card-head h2, .continue-card .empty h2").textContent()).toBe("No film yet");
    await expect.poll(() => page.locator(".files-card .empty-line").textContent()).toBe(
      "Nothing here yet. Your films and every file the tools make will be listed here.",
    );
    await expect.poll(() => page.locator(".jobs-card .empty-line").textContent()).toBe("No jobs yet.");
    const cards = page.locator(".tool-card");
    expect(await cards.locator(".tool-card-name").allTextContents()).toEqual(["Download", "Transcribe", "Translate", "Voice", "Combine", "Split", "Poster"]);
    expect(await cards.nth(2).locator(".io").textContent()).toBe(".srt.km.srt");
    expect(await cards.nth(2).locator("path").getAttribute("d")).toBe("M2 6h19M16 2l5 4-5 4");
    await keepScreenshot(page, "home-empty");

    await page.getByRole("button", { name: "Start a full dub" }).click();
    // The preview's canned transcription cost waits for the user.
    await expect.poll(() => box(page).getAttribute("data-state")).toBe("confirm_cost");
    expect(await page.locator(".continue-card > .card-head h2, .continue-card .empty h2").textContent()).toBe("Full dub · Sample Film A");
    expect(await box(page).locator(".chain-text").textContent()).toBe(
      "2 Transcribe sends 2:14:08 of sound from the film to the transcription engine, about $0.45. Nothing is sent until you agree.",
    );
    expect(await page.locator(".step[data-current] .step-name").textContent()).toBe("Transcribe");
    expect(await liveRegion(page).textContent()).toBe("Full dub of Sample Film A: 2 Transcribe waits for you to agree to its cost.");

    await box(page).getByRole("button", { name: "Review the cost" }).click();
    const sheet = page.getByRole("dialog", { name: "Go on with 2 Transcribe?" });
    await sheet.waitFor();
    expect(await sheet.locator(".sheet-rows dt").allTextContents()).toEqual(["Film", "Step", "Sends", "Estimated cost"]);
    expect(await sheet.locator(".sheet-rows dd").allTextContents()).toEqual([
      "Sample Film A",
      "2 Transcribe",
      "2:14:08 of sound from the film to the transcription engine",
      "≈ $0.45",
    ]);
    expect(await sheet.locator(".sheet-notice").textContent()).toBe("Nothing else is sent. The full dub stops again before the next paid step.");
    await sheet.getByLabel("Don't ask again for runs under $1").check();
    await sheet.getByRole("button", { name: "Start 2 Transcribe" }).click();

    await expect.poll(() => box(page).getAttribute("data-state")).toBe("running");
    expect(await box(page).locator(".chain-text").textContent()).toBe("Running 2 Transcribe. You can leave this screen; the dub goes on by itself.");
    // After transcription the dub stops for the speakers before anything is translated.
    await expect.poll(() => box(page).getAttribute("data-state")).toBe("check_speakers");
    expect(await page.locator(".step[data-current] .step-name").textContent()).toBe("Transcribe");
    expect(await liveRegion(page).textContent()).toBe("Full dub of Sample Film A: check the speakers, then go on.");
    await box(page).getByRole("button", { name: "Speakers are right, go on" }).click();
    await expect.poll(() => box(page).locator(".chain-text").textContent()).toMatch(/^3 Translate sends .*, about \$0\.37\./);

    // The ticked box was kept: the paid-runs setting now reads 1.
    await page.getByRole("button", { name: "Settings and API keys" }).click();
    await expect.poll(() => page.getByLabel("Don't ask before runs under $1").isChecked()).toBe(true);
  });

  it("searches as typed after a pause, shows the films again for a blank search, and leads hits to their tool", async () => {
    const page = await open("?films");
    const search = page.getByLabel("Search films and subtitles");
    expect(await search.getAttribute("placeholder")).toBe("Search films and subtitle text");
    await search.fill("market");
    const rows = page.locator(".hit-row");
    await expect.poll(() => rows.count()).toBe(2);
    expect(await rows.nth(0).locator("span").allTextContents()).toEqual(["Sample Film A", "0:00:04", "I told you, I was at the market."]);
    expect(await page.locator(".files-card .files-scroll").getAttribute("aria-live")).toBe("polite");

    await search.fill("   ");
    expect(await page.locator(".film-group").count()).toBe(2);
    await search.fill("  zzz ");
    await expect.poll(() => page.locator(".files-card .empty-line").textContent()).toBe('Nothing in your films or their subtitles matches "zzz".');

    // A title hit only chooses the film.
    await search.fill("film b");
    await expect.poll(() => rows.count()).toBe(1);
    expect(await rows.nth(0).locator(".mono").textContent()).toBe("film");
    await rows.nth(0).click();
    expect(await page.locator(".film-select-value").textContent()).toBe("Sample Film B");
    expect(await route(page)).toBe("home|Dub a whole film into Khmer");

    await search.fill("market");
    await expect.poll(() => rows.count()).toBe(2);
    await rows.nth(0).click();
    expect(await page.locator(".film-select-value").textContent()).toBe("Sample Film A");
    expect(await page.locator(".tab[aria-current]").textContent()).toContain("Transcribe");
  });

  it("hands a pasted or entered web address to the download screen, and keeps anything else", async () => {
    const page = await open();
    const link = page.getByLabel("or paste a YouTube or Facebook link");
    expect(await link.getAttribute("placeholder")).toBe("https://");
    expect(await link.getAttribute("spellcheck")).toBe("false");
    const paste = (text: string) =>
      link.evaluate((input, value) => {
        const data = new DataTransfer();
        data.setData("text/plain", value);
        return input.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
      }, text);
    // Not handed over: the paste goes ahead into the box.
    expect(await paste("www.youtube.com/watch?v=1")).toBe(true);
    expect(await paste("https://example.com/a film")).toBe(true);
    await link.fill("not a link");
    await link.press("Enter");
    expect(await route(page)).toBe("home|Dub a whole film into Khmer");
    expect(await link.inputValue()).toBe("not a link");

    expect(await paste("  https://www.youtube.com/watch?v=abc \n")).toBe(false);
    expect(await page.locator(".tab[aria-current]").textContent()).toContain("Download");

    await page.getByRole("button", { name: "Home" }).click();
    await page.getByLabel("or paste a YouTube or Facebook link").fill("  https://fb.watch/x1 ");
    await page.getByLabel("or paste a YouTube or Facebook link").press("Enter");
    expect(await page.locator(".tab[aria-current]").textContent()).toContain("Download");
  });
});

describe("the home screen in the application window", () => {
  it("continues the older film's paused dub, and the next film once that dub is stopped", async () => {
    const films = [filmView("Film A"), filmView("Film B", { chain: chain({ state: "paused", step: "voice" }) })];
    const page = await open("", { answers: { list_films: films, chain_run: null } });
    await expect.poll(() => page.locator(".continue-card > .card-head h2, .continue-card .empty h2").textContent()).toBe("Full dub · Film B");
    expect(await page.locator(".continue-card .card-head .mono").textContent()).toBe("1:23:45");
    expect(await box(page).getAttribute("data-state")).toBe("paused");
    expect(await box(page).locator(".chain-text").textContent()).toBe("Paused at 4 Voice. Going on resumes it from its last finished part.");
    expect(await page.locator(".step[data-current] .step-name").textContent()).toBe("Voice");
    expect(await page.locator(".step .step-state").allTextContents()).toEqual(["Not started", "Not started", "Not started", "Not started", "Not started"]);

    await box(page).getByRole("button", { name: "Stop the full dub" }).click();
    await expect.poll(async () => (await calls(page)).filter((c) => c.name === "chain_run").map((c) => c.args)).toEqual([
      { dir: "/lib/Film B", answer: { answer: "stop" } },
    ]);
    // The box changes only with the feed.
    expect(await box(page).getAttribute("data-state")).toBe("paused");
    await emit(page, "chain://state", { dir: "/lib/Film B", chain: null });
    await expect.poll(() => page.locator(".continue-card > .card-head h2, .continue-card .empty h2").textContent()).toBe("Continue · Film A");
    expect(await box(page).count()).toBe(0);
    await page.getByRole("button", { name: "Dub the rest of this film" }).click();
    await expect.poll(async () => (await calls(page)).filter((c) => c.name === "chain_run").at(-1)?.args).toEqual({ dir: "/lib/Film A", answer: null });
  });

  it("shows each state of the dub with its own actions", async () => {
    const page = await open("", {
      answers: { list_films: [filmView("Film A")], chain_run: null, pause_job: null },
      failures: { get_settings: "The settings file cannot be read." },
    });
    await expect.poll(() => listening(page, "chain://state")).toBe(1);
    // Each state is saved before it is sent, so the film list read after it holds it too.
    const state = async (value: Record<string, unknown>) => {
      const film = filmView("Film A", { chain: chain(value) });
      await page.evaluate((listed) => ((window as unknown as { __fake: { films: unknown[] } }).__fake.films = [listed]), film);
      await emit(page, "chain://state", { dir: "/lib/Film A", chain: chain(value) });
    };
    const actions = () => box(page).locator(".chain-actions button").allTextContents();

    await state({ state: "check_speakers" });
    await expect.poll(() => box(page).locator(".chain-text").textContent()).toBe(
      "Transcribe is done. Check who speaks each line before anything is translated or voiced.",
    );
    expect(await actions()).toEqual(["Check the speakers", "Speakers are right, go on"]);
    expect(await page.locator(".step[data-current] .step-name").textContent()).toBe("Transcribe");

    await state({ state: "failed", step: "translate", error: "Add your Gemini key first." });
    await expect.poll(() => box(page).locator(".chain-text").textContent()).toBe("3 Translate failed: Add your Gemini key first.");
    expect(await actions()).toEqual(["Try again", "Open 3 Translate"]);
    expect(await box(page).evaluate((element) => getComputedStyle(element).userSelect)).toBe("text");

    // Pause shows only while the running step's newest job runs.
    await state({ state: "running", step: "translate" });
    await expect.poll(() => box(page).locator(".chain-text").textContent()).toBe("Running 3 Translate. You can leave this screen; the dub goes on by itself.");
    expect(await actions()).toEqual([]);
    await emit(page, "job://progress", job("translate-a", "running", { tool: "translate", updated_at: 5 }));
    await expect.poll(actions).toEqual(["Pause"]);
    await box(page).getByRole("button", { name: "Pause" }).click();
    await expect.poll(async () => (await calls(page)).find((c) => c.name === "pause_job")?.args).toEqual({ id: "translate-a" });
    await emit(page, "job://progress", job("translate-a", "paused", { tool: "translate", updated_at: 6 }));
    await expect.poll(actions).toEqual([]);

    // A tenth of a cent is written as such; the settings cannot be read, so nothing is confirmed.
    await state({ state: "confirm_cost", step: "voice", cost: { usd: 0.004, sends: "1,842 lines of 48,000 characters to Kiri TTS", basis: "Listed." } });
    await expect.poll(() => box(page).locator(".chain-text").textContent()).toBe(
      "4 Voice sends 1,842 lines of 48,000 characters to Kiri TTS, about under $0.01. Nothing is sent until you agree.",
    );
    await box(page).getByRole("button", { name: "Review the cost" }).click();
    const sheet = page.getByRole("dialog", { name: "Go on with 4 Voice?" });
    expect(await sheet.locator(".sheet-cost dd").textContent()).toBe("≈ under $0.01");
    expect(await sheet.getByLabel("Don't ask again for runs under $1").isChecked()).toBe(false);
    await sheet.getByLabel("Don't ask again for runs under $1").check();
    await sheet.getByRole("button", { name: "Start 4 Voice" }).click();
    await expect.poll(() => page.getByRole("alert").textContent()).toBe("The settings file cannot be read.");
    expect((await calledNames(page)).filter((name) => name === "chain_run")).toEqual([]);
    // Opening the sheet again starts with the box cleared.
    await box(page).getByRole("button", { name: "Review the cost" }).click();
    expect(await sheet.getByLabel("Don't ask again for runs under $1").isChecked()).toBe(false);
    await sheet.getByRole("button", { name: "Cancel" }).click();

    // A dub that went without lines says which, in the box and aloud; mended, it is whole again.
    const missing: [Record<string, unknown>, string][] = [
      [{ unvoiced: 2 }, "2 lines have no voice. Open 4 Voice to try them again."],
      [{ untranslated: 1 }, "1 line was not translated. Open 3 Translate to try it again."],
      [{ untranslated: 1, unvoiced: 1 }, "1 line was not translated and 1 line has no voice. Open 3 Translate and 4 Voice to try them again."],
    ];
    for (const [counts, text] of missing) {
      await state({ state: "done", ...counts });
      await expect.poll(() => box(page).locator(".chain-text").textContent()).toBe(`Finished, but ${text}`);
      expect(await liveRegion(page).textContent()).toBe(`Full dub of Film A finished, but ${text}`);
    }
    await state({ state: "done" });
    await expect.poll(() => box(page).locator(".chain-text").textContent()).toBe("Finished. film-a.km.mp4 has the Khmer dub.");
    expect(await page.locator(".step[data-current]").count()).toBe(0);
    expect(await liveRegion(page).textContent()).toBe("Full dub of Film A finished.");
    await box(page).getByRole("button", { name: "Open 5 Combine" }).click();
    expect(await page.locator(".tab[aria-current]").textContent()).toContain("Combine");
    expect(await page.locator(".film-select-value").textContent()).toBe("Film A");
  });

  it("saves the setting before it confirms the cost, when asked not to ask again", async () => {
    const settings = { library_dir: "/lib", dont_ask_under_usd: 0, translate_engine: "gemini", models: { x: 1 }, rates: {} };
    const page = await open("", {
      answers: {
        list_films: [filmView("Film A", { chain: chain({ state: "confirm_cost", step: "translate", cost: { usd: 0.37, sends: "cues", basis: "b" } }) })],
        chain_run: null,
        get_settings: settings,
        set_settings: null,
      },
    });
    await box(page).getByRole("button", { name: "Review the cost" }).click();
    await page.getByLabel("Don't ask again for runs under $1").check();
    await page.getByRole("button", { name: "Start 3 Translate" }).click();
    await expect.poll(async () => (await calls(page)).map((c) => c.name).filter((n) => ["get_settings", "set_settings", "chain_run"].includes(n)).slice(-3)).toEqual([
      "get_settings",
      "set_settings",
      "chain_run",
    ]);
    const all = await calls(page);
    expect(all.find((c) => c.name === "set_settings")?.args).toEqual({ settings: { ...settings, dont_ask_under_usd: 1 } });
    expect(all.find((c) => c.name === "chain_run")?.args).toEqual({ dir: "/lib/Film A", answer: { answer: "confirm", step: "translate", usd: 0.37 } });
  });

  it("lists every film's files with their maker, facts, state and next tool", async () => {
    const a = filmView("Film A", {
      files: [
        fileView("film-a.en.srt", "transcribe", [], 98_204),
        fileView("film-a.km.srt", "translate", ["film-a.en.srt"], 171_380),
        fileView("film-a.km.wav", "voice", [], 772_608_044),
        fileView("film-a.mp4", "imported", [], 2_400_000_000),
        fileView("notes.json", null, [], 412),
        fileView("poster.png", null, [], 80_000),
      ],
      source: "film-a.mp4",
    });
    const b = filmView("Subs Only", { facts: null, source: null, files: [fileView("subs-only.en.srt", "imported")] });
    const page = await open("", { answers: { list_films: [a, b], "plugin:opener|reveal_item_in_dir": null }, holds: ["list_films"] });
    expect(await page.locator(".files-card .empty-line").textContent()).toBe("Reading your films…");
    await release(page, "list_films");
    await expect.poll(() => page.locator(".film-group").count()).toBe(2);
    const heads = page.locator(".film-head");
    expect(await heads.nth(0).locator(".note").textContent()).toBe("1:23:45 · 720p · h264 · stereo · 2.4 GB");
    expect(await heads.nth(1).locator(".note").textContent()).toBe("subtitles only");
    const rows = page.locator(".film-group").nth(0).locator(".file-row");
    const table = await rows.evaluateAll((list) => list.map((row) => [...row.children].map((cell) => cell.textContent)));
    expect(table).toEqual([
      ["SRTfilm-a.en.srt", "2 Transcribe", "98.2 KB", "Current", "3 Translate"],
      ["SRTfilm-a.km.srt", "3 Translate", "171 KB", "Out of date", "4 Voice"],
      ["WAVfilm-a.km.wav", "4 Voice", "773 MB", "Current", "5 Combine"],
      ["MP4film-a.mp4", "Imported", "720p · stereo", "Current", "2 Transcribe"],
      ["JSONnotes.json", "Added by hand", "412 B", "Current", "2 Transcribe"],
      ["PNGposter.png", "Added by hand", "80.0 KB", "Current", "2 Transcribe"],
    ]);
    expect(await rows.nth(1).locator(".file-state").getAttribute("data-stale")).toBe("");
    expect(await rows.nth(0).locator(".file-state").getAttribute("data-stale")).toBeNull();

    await heads.nth(0).getByRole("button", { name: "Show in folder" }).click();
    await expect.poll(async () => (await calls(page)).find((c) => c.name === "plugin:opener|reveal_item_in_dir")?.args).toEqual({
      paths: ["/lib/Film A/film.json"],
    });
    await heads.nth(1).getByRole("button", { name: "Subs Only" }).click();
    expect(await page.locator(".film-select-value").textContent()).toBe("Subs Only");
    await rows.nth(2).getByRole("button", { name: "5 Combine" }).click();
    expect(await page.locator(".tab[aria-current]").textContent()).toContain("Combine");
    expect(await page.locator(".film-select-value").textContent()).toBe("Film A");
  });

  it("adds a film from the drop area through the file dialog, and marks it while files are dragged", async () => {
    const page = await open("", { answers: { "plugin:dialog|open": "/in/New Film.mkv" } });
    await expect.poll(() => listening(page, "window://drag-enter")).toBe(1);
    const zone = page.locator(".dropzone");
    // The mark follows each event in the render after it.
    await emit(page, "window://drag-enter", { paths: ["/in/x.mkv"], position: { x: 1, y: 1 } });
    await expect.poll(() => zone.getAttribute("data-over")).toBe("");
    await emit(page, "window://drag-leave", null);
    await expect.poll(() => zone.getAttribute("data-over")).toBeNull();
    await zone.click();
    await expect.poll(() => page.locator(".film-title").allTextContents()).toEqual(["New Film"]);
    expect(await page.locator(".continue-card > .card-head h2, .continue-card .empty h2").textContent()).toBe("Continue · New Film");
    expect((await calls(page)).find((c) => c.name === "create_film")?.args).toEqual({ path: "/in/New Film.mkv" });
  });

  it("shows the cards loading, with Start a full dub off, until the films and jobs are in; a film added meanwhile stays", async () => {
    const page = await open("", { answers: { list_films: [filmView("Film A")], "plugin:dialog|open": "/in/New Film.mkv" }, holds: ["list_films", "list_jobs"] });
    const start = page.getByRole("button", { name: "Start a full dub" });
    expect(await page.locator(".continue-card .loading-line").textContent()).toBe("Reading your films…");
    expect(await page.locator(".files-card .loading-line").textContent()).toBe("Reading your films…");
    expect(await page.locator(".files-card").getAttribute("aria-busy")).toBe("true");
    expect(await page.locator(".jobs-card .loading-line").textContent()).toBe("Reading the jobs…");
    // It tells the new film from those already listed, so it waits for the list.
    expect(await start.isDisabled()).toBe(true);
    await page.locator(".film-select-btn").click();
    expect(await page.locator(".menu .menu-empty").textContent()).toBe("Reading your films…");
    await page.keyboard.press("Escape");

    // Adding does not wait for the list, and the list answered after keeps the new film.
    await page.locator(".dropzone").click();
    await expect.poll(() => page.locator(".film-title").allTextContents()).toEqual(["New Film"]);
    await release(page, "list_films");
    await expect.poll(() => page.locator(".files-card").getAttribute("aria-busy")).toBe("false");
    expect(await page.locator(".film-title").allTextContents()).toEqual(["New Film", "Film A"]);
    expect(await start.isDisabled()).toBe(false);
    await release(page, "list_jobs");
    await expect.poll(() => page.locator(".jobs-card .empty-line").textContent()).toBe("No jobs yet.");
  });

  it("says in each card that the films or jobs could not be read, and reads the films again on Try again", async () => {
    const reason = "The library folder /lib cannot be read.";
    const page = await open("", { failures: { list_films: reason, list_jobs: "The jobs folder cannot be read." } });
    const films = page.locator(".files-card .load-failed");
    await expect.poll(() => films.locator("p").textContent()).toBe(`Your films could not be read. ${reason}`);
    expect(await page.locator(".continue-card .load-failed p").textContent()).toBe(`Your films could not be read. ${reason}`);
    expect(await page.locator(".jobs-card .load-failed p").textContent()).toBe("The jobs could not be read. The jobs folder cannot be read.");
    await page.locator(".film-select-btn").click();
    expect(await page.locator(".menu .load-failed p").textContent()).toBe(`Your films could not be read. ${reason}`);
    await page.keyboard.press("Escape");

    await answerInPage(page, "list_films", () => [
      { dir: "/lib/Film A", version: 1, title: "Film A", stem: "film-a", source: "film-a.mp4", facts: null, created_at: 1, files: [], chain: null },
    ]);
    await answerInPage(page, "list_jobs", () => []);
    await films.getByRole("button", { name: "Try again" }).click();
    await expect.poll(() => page.locator(".film-title").allTextContents()).toEqual(["Film A"]);
    expect(await page.locator(".continue-card .card-head h2").textContent()).toBe("Continue · Film A");
    // The job list is asked for again every 2 seconds as well.
    await expect.poll(() => page.locator(".jobs-card .empty-line").textContent()).toBe("No jobs yet.");
  });

  it("tells a films folder that cannot be read in the back end's sentence, never as an empty library", async () => {
    const cut = "The films folder /mnt/films cannot be read (Transport endpoint is not connected). Check that its drive or share is connected.";
    const rows: { name: string; bridge: FakeBridgeConfig; card: string; banner: string | null }[] = [
      { name: "a share that was cut", bridge: { failures: { list_films: cut } }, card: `Your films could not be read. ${cut}`, banner: cut },
      { name: "a folder that is simply empty", bridge: { answers: { list_films: [] } }, card: "No film yet", banner: null },
    ];
    for (const row of rows) {
      const page = await open("", row.bridge);
      const card = page.locator(".continue-card");
      await expect.poll(() => card.getAttribute("aria-busy"), { message: row.name }).toBe("false");
      expect(await card.locator(row.banner === null ? ".empty h2" : ".load-failed p").textContent(), row.name).toBe(row.card);
      expect(await card.locator(".empty").count(), row.name).toBe(row.banner === null ? 1 : 0);
      expect(await page.getByRole("alert").count(), row.name).toBe(row.banner === null ? 0 : 1);
      if (row.banner !== null) expect(await page.locator(".app-error span").textContent(), row.name).toBe(row.banner);
    }
  });

  it("says in the back end's sentence that the films folder is not answering, keeps the other screens at hand, and fills in once it answers", async () => {
    for (const folder of ["/mnt/films", "/mnt/ភាពយន្ត"]) {
      const sentence = `The films folder ${folder} is not answering. Its drive or share may be gone. Work on it will go on when it answers.`;
      const page = await open("", { failures: { list_films: sentence, list_jobs: sentence }, holds: ["list_films", "list_jobs"] });
      // As the back end does, the page is told before it is answered.
      await expect.poll(() => listening(page, "films://folder"), { message: folder }).toBe(1);
      await emit(page, "films://folder", { folder, answering: false, message: sentence });
      await release(page, "list_films");
      await release(page, "list_jobs");
      const card = page.locator(".continue-card");
      await expect.poll(() => card.locator(".empty p").textContent(), { message: folder }).toBe(sentence);
      expect(await card.locator(".empty h2").textContent()).toBe("Waiting for the films folder");
      expect(await card.getAttribute("aria-busy")).toBe("false");
      expect(await page.locator(".files-card .empty-line").textContent()).toBe(sentence);
      expect(await page.locator(".jobs-card .empty-line").textContent()).toBe("Reading the jobs…");
      // Nothing to dismiss and nothing to try again: it fills in by itself.
      expect(await page.getByRole("alert").count()).toBe(0);
      expect(await card.getByRole("button", { name: "Try again" }).count()).toBe(0);
      if (folder === "/mnt/films") await keepScreenshot(page, "home-films-folder-not-answering");
      await page.locator(".film-select-btn").click();
      expect(await page.locator(".menu .menu-empty").last().textContent()).toBe(sentence);
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: "Settings and API keys" }).click();
      expect(await page.locator(".settings > h1").textContent()).toBe("Settings");
      await page.getByRole("button", { name: "Home" }).click();
      await card.locator(".empty p").waitFor();

      await setListed(page, { films: [filmView("Harbour", { dir: `${folder}/Harbour` })], jobs: [job("transcribe-1", "paused", { dir: `${folder}/Harbour` })] });
      await answerInPage(page, "list_jobs", () => (window as unknown as { __fake: { jobs: unknown[] } }).__fake.jobs);
      await answerInPage(page, "list_films", () => (window as unknown as { __fake: { films: unknown[] } }).__fake.films);
      await emit(page, "films://folder", { folder, answering: true });
      await expect.poll(() => page.locator(".continue-card .card-head h2").textContent(), { message: folder }).toBe("Continue · Harbour");
      expect(await page.locator(".film-title").allTextContents()).toEqual(["Harbour"]);
      await expect.poll(() => page.locator(".job-card .job-title").allTextContents()).toEqual(["2 Transcribe · Harbour"]);
      expect(await page.getByRole("alert").count()).toBe(0);
    }
  });

  it("drops answers to a search the text has moved past, and notes a capped answer", async () => {
    const page = await open("", { answers: { list_films: [filmView("Film A")] } }, undefined, true);
    await answerInPage(page, "search_library", async (args) => {
      const query = String(args.query);
      // The answer to "slow" waits until the test lets it go, after the answer to "fast".
      const held = window as unknown as { __letSlowGo?: () => void; __slowAnswered?: boolean };
      if (query === "slow") {
        await new Promise<void>((go) => (held.__letSlowGo = go));
        setTimeout(() => (held.__slowAnswered = true));
      }
      const hit = (n: number, file: string | null) => ({ dir: "/lib/Film A", title: "Film A", file, n, start_ms: n * 1000, text: `${query} ${n}` });
      if (query.trim() === "many") return [{ ...hit(0, null), n: null, start_ms: null, text: "Film A" }, ...Array.from({ length: 200 }, (_, i) => hit(i + 1, "film-a.en.srt"))];
      if (query === "khmer") return [{ ...hit(12, "film-a.km.srt"), text: "កុំងាកក្រោយ។" }];
      return [hit(1, "film-a.en.srt")];
    });
    const search = page.getByLabel("Search films and subtitles");
    // The letters go in with the page's clock stopped, so however slowly this machine types,
    // no pause comes between them; the pause after the last one is then let run.
    await stopClock(page);
    await search.pressSequentially("slow");
    await page.clock.runFor(1000);
    await page.clock.resume();
    await expect.poll(() => page.evaluate(() => typeof (window as unknown as { __letSlowGo?: unknown }).__letSlowGo)).toBe("function");
    await search.fill("fast");
    await expect.poll(() => page.locator(".hit-row").allTextContents()).toEqual(["Film A0:00:01fast 1"]);
    await page.evaluate(() => (window as unknown as { __letSlowGo: () => void }).__letSlowGo());
    // Set in a task after the answer was handed back, so the page has dealt with it by then.
    await expect.poll(() => page.evaluate(() => (window as unknown as { __slowAnswered?: boolean }).__slowAnswered)).toBe(true);
    expect(await page.locator(".hit-row").allTextContents()).toEqual(["Film A0:00:01fast 1"]);
    const queries = (await calls(page)).filter((c) => c.name === "search_library").map((c) => c.args.query);
    // Typing "slow" a letter at a time sent it once, after the last letter.
    expect(queries).toEqual(["slow", "fast"]);

    await search.fill(" many ");
    await expect.poll(() => page.locator(".hit-row").count()).toBe(201);
    expect(await page.locator(".files-scroll > .note").textContent()).toBe("Showing the first 200 matches. Add a word to narrow it down.");
    // Sent as typed, spaces and all.
    expect((await calls(page)).filter((c) => c.name === "search_library").at(-1)?.args).toEqual({ query: " many " });

    await search.fill("khmer");
    await expect.poll(() => page.locator(".hit-row .khmer").textContent()).toBe("កុំងាកក្រោយ។");
    await page.locator(".hit-row").click();
    expect(await page.locator(".tab[aria-current]").textContent()).toContain("Translate");
    expect(await page.evaluate(() => sessionStorage.getItem("translate.focusCue"))).toBe(JSON.stringify({ srt: "/lib/Film A/film-a.km.srt", n: 12 }));
  });

  it("lists the six newest jobs with their marks, notes and actions", async () => {
    const page = await open("", {
      answers: { list_films: [filmView("Film A")], resume_job: null, pause_job: null },
    });
    await expect.poll(() => listening(page, "job://progress")).toBe(1);
    const records = [
      job("old-1", "done", { updated_at: 1 }),
      job("old-2", "done", { updated_at: 2 }),
      job("t1", "running", { tool: "translate", updated_at: 10, parts_done: 1, part_fraction: 0.5, note: "Translating batch 2 of 4" }),
      job("t2", "queued", { tool: "voice", updated_at: 9, parts_done: 0 }),
      job("t3", "paused", { updated_at: 8, parts_done: 2 }),
      job("t4", "failed", { tool: "combine", updated_at: 7, error: "The disk is full." }),
      job("t5", "done", { updated_at: 6, problems: 3, parts_done: 4 }),
      job("t6", "running", { tool: "sharpen", dir: "/lib/Gone", updated_at: 5 }),
    ];
    for (const record of records) await emit(page, "job://progress", record);
    const cards = page.locator(".job-card");
    await expect.poll(() => cards.count()).toBe(6);
    // A card names its film and offers Open once the film list is in, which is read beside the events.
    const shown = () =>
      cards.evaluateAll((list) =>
        list.map((card) => [
          card.getAttribute("data-state"),
          card.querySelector(".mark")?.getAttribute("class"),
          card.querySelector(".mark")?.getAttribute("aria-label"),
          card.querySelector(".job-title")?.textContent,
          card.querySelector(".job-head .mono")?.textContent,
          card.querySelector(".note")?.textContent,
          [...card.querySelectorAll(".job-actions button")].map((b) => b.textContent).join(","),
        ]),
      );
    await expect.poll(shown).toEqual([
      ["running", "mark mark-running", "running", "3 Translate · Film A", "38%", "Translating batch 2 of 4", "Pause,Open"],
      ["queued", "mark mark-running", "queued", "4 Voice · Film A", "0%", "queued", "Pause,Open"],
      ["paused", "mark mark-attention", "paused", "2 Transcribe · Film A", "50%", "paused", "Resume,Open"],
      ["failed", "mark mark-failed", "failed", "5 Combine · Film A", "25%", "Failed: The disk is full.", "Try again,Open"],
      ["done", "mark mark-done", "done", "2 Transcribe · Film A", "100%", "Finished · 3 to check", "Open"],
      ["running", "mark mark-running", "running", "sharpen · Film", "25%", "running", "Pause"],
    ]);

    await cards.nth(2).getByRole("button", { name: "Resume" }).click();
    await cards.nth(3).getByRole("button", { name: "Try again" }).click();
    await cards.nth(0).getByRole("button", { name: "Pause" }).click();
    await expect.poll(async () => (await calls(page)).filter((c) => c.name === "resume_job" || c.name === "pause_job").map((c) => [c.name, c.args])).toEqual([
      ["resume_job", { dir: "/lib/Film A", id: "t3" }],
      ["resume_job", { dir: "/lib/Film A", id: "t4" }],
      ["pause_job", { id: "t1" }],
    ]);
    await cards.nth(1).getByRole("button", { name: "Open" }).click();
    expect(await page.locator(".tab[aria-current]").textContent()).toContain("Voice");
    expect(await page.locator(".film-select-value").textContent()).toBe("Film A");
  });

  it("shows a job and a full dub that another window runs with no actions, and offers them once that window lets go", async () => {
    const page = await open("", { answers: { list_films: [filmView("Film A")], resume_job: null, chain_run: null } });
    const voicing = job("voice-a", "running", { tool: "voice", parts_done: 11, parts_total: 44, note: "Voicing cue 12 (11 of 43)", updated_at: 20, in_another_window: true });
    await setListed(page, {
      jobs: [voicing, job("t-own", "paused", { updated_at: 10, in_another_window: false })],
      films: [filmView("Film A", { chain: chain({ state: "running", step: "voice" }), dub_in_another_window: true })],
    });
    // The job list brings the other window's job; that it runs there reads the films again.
    const cards = page.locator(".job-card");
    await expect.poll(() => cards.count()).toBe(2);
    await expect.poll(() => box(page).locator(".chain-text").textContent()).toBe(
      "Running 4 Voice in another window of Morvell. Follow it there, or close that window to take it up here.",
    );
    expect(await box(page).locator(".chain-actions button").count()).toBe(0);
    const shown = () =>
      cards.evaluateAll((list) =>
        list.map((card) => [
          card.getAttribute("data-state"),
          card.querySelector(".job-head .mono")?.textContent,
          card.querySelector(".note")?.textContent,
          [...card.querySelectorAll(".job-actions button")].map((b) => b.textContent).join(","),
        ]),
      );
    expect(await shown()).toEqual([
      ["running", "25%", "Running in another window of Morvell · Voicing cue 12 (11 of 43)", "Open"],
      ["paused", "25%", "paused", "Resume,Open"],
    ]);
    expect(await page.locator(".step[data-current] .step-state").textContent()).toBe("Running: 25%");

    // Its progress comes with the list alone: the other window sends this one no events.
    await setListed(page, { jobs: [{ ...voicing, parts_done: 22, note: "Voicing cue 23 (22 of 43)" }] });
    await expect.poll(async () => (await shown())[0]).toEqual(["running", "50%", "Running in another window of Morvell · Voicing cue 23 (22 of 43)", "Open"]);

    // That window closed: the job and the dub read as stopped, and this window can take them up.
    await setListed(page, {
      jobs: [{ ...voicing, parts_done: 22, state: "paused", note: "Stopped. Resume to continue.", in_another_window: false }],
      films: [filmView("Film A", { chain: chain({ state: "paused", step: "voice" }), dub_in_another_window: false })],
    });
    await expect.poll(async () => (await shown())[0]).toEqual(["paused", "50%", "Stopped. Resume to continue.", "Resume,Open"]);
    await expect.poll(() => box(page).locator(".chain-text").textContent()).toBe("Paused at 4 Voice. Going on resumes it from its last finished part.");
    expect(await box(page).locator(".chain-actions button").allTextContents()).toEqual(["Go on", "Stop the full dub"]);
    await cards.nth(0).getByRole("button", { name: "Resume" }).click();
    await expect.poll(async () => (await calls(page)).filter((c) => c.name === "resume_job").map((c) => c.args)).toEqual([{ dir: "/lib/Film A", id: "voice-a" }]);
  });

  it("shows a job and a full dub that a copy on another computer runs with its name and no actions", async () => {
    const page = await open("", { answers: { list_films: [filmView("Film A")] } });
    const voicing = job("voice-a", "running", { tool: "voice", parts_done: 11, parts_total: 44, note: "Voicing cue 12 (11 of 43)", updated_at: 20, in_another_window: false, on_another_computer: "studio-b" });
    await setListed(page, {
      jobs: [voicing],
      films: [filmView("Film A", { chain: chain({ state: "running", step: "voice" }), dub_on_another_computer: "studio-b" })],
    });
    const cards = page.locator(".job-card");
    await expect.poll(() => cards.count()).toBe(1);
    await expect.poll(() => box(page).locator(".chain-text").textContent()).toBe(
      "Running 4 Voice on another computer (studio-b). Follow it there, or close Morvell there to take it up here.",
    );
    expect(await box(page).locator(".chain-actions button").count()).toBe(0);
    expect(await cards.nth(0).locator(".note").textContent()).toBe("Running on another computer (studio-b) · Voicing cue 12 (11 of 43)");
    expect(await cards.nth(0).locator(".job-actions button").allTextContents()).toEqual(["Open"]);
  });

  it("shows a job this window ran as taken over by the computer whose copy took it, with no actions", async () => {
    const page = await open("", { answers: { list_films: [filmView("Film A")] } });
    const voicing = job("voice-a", "running", { tool: "voice", parts_done: 11, parts_total: 44, note: "Voicing cue 12 (11 of 43)", updated_at: 20 });
    await setListed(page, { jobs: [{ ...voicing, in_another_window: false, on_another_computer: "" }] });
    const cards = page.locator(".job-card");
    await expect.poll(() => cards.nth(0).locator(".job-actions button").allTextContents()).toEqual(["Pause", "Open"]);
    const sentence = "Taken over by studio-b while this computer was away.";
    await emit(page, "job://progress", { ...voicing, note: sentence, in_another_window: false, on_another_computer: "studio-b", taken_over: true });
    // The list shows it running there from then on, as that computer's record says: it stays marked taken over.
    await setListed(page, { jobs: [{ ...voicing, parts_done: 12, note: "Voicing cue 13 (12 of 43)", updated_at: 30, in_another_window: false, on_another_computer: "studio-b" }] });
    await expect.poll(() => cards.nth(0).locator(".note").textContent()).toBe(`${sentence} · Voicing cue 13 (12 of 43)`);
    expect(await cards.nth(0).locator(".job-actions button").allTextContents()).toEqual(["Open"]);
  });

  it("drops a film whose folder went, with its job cards, at the next list, and its screens say where it went", async () => {
    const gone = (title: string) => `The film's folder /lib/${title} is not there any more. It may have been renamed or moved.`;
    const exported = filmView("Film A", {
      created_at: 3,
      files: [fileView("film-a.mp4", "imported", [], 2_400_000_000), fileView("film-a.km.mp4", "combine", [], 654_000)],
    });
    const films = [exported, filmView("Film B", { created_at: 2 }), filmView("Film C")];
    const page = await open("", { answers: { list_films: films }, failures: { combine_inputs: gone("Film A"), voice_open: gone("Film A") } }, undefined, true);
    const ofA = job("combine-a", "done", { tool: "combine", parts_done: 2, parts_total: 2, updated_at: 20 });
    const ofB = job("voice-b", "paused", { tool: "voice", dir: "/lib/Film B", updated_at: 10 });
    await setListed(page, { jobs: [ofA, ofB] });
    const cards = page.locator(".job-card");
    const titles = () => page.locator(".files-card .film-title").allTextContents();
    await expect.poll(() => cards.count()).toBe(2);
    await expect.poll(titles).toEqual(["Film A", "Film B", "Film C"]);

    // Film B's folder is removed while Home shows: the next job list misses its job, and the film
    // list read then has neither the film nor its card.
    await stopClock(page);
    await setListed(page, { films: [exported, films[2]], jobs: [ofA] });
    await page.clock.runFor(2000);
    await expect.poll(titles).toEqual(["Film A", "Film C"]);
    await expect.poll(() => cards.count()).toBe(1);
    expect(await cards.locator(".job-title").textContent()).toBe("5 Combine · Film A");

    // Film A's folder goes too, and its card's Open is pressed before the next list: Combine says
    // where the film went, never what it last held, and the film list read then drops the film.
    await setListed(page, { films: [films[2]], jobs: [] });
    await cards.getByRole("button", { name: "Open" }).click();
    await page.clock.resume();
    await expect.poll(() => page.locator(".work .load-failed .field-error").textContent()).toBe(`Could not open the film. ${gone("Film A")}`);
    expect(await page.locator(".exported-main").count()).toBe(0);
    expect(await page.locator("main").textContent()).not.toContain("654");
    await expect.poll(() => page.locator(".app-error").textContent()).toContain(gone("Film A"));
    await keepScreenshot(page, "home-film-gone-combine");
    await page.locator(".tab", { hasText: "Voice" }).click();
    await expect.poll(() => page.locator(".work .load-failed .field-error").textContent()).toBe(`Could not open the Khmer subtitles. ${gone("Film A")}`);

    await page.getByRole("button", { name: "Home" }).click();
    await expect.poll(titles).toEqual(["Film C"]);
    expect(await cards.count()).toBe(0);
    expect(await page.locator(".continue-card > .card-head h2").textContent()).toBe("Continue · Film C");
    // The job list read again brings no card back.
    const jobReads = async () => (await calledNames(page)).filter((name) => name === "list_jobs").length;
    const readsSoFar = await jobReads();
    await expect.poll(jobReads).toBeGreaterThan(readsSoFar);
    expect(await cards.count()).toBe(0);
  });

  it("keeps a screenshot of a busy home screen", async () => {
    const films = [filmView("Film A", { chain: chain({ state: "check_speakers" }), files: [fileView("film-a.en.srt", "transcribe"), fileView("film-a.mp4", "imported")] }), filmView("Film B")];
    const page = await open("", { answers: { list_films: films } }, { width: 1440, height: 1400 });
    await expect.poll(() => page.locator(".film-group").count()).toBe(2);
    await emit(page, "job://progress", job("j", "running", { tool: "translate" }));
    await page.locator(".job-card").waitFor();
    await page.evaluate(() => document.fonts.ready);
    await keepScreenshot(page, "home");
  });
});
