// The Download screen in a real browser, over the preview back end and, where the test must see
// what is sent, over a fake of the shell's bridge.

import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { builtPages } from "./pages";
import type { Job } from "../../src/lib/types";
import { job } from "../support/records";
import { answerInPage, calls, emit, keepScreenshot, release, setListed, stopClock, type FakeBridgeConfig } from "./support";

const openPage = builtPages();

async function start(search: string, bridge?: FakeBridgeConfig, clock = false): Promise<Page> {
  return openPage(search, { bridge, clock });
}

async function open(search = "", bridge?: FakeBridgeConfig): Promise<Page> {
  const page = await start(search, bridge);
  await page.locator(".tab", { hasText: "Download" }).click();
  await page.locator(".dl-settings").waitFor();
  return page;
}

const linkBox = (page: Page) => page.getByLabel("Video or playlist link");
const strip = (page: Page) => page.locator(".strip");
const status = (page: Page) => page.locator(".strip-status");
const primary = (page: Page) => strip(page).getByRole("button", { name: /^Download/ });
const rights = (page: Page) => page.locator(".dl-rights input");
const rows = (page: Page) => page.locator(".dl-row");
const row = (page: Page, title: string) => rows(page).filter({ has: page.locator(".dl-row-title", { hasText: title }) });

