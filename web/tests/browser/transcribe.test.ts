// The Transcribe screen and its transcript review in a real browser, over the preview back end
// and, where the test must see what is sent, over a fake of the shell's bridge.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { FilmView } from "../../src/lib/types";
import { file, film, job, probedFilm } from "../support/records";
import { builtPages } from "./pages";
import { calls, keepScreenshot, setListed, type FakeBridgeConfig } from "./support";

const openPage = builtPages();

async function open(search: string, bridge?: FakeBridgeConfig, film = /Sample Film A/, clock = false): Promise<Page> {
  const page = await openPage(search, { bridge, clock });
  await page.locator(".film-select-btn").click();
  await page.getByRole("option", { name: film }).click();
  await page.locator(".tab", { hasText: "Transcribe" }).click();
  await page.locator(".strip").waitFor();
  return page;
}

const status = (page: Page) => page.locator(".strip-status");
const cue = (page: Page, n: number) => page.locator(`#cue-${n}`);

describe("the views over the preview", () => {
  it("shows a film with its key saved as ready, with its cost", async () => {
    const page = await open("?films&keys");
    await expect.poll(() => status(page).textContent()).toBe("2:14:08 of sound · about $0.45");
    expect(await page.locator(".ready-card .facts").innerText()).toContain("audio only · 258 MB");
    expect(await page.locator(".cost-line").innerText()).toBe("This run costs about\n$0.45 · asks first");
    await keepScreenshot(page, "transcribe-ready");
  });

  it("asks for the key when it is missing, and offers WhisperX", async () => {
    const page = await open("?films");
    await expect.poll(() => status(page).textContent()).toBe("Needs the ElevenLabs key");
    const start = page.locator(".strip").getByRole("button", { name: "Transcribe" });
    expect(await start.isDisabled()).toBe(true);
    expect(await start.getAttribute("title")).toBe("Add the key first");
    await page.getByText("No key? Use WhisperX").waitFor();
    await keepScreenshot(page, "transcribe-key-needed");
  });

  it("follows a running job part by part and pauses and resumes it", async () => {
    // The job moves on every 2 s, so its first part is still running when a busy machine looks.
    const page = await open("?job=running&jobtick=2000");
    const card = page.locator(".run-card");
    await expect.poll(() => card.getAttribute("data-state")).toBe("running");
    expect(await card.locator(".parts > li").allInnerTexts()).toHaveLength(3);
    await expect.poll(() => status(page).textContent()).toMatch(/^Extracting the sound · \d+%$/);
    await keepScreenshot(page, "transcribe-running");
    await page.getByRole("button", { name: "Pause" }).click();
    await expect.poll(() => status(page).textContent()).toMatch(/^Paused at \d+% · finished parts are kept$/);
    expect(await card.getAttribute("data-state")).toBe("paused");
    await keepScreenshot(page, "transcribe-paused");
    expect(await card.locator('.parts > li[data-state="paused"] .mark-waiting').count()).toBe(1);
    await page.locator(".strip").getByRole("button", { name: "Resume" }).click();
    await expect.poll(() => card.getAttribute("data-state")).toBe("running");
  });

  it("shows a failed job's error, its folded log and the key card for a key error", async () => {
    const page = await open("?job=failed");
    await expect.poll(() => status(page).textContent()).toBe(
      "Failed: ElevenLabs did not accept the key (Invalid API key). Save a new key, then resume.",
    );
    expect(await page.locator(".run-card h2").textContent()).toBe("Transcription stopped");
    await page.locator(".key-card, .card", { hasText: "ElevenLabs API key" }).first().waitFor();
    expect(await page.getByRole("list", { name: "What happened" }).count()).toBe(0);
    await page.getByRole("button", { name: "See what happened" }).click();
    expect(await page.getByRole("list", { name: "What happened" }).locator("li").count()).toBe(2);
    await keepScreenshot(page, "transcribe-failed");
  });

  it("keeps a paused job in the job view over an older transcript", async () => {
    const page = await open("?job=paused&transcribed");
    await expect.poll(() => status(page).textContent()).toBe("Paused at 45% · finished parts are kept");
    expect(await page.locator(".cue").count()).toBe(0);
  });
});