function paste(box: Locator, text: string): Promise<boolean> {
  return box.evaluate((input, value) => {
    const data = new DataTransfer();
    data.setData("text/plain", value);
    return input.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

async function readVideo(page: Page, link = "https://www.youtube.com/watch?v=abc"): Promise<void> {
  await linkBox(page).fill(link);
  await linkBox(page).press("Enter");
  await page.locator(".dl-info h2").waitFor();
}

describe("reading a link over the preview", () => {
  it("starts empty with nothing to download", async () => {
    const page = await open();
    await page.locator(".dl-empty").waitFor();
    expect(await page.locator(".dl-empty h2").textContent()).toBe("Paste a link to a video or a playlist");
    expect(await page.locator(".dl-queue .note").textContent()).toBe("Nothing in the queue yet. Each video downloads into its own film folder.");
    expect(await primary(page).isDisabled()).toBe(true);
    expect(await primary(page).getAttribute("title")).toBe("Paste a link first");
    expect(await rights(page).isDisabled()).toBe(true);
    expect(await strip(page).locator(".port").first().innerText()).toContain("No file yet");
    await expect.poll(() => page.locator(".dl-saves").textContent()).toMatch(/^Saves to \/.+\/, one folder per video\.$/);
    await keepScreenshot(page, "download-empty");
  });

  it("reads a pasted link at once, the whole box replaced, and shows what it holds", async () => {
    const page = await start("", undefined, true);
    await page.locator(".tab", { hasText: "Download" }).click();
    await linkBox(page).fill("some earlier text");
    // The probe's answer waits on the page's clock, stopped while the reading is looked at.
    await stopClock(page);
    expect(await paste(linkBox(page), "  https://www.youtube.com/watch?v=abc  ")).toBe(false);
    expect(await linkBox(page).inputValue()).toBe("https://www.youtube.com/watch?v=abc");
    await expect.poll(() => status(page).textContent()).toBe("Reading the link…");
    expect(await page.locator(".dl-card").textContent()).toBe("Reading the title, length, captions and formats…");
    expect(await page.getByRole("button", { name: "Reading…" }).isDisabled()).toBe(true);
    await page.clock.resume();
    const card = page.getByRole("region", { name: "The link" });
    await card.waitFor();
    expect(await card.locator("h2").textContent()).toBe("Sample Video");
    expect(await card.locator(".dl-length").textContent()).toBe("21:52");
    expect(await card.locator("p.muted").textContent()).toBe("Sample Channel · published 2026-10-12");
    expect(await card.locator(".chip").allTextContents()).toEqual(["English speech", "Captions: English", "Licence: not stated by the site"]);
    expect(await card.locator(".dl-choice").allInnerTexts()).toEqual(["1080p video\n.mp4\n≈ 412 MB", "720p video\n.mp4\n≈ 214 MB", "Audio only\n.m4a\n≈ 38.0 MB"]);
    expect(await strip(page).locator(".port").first().innerText()).toContain("youtube.com link");
    // Blocked until the rights box is ticked, which an answer enables.
    expect(await primary(page).getAttribute("title")).toBe("Tick “I own this video or have permission to reuse it” first");
    await rights(page).check();
    expect(await primary(page).isDisabled()).toBe(false);
    await keepScreenshot(page, "download-info");
    // Choosing the sound alone turns off and dims the sound toggle.
    await card.getByRole("radio", { name: /Audio only/ }).check();
    const sound = page.locator(".dl-toggle").first();
    expect(await sound.locator("input").isChecked()).toBe(false);
    expect(await sound.locator("input").isDisabled()).toBe(true);
    expect(await sound.locator(".note").textContent()).toBe("Audio only is already chosen.");
    // A new probe asks for the rights again.
    await linkBox(page).press("Enter");
    await card.waitFor();
    expect(await rights(page).isChecked()).toBe(false);
    expect(await card.getByRole("radio", { name: /Audio only/ }).isChecked()).toBe(true);
  });

  it("offers the whole playlist for a list= link and reads it again as one", async () => {
    const page = await open();
    await linkBox(page).fill("https://www.youtube.com/watch?v=abc");
    expect(await page.getByLabel("Whole playlist").count()).toBe(0);
    await readVideo(page, "https://www.youtube.com/watch?v=abc&list=PL1");
    expect(await page.locator(".dl-info h2").textContent()).toBe("Sample Video");
    const whole = page.getByLabel("Whole playlist");
    expect(await whole.isChecked()).toBe(false);
    await whole.check();
    await expect.poll(() => page.locator(".dl-info h2").textContent()).toBe("Sample Series");
    expect(await page.locator(".dl-info p.muted").textContent()).toBe("Sample Channel · published 2026-10-12 · playlist of 3 videos");
    expect(await page.locator(".dl-choice .note").allTextContents()).toEqual(["per video", "per video", "per video"]);
    expect(await primary(page).textContent()).toBe("Download 3 videos");
    expect(await page.getByLabel("Only part of the video").isDisabled()).toBe(true);
    expect(await page.locator(".dl-part > p").textContent()).toBe("Not for a whole playlist.");
  });

  it("checks the part's times and blocks the download while they are wrong", async () => {
    const page = await open();
    await readVideo(page);
    await rights(page).check();
    const from = page.getByLabel("From", { exact: true });
    const to = page.getByLabel("To", { exact: true });
    expect(await from.isDisabled()).toBe(true);
    await page.getByLabel("Only part of the video").check();
    expect(await from.inputValue()).toBe("0:00:00");
    expect(await to.inputValue()).toBe("0:21:52");
    expect(await page.locator(".dl-part > p").textContent()).toBe("Cut at the nearest keyframes. A paused part starts again from its beginning.");
    const error = page.locator(".dl-part .field-error");
    await from.fill("1:75");
    expect(await error.textContent()).toBe("Write the times as 1:02:03, 62:03 or 3723.");
    expect(await from.getAttribute("aria-invalid")).toBe("true");
    expect(await to.getAttribute("aria-invalid")).toBe("true");
    expect(await primary(page).getAttribute("title")).toBe("Write the times as 1:02:03, 62:03 or 3723.");
    await keepScreenshot(page, "download-part-error");
    await from.fill("0:10:00");
    await to.fill("10:00");
    expect(await error.textContent()).toBe("The end must come after the start.");
    expect(await from.getAttribute("aria-invalid")).toBeNull();
    await to.fill("0:21:53");
    expect(await error.count()).toBe(0);
    expect(await primary(page).isDisabled()).toBe(false);
    await to.fill("1313.5");
    expect(await error.textContent()).toBe("The video is 0:21:52 long.");
    expect(await primary(page).isDisabled()).toBe(true);
  });

  it("shows a link that cannot be read with the back end's own words", async () => {
    const page = await open();
    await linkBox(page).fill("https://www.youtube.com/watch?v=private1");
    await page.getByRole("button", { name: "Read" }).click();
    const card = page.locator(".dl-card-failed");
    await card.waitFor();
    expect(await card.locator("h2").textContent()).toBe("This link could not be read");
    expect(await card.locator("p").textContent()).toBe("This video is private. Ask the uploader for a copy or for access, then retry.");
    expect(await primary(page).getAttribute("title")).toBe("Paste a link first");
  });

  it("asks for yt-dlp when it is missing, and checks again", async () => {
    const page = await open("?ytdlp=missing");
    const card = page.locator(".dl-missing");
    await card.waitFor();
    expect(await card.locator("h2").textContent()).toBe("yt-dlp is needed to download");
    expect(await card.locator("p").textContent()).toBe(
      "It was not found next to the app, in ~/.local/bin or on this computer's PATH. Install gets the newest yt-dlp for you alone with uv, into ~/.local/bin: the distribution's copy is often too old for the video sites. The same in a terminal:",
    );
    expect(await card.locator("pre").textContent()).toBe("uv tool install yt-dlp");
    // The card stays while a link is read behind it; the answer still enables the rights box.
    await linkBox(page).fill("https://www.youtube.com/watch?v=abc");
    await linkBox(page).press("Enter");
    await expect.poll(() => rights(page).isDisabled()).toBe(false);
    await rights(page).check();
    expect(await primary(page).getAttribute("title")).toBe("yt-dlp is needed first");
    await card.getByRole("button", { name: "Check again" }).click();
    await card.waitFor();
    await keepScreenshot(page, "download-missing-tool");
  });

  it("installs yt-dlp from its card, busy until the install ends, and shows a refused install in the card", async () => {
    const uvMissing =
      'uv was not found, and it is what installs yt-dlp. Install it with "pipx install uv", or from your distribution\'s packages where it has one, then try again.';
    const page = await open("", {
      answers: { download_tool: { name: "yt-dlp", path: null, version: null }, list_jobs: [] },
      failures: { install_tool: uvMissing },
    });
    const card = page.locator(".dl-missing");
    await card.waitFor();
    await card.getByRole("button", { name: "Install yt-dlp" }).click();
    await expect.poll(() => card.getByRole("alert").textContent()).toBe(uvMissing);
    expect(await card.getAttribute("aria-busy")).toBe("false");
    expect((await calls(page)).find((call) => call.name === "install_tool")?.args).toEqual({ name: "yt-dlp" });
  });

  it("holds the card busy while yt-dlp installs, then goes on with the installed copy", async () => {
    const page = await open("", {
      answers: {
        download_tool: { name: "yt-dlp", path: null, version: null },
        install_tool: { name: "yt-dlp", path: "/home/me/.local/bin/yt-dlp", version: "2026.12.01" },
        list_jobs: [],
      },
      holds: ["install_tool"],
    });
    const card = page.locator(".dl-missing");
    await card.waitFor();
    await card.getByRole("button", { name: "Install yt-dlp" }).click();
    await expect.poll(() => card.getAttribute("aria-busy")).toBe("true");
    expect(await card.getByRole("status").textContent()).toBe("uv is installing the newest yt-dlp for you alone, into ~/.local/bin…");
    expect(await card.getByRole("button", { name: "Installing…" }).isDisabled()).toBe(true);
    expect(await card.getByRole("button", { name: "Check again" }).isDisabled()).toBe(true);
    await release(page, "install_tool");
    await page.locator(".dl-empty").waitFor();
    expect(await primary(page).getAttribute("title")).toBe("Paste a link first");
  });

  it("takes a link handed over from the home screen and reads it as one video", async () => {
    const page = await start("");
    const home = page.getByLabel("or paste a YouTube or Facebook link");
    expect(await paste(home, "https://www.youtube.com/watch?v=abc&list=PL9")).toBe(false);
    await page.locator(".dl-info h2").waitFor();
    expect(await linkBox(page).inputValue()).toBe("https://www.youtube.com/watch?v=abc&list=PL9");
    expect(await page.locator(".dl-info h2").textContent()).toBe("Sample Video");
    expect(await page.getByLabel("Whole playlist").isChecked()).toBe(false);
  });
});

describe("the queue over the preview", () => {
  it("queues a video, announces it, clears the link and follows it as the chosen film", async () => {
    const page = await start("", undefined, true);
    await page.locator(".tab", { hasText: "Download" }).click();
    await readVideo(page);
    await page.getByLabel("Save the uploader's captions").uncheck();
    await rights(page).check();
    await primary(page).click();
    await expect.poll(() => page.locator('[role="status"][aria-live="polite"]').textContent()).toBe("Added to the queue.");
    // The download is read as it runs: its clock stops so that it cannot finish meanwhile.
    await stopClock(page);
    expect(await linkBox(page).inputValue()).toBe("");
    expect(await rights(page).isChecked()).toBe(false);
    expect(await page.getByLabel("Save the uploader's captions").isChecked()).toBe(false);
    await page.locator(".dl-empty").waitFor();
    const added = row(page, "Sample Video");
    expect(await added.getAttribute("data-selected")).toBe("");
    expect(await added.locator(".dl-row-facts").textContent()).toBe("21:52 · 1080p");
    expect(await page.locator(".film-select-value").textContent()).toBe("Sample Video");
    expect(await strip(page).locator(".port").last().innerText()).toMatch(/sample-video\.mp4\s+saves as it downloads/);
    await expect.poll(() => status(page).textContent()).toMatch(/^Downloading 1 of 1$/);
    expect(await added.getByRole("progressbar", { name: "Downloading Sample Video" }).count()).toBe(1);
    expect(await page.locator(".panel-right .note").first().textContent()).toBe("The files appear here when this download finishes.");
  });

  it("shows every row state with its action, pauses all and resumes all, and clears only the finished", async () => {
    // The sample queue moves on its own: its clock is stopped before the screen opens, so that
    // every row is read in the state it was seeded in.
    const page = await start("?dl=queue", undefined, true);
    await page.locator(".tab", { hasText: "Download" }).waitFor();
    await stopClock(page);
    await page.locator(".tab", { hasText: "Download" }).dispatchEvent("click");
    await expect.poll(() => rows(page).count()).toBe(4);
    // One step of the sample downloads: the one behind the first is told to wait.
    await page.clock.runFor(300);
    const titles = await rows(page).locator(".dl-row-title").allTextContents();
    expect(titles).toEqual(["River Market Tour", "Private Rehearsal", "Temple Festival Night", "Harbour at Dawn"]);
    const done = row(page, "River Market Tour");
    expect(await done.locator(".dl-row-state").textContent()).toBe("Done");
    expect(await done.locator(".dl-row-note").textContent()).toBe("Saved as river-market-tour.mp4");
    expect(await done.getByRole("button", { name: "Send to 2" }).count()).toBe(1);
    const failed = row(page, "Private Rehearsal");
    expect(await failed.locator(".dl-row-note").textContent()).toBe("This video is private. Ask the uploader for a copy or for access, then retry.");
    expect(await failed.getByRole("button", { name: "Retry" }).count()).toBe(1);
    const moving = row(page, "Temple Festival Night");
    await expect.poll(() => moving.locator(".dl-row-state").textContent()).toMatch(/^\d+%$/);
    expect(await moving.locator(".dl-row-facts").textContent()).toBe("1:02:05 · 1080p");
    const waiting = row(page, "Harbour at Dawn");
    expect(await waiting.locator(".dl-row-state").textContent()).toBe("Waiting");
    expect(await waiting.locator(".dl-row-note").textContent()).toBe("Starts when the download before it finishes.");
    expect(await waiting.locator(".dl-row-facts").textContent()).toBe("14:05 · audio");
    expect(await status(page).innerText()).toMatch(/^Downloading 1 of 2\s+1 failed$/);
    expect(await strip(page).locator(".port").first().innerText()).toContain("2 in the queue");
    await keepScreenshot(page, "download-queue");

    // Paused while the clock still stands, so that the first cannot finish before the click.
    await strip(page).getByRole("button", { name: "Pause" }).dispatchEvent("click");
    await expect.poll(() => page.locator('.dl-row[data-tone="paused"]').count()).toBe(2);
    await page.clock.resume();
    expect(await moving.locator(".dl-row-note").textContent()).toMatch(/^Paused at \d+%\. Resume continues the partial file\.$/);
    expect(await status(page).innerText()).toBe("1 failed");

    await page.getByRole("button", { name: "Clear finished" }).click();
    await expect.poll(() => rows(page).count()).toBe(3);
    expect(await rows(page).locator(".dl-row-title").allTextContents()).toEqual(["Private Rehearsal", "Temple Festival Night", "Harbour at Dawn"]);
    expect(await page.getByRole("button", { name: "Clear finished" }).count()).toBe(0);

    await strip(page).getByRole("button", { name: "Resume all" }).click();
    await expect.poll(() => status(page).innerText()).toMatch(/^Downloading 1 of 2\s+1 failed$/);
  });

  it("lists the chosen download's files with their notes and sends it to Transcribe", async () => {
    const page = await open("?dl=queue");
    await row(page, "River Market Tour").locator(".dl-row-title").click();
    const files = page.locator(".dl-file");
    await expect.poll(() => files.count()).toBe(2);
    expect(await files.allInnerTexts()).toEqual([
      "JSON\nriver-ma…r.info.json\nTitle, channel, link and licence",
      "MP4\nriver-market-t…r.mp4\nThe video, for 5 Combine",
    ]);
    expect(await files.locator(".mono[title]").evaluateAll((names) => names.map((name) => name.getAttribute("title")))).toEqual([
      "river-market-tour.info.json",
      "river-market-tour.mp4",
    ]);
    expect(await strip(page).locator(".port").last().innerText()).toMatch(/river-market-tour\.mp4\s+✓ Saved/);
    await row(page, "Harbour at Dawn").locator(".dl-row-title").click();
    expect(await page.locator(".panel-right .note").first().textContent()).toBe("The files appear here when this download finishes.");
    const send = page.locator(".dl-send");
    expect(await send.isDisabled()).toBe(true);
    expect(await send.getAttribute("title")).toBe("Waiting for a finished download");
    await row(page, "River Market Tour").locator(".dl-row-title").click();
    await send.click();
    await expect.poll(() => page.locator(".tab[aria-current]").textContent()).toContain("Transcribe");
    expect(await page.locator(".film-select-value").textContent()).toBe("River Market Tour");
  });
});

describe("in the application window", () => {
  const infoAnswer = {
    url: "http://127.0.0.1:9/clip",
    title: "Clip",
    channel: null,
    duration_s: 600,
    upload_date: null,
    license: "CC BY 4.0",
    language: "km",
    thumbnail: null,
    captions: ["English", "Chinese", "French", "German", "Khmer"].map((name) => ({ code: name.slice(0, 2).toLowerCase(), name })),
    choices: [
      { quality: "720", label: "480p video", ext: ".mp4", size_bytes: null },
      { quality: "audio", label: "Audio only", ext: ".m4a", size_bytes: 1200 },
    ],
    entries: [],
  };

  it("sends the probe answer unchanged with the choices beside it, the part only when it applies", async () => {
    const page = await open("", {
      answers: {
        download_tool: { name: "yt-dlp", path: "/usr/bin/yt-dlp", version: "2023.03.04" },
        download_info: infoAnswer,
        download_start: [],
        list_jobs: [],
      },
    });
    await readVideo(page, "http://127.0.0.1:9/clip");
    const card = page.getByRole("region", { name: "The link" });
    expect(await card.locator(".chip").allTextContents()).toEqual(["Khmer speech", "Captions: English, Chinese, French and 2 more", "Licence: CC BY 4.0"]);
    expect(await card.getByRole("radio", { name: /480p video/ }).isChecked()).toBe(true);
    expect(await card.locator(".dl-choice .note").allTextContents()).toEqual(["size not given", "≈ 1.2 KB"]);
    await rights(page).check();
    await page.getByLabel("Only part of the video").check();
    await page.getByLabel("From", { exact: true }).fill("1:00");
    await page.getByLabel("To", { exact: true }).fill("601");
    await primary(page).click();
    await expect.poll(async () => (await calls(page)).filter((call) => call.name === "download_start").length).toBe(1);
    const sent = (await calls(page)).find((call) => call.name === "download_start")!;
    expect(sent.args).toEqual({
      req: { info: infoAnswer, quality: "720", audio_too: true, captions: true, section: { from_s: 60, to_s: 601 }, rights: true },
    });
    const info = (await calls(page)).find((call) => call.name === "download_info")!;
    expect(info.args).toEqual({ url: "http://127.0.0.1:9/clip", playlist: false });
  });

  it("finds yt-dlp again with \"Check again\" once it is installed", async () => {
    const page = await open("", { answers: { download_tool: { name: "yt-dlp", path: null, version: null }, list_jobs: [] } });
    const card = page.locator(".dl-missing");
    await card.waitFor();
    await answerInPage(page, "download_tool", () => ({ name: "yt-dlp", path: "/usr/bin/yt-dlp", version: "2023.03.04" }));
    await card.getByRole("button", { name: "Check again" }).click();
    await page.locator(".dl-empty").waitFor();
    expect((await calls(page)).filter((call) => call.name === "download_tool")).toHaveLength(2);
    expect(await primary(page).getAttribute("title")).toBe("Paste a link first");
  });

  it("shows the chosen download's saved file in its folder, and its pictures through the asset address", async () => {
    const record = { tool: "download", made_at: 1, settings: null, inputs: {} };
    const film = {
      dir: "/lib/Rain",
      version: 1,
      title: "Rain",
      stem: "rain",
      source: "rain.mp4",
      facts: { duration_s: 61, size_bytes: 1000 },
      created_at: 1,
      files: ["rain.info.json", "rain.mp4", "rain.source-thumbnail.jpg", "rain.webp"].map((name) => ({
        name,
        size_bytes: 2_500_000,
        record,
        stale_inputs: [],
      })),
      chain: null,
    };
    const job = {
      id: "download-1",
      tool: "download",
      dir: "/lib/Rain",
      inputs: [],
      output: "/lib/Rain/rain.mp4",
      settings: { url: "https://example.com/rain", title: "Rain", duration_s: 61, quality: "1080", audio_too: false, captions: false, section: { from_s: 5, to_s: 65 }, rights: true },
      state: "done",
      parts_done: 1,
      parts_total: 1,
      note: "",
      part_fraction: 0,
      problems: 0,
      error: null,
      log: [],
      created_at: 1,
      updated_at: 1,
    };
    const page = await open("", {
      answers: {
        download_tool: { name: "yt-dlp", path: "/usr/bin/yt-dlp", version: "2023.03.04" },
        list_films: [film],
        list_jobs: [],
        "plugin:opener|reveal_item_in_dir": null,
        download_info: { ...infoAnswer, thumbnail: "https://127.0.0.1:1/missing.jpg" },
      },
    });
    await expect.poll(() => page.evaluate(() => (window as unknown as { __fake: { listening: (e: string) => number } }).__fake.listening("job://progress"))).toBe(1);
    await emit(page, "job://progress", job);
    await row(page, "Rain").locator(".dl-row-title").click();
    expect(await row(page, "Rain").locator(".dl-row-facts").textContent()).toBe("1:01 · 0:00:05–0:01:05 · 1080p");
    await expect.poll(() => page.locator(".dl-file").count()).toBe(4);
    expect(await page.locator(".dl-file .note").allTextContents()).toEqual([
      "Title, channel, link and licence",
      "The video, for 5 Combine",
      "The video's own thumbnail",
      "2.5 MB",
    ]);
    expect(await page.locator(".dl-file img").getAttribute("src")).toBe(`http://127.0.0.1:1/token/${encodeURIComponent("/lib/Rain/rain.source-thumbnail.jpg")}`);
    await strip(page).getByRole("button", { name: "Show in folder" }).click();
    await expect.poll(async () => (await calls(page)).filter((call) => call.name === "plugin:opener|reveal_item_in_dir").map((call) => call.args)).toEqual([
      { paths: ["/lib/Rain/rain.mp4"] },
    ]);
    // A thumbnail that does not load hides itself; the length stays in its corner.
    await readVideo(page, "http://127.0.0.1:9/clip");
    await expect.poll(() => page.locator(".dl-thumb img").count()).toBe(0);
    expect(await page.locator(".dl-length").textContent()).toBe("10:00");
  });

  it("follows a download that another window runs with no button of its own, and leaves it out of Pause", async () => {
    const page = await open("", {
      answers: { download_tool: { name: "yt-dlp", path: "/usr/bin/yt-dlp", version: "2023.03.04" }, list_films: [], resume_job: null },
    });
    const download = (id: string, title: string, fields: Partial<Job>) =>
      job({ id, tool: "download", dir: `/lib/${title}`, parts_total: 1, settings: { url: `https://example.com/${id}`, title, quality: "720" }, ...fields });
    const there = download("download-rain", "Rain", { state: "running", part_fraction: 0.4, note: "160 of 400 MB", created_at: 1, updated_at: 40, in_another_window: true });
    const own = download("download-snow", "Snow", { state: "paused", created_at: 2, updated_at: 30, in_another_window: false });
    await setListed(page, { jobs: [there, own] });
    await expect.poll(() => rows(page).count()).toBe(2);
    expect(await row(page, "Rain").locator(".dl-row-state").innerText()).toBe("40%");
    expect(await row(page, "Rain").locator(".dl-row-note").textContent()).toBe("Running in another window of Morvell · 160 of 400 MB");
    expect(await row(page, "Rain").getByRole("button").allTextContents()).toEqual(["Rain"]);
    expect(await row(page, "Snow").getByRole("button").allTextContents()).toEqual(["Snow", "Resume"]);
    // This window has nothing running to pause: its own stopped download can be taken up.
    expect(await strip(page).getByRole("button", { name: "Pause" }).count()).toBe(0);
    await strip(page).getByRole("button", { name: "Resume all" }).click();
    await expect.poll(async () => (await calls(page)).filter((c) => c.name === "resume_job").map((c) => c.args)).toEqual([{ dir: "/lib/Snow", id: "download-snow" }]);

    // That window closed: its download reads as stopped and can be resumed here.
    await setListed(page, { jobs: [{ ...there, state: "paused", note: "Stopped. Resume to continue.", in_another_window: false }, own] });
    await expect.poll(() => row(page, "Rain").getByRole("button").allTextContents()).toEqual(["Rain", "Resume"]);
  });
});