describe("a transcription that another window runs", () => {
  it("is followed with its progress, locked, with no Pause or Resume, until that window lets go of it", async () => {
    const page = await open("", { answers: { list_films: [probedFilm()], key_statuses: { elevenlabs: true }, transcribe_quote: null, resume_job: null } }, /Film A/);
    const there = job({
      id: "transcribe-a",
      parts_done: 1,
      part_fraction: 0.2,
      note: "Sending 115 MB of sound to Scribe v2 and waiting for the transcript",
      updated_at: 30,
      in_another_window: true,
    });
    await setListed(page, { jobs: [there] });
    await expect.poll(() => status(page).textContent()).toBe("Running in another window of Morvell · 40%");
    const strip = page.locator(".strip");
    expect(await strip.getByRole("button").allTextContents()).toEqual(["Change", "Send to 3 Translate"]);
    expect(await strip.getByRole("button", { name: "Send to 3 Translate" }).isDisabled()).toBe(true);
    expect(await page.locator(".run-card > .note").textContent()).toBe(
      "It runs in another window of Morvell. Follow it there, or close that window to take it up here.",
    );
    // Its settings are locked as for any running job.
    expect(await page.getByRole("group", { name: "Spoken language" }).getByRole("button", { name: "English" }).isDisabled()).toBe(true);
    expect(await page.locator("fieldset.engines input").first().isDisabled()).toBe(true);

    // That window closed: the job reads as stopped, and this window can take it up.
    await setListed(page, { jobs: [{ ...there, state: "paused", note: "Stopped. Resume to continue.", in_another_window: false }] });
    await expect.poll(() => status(page).textContent()).toBe("Paused at 40% · finished parts are kept");
    await strip.getByRole("button", { name: "Resume" }).click();
    await expect.poll(async () => (await calls(page)).filter((c) => c.name === "resume_job").map((c) => c.args)).toEqual([{ dir: "/lib/Film A", id: "transcribe-a" }]);
  });
});

describe("without a film", () => {
  const facts = probedFilm().facts;
  const other = (title: string, source: string | null, length: number | null): FilmView =>
    film({
      dir: `/lib/${title}`,
      title,
      stem: title.toLowerCase().replace(/ /g, "-"),
      source,
      facts: length === null || !facts ? null : { ...facts, duration_s: length },
      files: source ? [file(source, "imported")] : [file(`${title.toLowerCase()}.en.srt`, "imported")],
    });
  const films = [
    other("Harbour Night", "harbour-night.mkv", 5400),
    other("Subtitles Only", null, null),
    other("Radio Play", "radio-play.wav", 1830),
    other("Not Probed", "not-probed.mp4", null),
    other("River Crossing", "river-crossing.mov", 1218),
    other("Market Day", "market-day.mp4", 61),
    other("Sixth With A Source", "sixth.mkv", 600),
  ];

  it("offers the first five other films that have a video or audio file, and Use selects one", async () => {
    const page = await openPage("", { bridge: { answers: { list_films: films, list_jobs: [], key_statuses: {}, transcribe_quote: null } } });
    await page.locator(".tab", { hasText: "Transcribe" }).click();
    await page.getByRole("heading", { name: "Drop a video or audio file" }).waitFor();
    const rows = page.locator(".fitting > li");
    // The films to reuse come with the film list, which may still be on its way.
    await expect.poll(() => rows.locator(".mono").allTextContents()).toEqual(["harbour-night.mkv", "radio-play.wav", "not-probed.mp4", "river-crossing.mov", "market-day.mp4"]);
    expect(await rows.locator(".note").allTextContents()).toEqual(["Harbour Night · 1:30:00", "Radio Play · 30:30", "Not Probed · ", "River Crossing · 20:18", "Market Day · 1:01"]);
    await rows.nth(1).getByRole("button", { name: "Use" }).click();
    await expect.poll(() => page.locator(".film-select-value").textContent()).toBe("Radio Play");
    await expect.poll(() => rows.count()).toBe(0);
  });
});

describe("starting", () => {
  const film = probedFilm();
  const keys = { elevenlabs: true, assemblyai: false, gemini: false, azure_speech: false, kiri: false, openai: false, huggingface: false, orvanta_max: false, telmaro_drama: false };
  const settings = { library_dir: "/lib", dont_ask_under_usd: 0.25, translate_engine: "gemini", gemini_model: "", claude_model: "", azure_region: "", voice_engine: "azure", rates: {} };
  const quote = (usd: number | null, under: boolean) => ({
    file: "/lib/Film A/film-a.mkv",
    duration_s: 3600,
    upload_bytes: 115_200_044,
    engine: "Scribe v2 · cloud",
    estimate: usd === null ? null : { usd, quantity: 1, rate: { engine: "scribe_v2", unit: "audio_hour", usd, listed_on: null }, under_dont_ask: under },
  });
  const bridge = (q: unknown): FakeBridgeConfig => ({
    answers: { list_films: [film], key_statuses: keys, transcribe_quote: q, get_settings: settings, set_settings: null, start_transcribe: null, list_jobs: [] },
  });
  const sent = async (page: Page, name: string) => (await calls(page)).filter((c) => c.name === name).map((c) => c.args);

  it.each([
    ["a run under the limit", quote(0.2, true)],
    ["a free test run", quote(null, false)],
  ])("%s starts at once with no confirmed dollars", async (_name, q) => {
    const page = await open("", bridge(q), /Film A/);
    await page.locator(".strip").getByRole("button", { name: "Transcribe" }).click();
    await expect.poll(async () => (await sent(page, "start_transcribe")).length).toBe(1);
    const [{ req }] = await sent(page, "start_transcribe");
    expect(Object.keys(req as object)).toEqual(["dir", "language", "speakers", "max_chars", "max_secs", "engine", "strip_music", "confirmed_usd"]);
    expect(req).toMatchObject({ dir: "/lib/Film A", engine: "scribe", confirmed_usd: null });
    expect(await sent(page, "set_settings")).toEqual([]);
  });

  it("asks first above the limit and sends the confirmed dollars; a reopened sheet unticks the box", async () => {
    const page = await open("", bridge(quote(0.4, false)), /Film A/);
    const start = page.locator(".strip").getByRole("button", { name: "Transcribe" });
    await start.click();
    const sheet = page.getByRole("dialog", { name: "Start transcription?" });
    await sheet.waitFor();
    expect(await sheet.innerText()).toContain("≈ $0.40");
    await sheet.getByLabel("Don't ask again for runs under $1").check();
    await sheet.getByRole("button", { name: "Cancel" }).click();
    await sheet.waitFor({ state: "hidden" });
    expect(await sent(page, "start_transcribe")).toEqual([]);
    // Reopened, the sheet unticks the box; confirming sends the estimate.
    await start.click();
    await sheet.waitFor();
    expect(await sheet.getByLabel("Don't ask again for runs under $1").isChecked()).toBe(false);
    await sheet.getByRole("button", { name: "Start transcription" }).click();
    await expect.poll(async () => (await sent(page, "start_transcribe")).length).toBe(1);
    expect((await sent(page, "start_transcribe"))[0].req).toMatchObject({ confirmed_usd: 0.4 });
    expect(await sent(page, "set_settings")).toEqual([]);
  });

  it("writes the don't-ask setting on a start without the sheet after the box was ticked and cancelled", async () => {
    const page = await open("", bridge(quote(0.4, false)), /Film A/);
    await page.locator(".strip").getByRole("button", { name: "Transcribe" }).click();
    const sheet = page.getByRole("dialog", { name: "Start transcription?" });
    await sheet.getByLabel("Don't ask again for runs under $1").check();
    await sheet.getByRole("button", { name: "Cancel" }).click();
    await page.evaluate(() => {
      const w = window as unknown as { __MORVELL__: { invoke: (n: string, a: unknown) => Promise<unknown> } };
      const earlier = w.__MORVELL__.invoke.bind(w.__MORVELL__);
      w.__MORVELL__.invoke = (n, a) =>
        n === "transcribe_quote"
          ? Promise.resolve({ file: "f", duration_s: 3600, upload_bytes: 1, engine: "Scribe v2 · cloud", estimate: null })
          : earlier(n, a);
    });
    await page.locator(".strip").getByRole("button", { name: "Transcribe" }).click();
    await expect.poll(async () => (await sent(page, "set_settings")).length).toBe(1);
    expect((await sent(page, "set_settings"))[0].settings).toMatchObject({ dont_ask_under_usd: 1 });
  });

  it("reports a quote that fails at the start and starts nothing", async () => {
    const page = await open("", { ...bridge(quote(0.2, true)), failures: { transcribe_quote: "The film's file is gone." } }, /Film A/);
    await page.locator(".strip").getByRole("button", { name: "Transcribe" }).click();
    await page.getByText("The film's file is gone.").waitFor();
    expect(await sent(page, "start_transcribe")).toEqual([]);
  });
});

describe("the review over the preview", () => {
  it("sets speakers by key, confirms, and undoes and redoes from the keys and the header", async () => {
    const page = await open("?transcribed");
    await cue(page, 1).waitFor();
    await keepScreenshot(page, "transcribe-review");
    await cue(page, 1).locator(".cue-time").click();
    await expect.poll(() => cue(page, 1).getAttribute("aria-selected")).toBe("true");
    await page.keyboard.press("ArrowDown");
    await expect.poll(() => cue(page, 2).getAttribute("aria-selected")).toBe("true");
    const before = await cue(page, 2).locator(".cue-speaker .spk-tag").textContent();
    const other = before === "S3" ? "4" : "3";
    await page.keyboard.press(other);
    await expect.poll(() => cue(page, 2).locator(".cue-speaker .spk-tag").textContent()).toBe(`S${other}`);
    await page.keyboard.press("Control+z");
    await expect.poll(() => cue(page, 2).locator(".cue-speaker .spk-tag").textContent()).toBe(before);
    await page.getByRole("button", { name: "Redo" }).click();
    await expect.poll(() => cue(page, 2).locator(".cue-speaker .spk-tag").textContent()).toBe(`S${other}`);
    await page.getByRole("button", { name: "Undo" }).click();
    await expect.poll(() => cue(page, 2).locator(".cue-speaker .spk-tag").textContent()).toBe(before);
    await page.keyboard.press("Control+Shift+z");
    await expect.poll(() => cue(page, 2).locator(".cue-speaker .spk-tag").textContent()).toBe(`S${other}`);
    await expect.poll(() => page.locator(".port").nth(1).innerText()).toContain("✓ Saved");
  });

  it("saves a change made just before going home", async () => {
    const page = await open("?transcribed", undefined, /Sample Film A/, true);
    await cue(page, 5).locator(".cue-time").click();
    await expect.poll(() => cue(page, 5).getAttribute("aria-selected")).toBe("true");
    // With the clock stopped the save's wait never ends: only leaving can write the change.
    await page.clock.pauseAt(Date.now() + 60_000);
    const spoken = await cue(page, 5).locator(".cue-speaker .spk-tag").textContent();
    const want = spoken === "S2" ? "1" : "2";
    await page.keyboard.press(want);
    // Clicks without the wait for a steady frame, which a stopped clock never paints.
    await page.getByRole("button", { name: "Home" }).dispatchEvent("click");
    await page.locator(".home").waitFor();
    await page.locator(".tab", { hasText: "Transcribe" }).dispatchEvent("click");
    await expect.poll(() => cue(page, 5).locator(".cue-speaker .spk-tag").textContent()).toBe(`S${want}`);
  });

  it("edits and splits a cue's text, and Escape leaves it as it was", async () => {
    const page = await open("?transcribed");
    await cue(page, 3).locator(".cue-time").click();
    await page.keyboard.press("e");
    const area = page.getByLabel("Text of cue 3");
    await area.fill("Give me the letter now");
    await area.press("Enter");
    await expect.poll(() => cue(page, 3).locator(".cue-text").innerText()).toBe("Give me the letter now");
    await cue(page, 3).getByRole("button", { name: "Split cue" }).click();
    await expect.poll(() => cue(page, 4).locator(".cue-text").innerText()).toBe("letter now");
    expect(await cue(page, 3).locator(".cue-text").innerText()).toBe("Give me the");
    await cue(page, 3).locator(".cue-time").click();
    await page.keyboard.press("F2");
    await page.getByLabel("Text of cue 3").fill("changed");
    await page.getByLabel("Text of cue 3").press("Escape");
    await expect.poll(() => cue(page, 3).locator(".cue-text").innerText()).toBe("Give me the");
  });

  it("draws only the rows in view of a long transcript and keeps the selected one in reach", async () => {
    const page = await open("?transcribed");
    await cue(page, 1).waitFor();
    const drawn = () => page.locator(".cue").count();
    expect(await drawn()).toBeLessThan(60);
    const list = page.locator(".cue-scroll");
    // The scroll bar holds the whole list: at its end, the last cue is drawn.
    await list.evaluate((e) => (e.scrollTop = e.scrollHeight));
    await cue(page, 1842).waitFor();
    expect(await drawn()).toBeLessThan(60);
    await cue(page, 1842).locator(".cue-time").click();
    await expect.poll(() => cue(page, 1842).getAttribute("aria-selected")).toBe("true");
    // Scrolled away, the selected cue stays drawn; a key then brings the cue it moves to into view.
    await list.evaluate((e) => (e.scrollTop = 0));
    await cue(page, 1).waitFor();
    expect(await cue(page, 1842).count()).toBe(1);
    expect(await page.locator(".cue-list").getAttribute("aria-activedescendant")).toBe("cue-1842");
    await page.locator(".cue-list").focus();
    await page.keyboard.press("ArrowUp");
    await expect.poll(() => cue(page, 1841).getAttribute("aria-selected")).toBe("true");
    await expect.poll(() => cue(page, 1841).evaluate((row) => {
      const view = row.closest(".cue-scroll")!.getBoundingClientRect();
      const box = row.getBoundingClientRect();
      return box.top >= view.top && box.bottom <= view.bottom;
    })).toBe(true);
  });

  it("plays a speaker's sample from the side, and stops it there", async () => {
    const page = await open("?transcribed");
    await cue(page, 1).waitFor();
    await page.getByRole("button", { name: "Play a sample of S1" }).click();
    const stop = page.getByRole("button", { name: "Stop S1" });
    await stop.waitFor();
    // A sample is not a cue: no row shows it playing, and the playhead moves.
    expect(await page.locator(".cue[data-playing]").count()).toBe(0);
    const at = () => page.locator(".map-playhead").evaluate((e) => (e as HTMLElement).style.getPropertyValue("--at"));
    const first = await at();
    await expect.poll(at).not.toBe(first);
    await stop.click();
    await page.getByRole("button", { name: "Play a sample of S1" }).waitFor();
  });

  it("merges two speakers and brings the merged one back with undo", async () => {
    const page = await open("?transcribed");
    await cue(page, 1).waitFor();
    const lanes = page.locator(".map-lane");
    const count = await lanes.count();
    await page.getByRole("button", { name: "Merge two" }).click();
    await page.getByRole("button", { name: "Merge S2 into S1" }).click();
    await expect.poll(() => lanes.count()).toBe(count - 1);
    expect(await page.getByLabel("Name for S2").count()).toBe(0);
    await page.getByRole("button", { name: "Undo" }).click();
    await expect.poll(() => lanes.count()).toBe(count);
    await page.getByLabel("Name for S2").waitFor();
  });
});

describe("the review over a small transcript", () => {
  const film = {
    dir: "/lib/Film B",
    version: 1,
    title: "Film B",
    stem: "film-b",
    source: "film-b.mkv",
    facts: null,
    created_at: 1,
    files: [{ name: "film-b.en.srt", size_bytes: 1, record: { tool: "transcribe", made_at: 1, settings: null, inputs: {} }, stale_inputs: [] }],
    chain: null,
  };
  const line = (n: number, speaker: number, text: string, flags: string[] = []) => ({
    n,
    start_ms: (n - 1) * 3000,
    end_ms: (n - 1) * 3000 + 2500,
    speaker,
    text,
    flags,
    confidence: flags.includes("low_confidence") ? 0.3 : null,
    checked: false,
  });
  const small = {
    lines: [line(1, 1, "The tide is turning now"), line(2, 2, "We should leave", ["low_confidence"]), line(3, 3, "Not without the map"), line(4, 1, "Then find it")],
    speakers: { S1: { name: "Dara", gender: "" }, S2: { name: "Sophea", gender: "" }, S3: { name: "Speaker 3", gender: "" } },
    rules: ["low_confidence"],
    audio: null,
  };
  const bridge: FakeBridgeConfig = {
    answers: { list_films: [film], list_jobs: [], key_statuses: {}, transcribe_quote: null, open_transcript: small, save_transcript: null },
  };
  const saved = async (page: Page) => (await calls(page)).filter((c) => c.name === "save_transcript").map((c) => c.args as { transcript: typeof small });

  it("says the extracted sound is gone, and then plays neither cues nor samples", async () => {
    const page = await open("", bridge, /Film B/);
    await cue(page, 1).waitFor();
    expect(await page.locator(".rules-note").innerText()).toContain(
      "The extracted sound is gone (the .work folder was cleared), so cues cannot play. Run again to hear them.",
    );
    expect(await page.getByRole("button", { name: "Play a sample of S1" }).isDisabled()).toBe(true);
    await cue(page, 2).locator(".cue-time").click();
    await expect.poll(() => cue(page, 2).getAttribute("aria-selected")).toBe("true");
    await page.keyboard.press(" ");
    expect(await page.locator(".cue[data-playing]").count()).toBe(0);
  });

  it("splits at the caret while the text is edited, the editor keeping the first part", async () => {
    const page = await open("", bridge, /Film B/);
    await cue(page, 1).locator(".cue-time").click();
    await page.keyboard.press("e");
    const area = page.getByLabel("Text of cue 1");
    // The caret after "The tide": far from the middle, where a plain split would cut.
    await area.evaluate((e: HTMLTextAreaElement) => e.setSelectionRange(8, 8));
    await cue(page, 1).getByRole("button", { name: "Split at the cursor" }).click();
    await expect.poll(() => cue(page, 2).locator(".cue-text").innerText()).toBe("is turning now");
    expect(await area.inputValue()).toBe("The tide");
    expect(await cue(page, 5).locator(".cue-text").innerText()).toBe("Then find it");
    await area.press("Enter");
    await expect.poll(() => cue(page, 1).locator(".cue-text").innerText()).toBe("The tide");
    await expect.poll(async () => (await saved(page)).at(-1)?.transcript.lines.map((l) => l.text)).toEqual([
      "The tide",
      "is turning now",
      "We should leave",
      "Not without the map",
      "Then find it",
    ]);
  });

  it("merges the chosen speakers, and offers no merge of a speaker into itself", async () => {
    const page = await open("", bridge, /Film B/);
    await cue(page, 1).waitFor();
    await page.getByRole("button", { name: "Merge two" }).click();
    const [from, to] = [page.locator("form.merge select").nth(0), page.locator("form.merge select").nth(1)];
    expect([await from.inputValue(), await to.inputValue()]).toEqual(["2", "1"]);
    await from.selectOption("3");
    await to.selectOption("3");
    expect(await page.getByRole("button", { name: "Merge S3 into S3" }).isDisabled()).toBe(true);
    await to.selectOption("2");
    await page.getByRole("button", { name: "Merge S3 into S2" }).click();
    await expect.poll(() => cue(page, 3).locator(".cue-speaker .spk-tag").textContent()).toBe("S2");
    expect(await page.getByLabel("Name for S3").count()).toBe(0);
    expect(await page.getByLabel("Name for S2").inputValue()).toBe("Sophea");
    await expect.poll(async () => (await saved(page)).length).toBe(1);
    const [{ transcript }] = await saved(page);
    expect(transcript.lines.map((l) => l.speaker)).toEqual([1, 2, 2, 1]);
    expect(Object.keys(transcript.speakers)).toEqual(["S1", "S2"]);
  });

  it("goes back to All once nothing is left to check under a filter and the selected cue is not shown", async () => {
    const page = await open("", bridge, /Film B/);
    await cue(page, 1).waitFor();
    const chip = (label: string) => page.locator(".filter-chip", { hasText: label });
    await chip("Low confidence").click();
    await expect.poll(() => page.locator(".cue").count()).toBe(1);
    await cue(page, 2).locator(".cue-time").click();
    await page.keyboard.press("Enter");
    // Checked, the cue is still shown while it is selected, and so is its filter.
    await expect.poll(() => chip("Low confidence").textContent()).toBe("Low confidence 0");
    expect(await chip("Low confidence").getAttribute("aria-pressed")).toBe("true");
    expect(await page.locator(".cue").count()).toBe(1);
    await page.getByRole("searchbox", { name: "Search cues" }).fill("map");
    await expect.poll(() => chip("All").getAttribute("aria-pressed")).toBe("true");
    expect(await chip("Low confidence").count()).toBe(0);
    expect(await page.locator(".cue").allInnerTexts()).toHaveLength(1);
    await page.getByRole("searchbox", { name: "Search cues" }).fill("");
    await expect.poll(() => page.locator(".cue").count()).toBe(4);
  });
});
