// The Split screen in a real browser, over the preview back end and, where the test must see what
// is sent, over a fake of the shell's bridge.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { builtPages } from "./pages";
import { calls, emit, keepScreenshot, stopClock, type FakeBridgeConfig } from "./support";

const openPage = builtPages();

const strip = (page: Page) => page.locator(".strip");
const status = (page: Page) => page.locator(".strip-status");
const primary = (page: Page) => strip(page).locator(".btn-primary");
const minutesField = (page: Page) => page.getByLabel("Minutes per chunk");
const planRows = (page: Page) => page.locator(".split-plan li");
const chunkRows = (page: Page) => page.locator(".split-chunks li");

async function openSplit(search = "", options: { bridge?: FakeBridgeConfig; clock?: boolean } = {}): Promise<Page> {
  const page = await openPage(search, options);
  await page.locator(".tab", { hasText: "Split" }).click();
  await page.getByRole("heading", { name: "Choose a video to split" }).waitFor();
  return page;
}

async function chooseVideo(page: Page): Promise<void> {
  await page.getByRole("button", { name: "Choose a file" }).click();
  await page.locator(".split-work").waitFor();
}

function rowTexts(rows: ReturnType<typeof planRows>): Promise<string[][]> {
  return rows.evaluateAll((items) => items.map((li) => [...li.children].map((cell) => cell.textContent ?? "")));
}

describe("the split screen over the preview", () => {
  it("asks for a video first, with Split disabled", async () => {
    const page = await openSplit();
    expect(await primary(page).textContent()).toBe("Split");
    expect(await primary(page).isDisabled()).toBe(true);
    expect(await primary(page).getAttribute("title")).toBe("Choose a video first");
    expect(await page.locator(".panel-left h2").allTextContents()).toEqual(["How it cuts"]);
    expect(await page.locator(".no-file .muted").textContent()).toBe("Any video file on this computer. It does not need to be a film in your library.");
  });

  it("plans the chunks of a 25-minute video and follows the minutes as they are typed", async () => {
    const page = await openSplit();
    await chooseVideo(page);
    expect(await strip(page).locator(".port").first().innerText()).toMatch(/Lecture recording\.mp4\s+25:00/);
    expect(await primary(page).textContent()).toBe("Split into 3 chunks");
    expect(await page.locator(".split-settings .note").first().textContent()).toBe("3 chunks of about 10:00; the last holds the remaining 5:00.");
    expect(await page.locator(".split-plan h2").textContent()).toBe("Will make 3 chunks · lengths are approximate until it runs");
    expect(await rowTexts(planRows(page))).toEqual([
      ["01", "from 0:00", "≈ 10:00"],
      ["02", "from 10:00", "≈ 10:00"],
      ["03", "from 20:00", "≈ 5:00"],
    ]);
    expect(await page.locator(".split-folder").textContent()).toBe("/Users/you/Movies/Lecture recording chunks");
    expect(await page.getByRole("button", { name: "Choose another folder" }).isDisabled()).toBe(true);
    expect(await page.locator(".panel-right .facts dt").allTextContents()).toEqual(["Length", "Picture", "Sound", "Size"]);
    expect((await page.locator(".panel-right .facts dd").allTextContents())[0]).toBe("25:00");
    expect(await page.getByRole("button", { name: "10 min" }).getAttribute("aria-pressed")).toBe("true");
    await keepScreenshot(page, "split-plan");

    // A decimal comma does not read: the strip asks for minutes and Split is off.
    await minutesField(page).fill("2,5");
    await expect.poll(() => status(page).textContent()).toBe("Enter the minutes per chunk");
    expect(await page.locator(".split-settings .field-error").textContent()).toBe("Enter a number above 0, such as 10 or 2.5.");
    expect(await minutesField(page).getAttribute("aria-invalid")).toBe("true");
    expect(await primary(page).isDisabled()).toBe(true);
    expect(await primary(page).getAttribute("title")).toBe("Minutes per chunk must be a number above 0");
    expect(await planRows(page).count()).toBe(0);

    // 0.6 s is under a second; a hair over a second plans 1,498 chunks and lists 200 of them.
    await minutesField(page).fill("0.01");
    await expect.poll(() => status(page).textContent()).toBe("Enter the minutes per chunk");
    await minutesField(page).fill("0.0167");
    await expect.poll(() => primary(page).textContent()).toBe("Split into 1498 chunks");
    expect(await page.locator(".split-plan h2").textContent()).toContain("Will make 1498 chunks");
    expect(await planRows(page).count()).toBe(200);

    // A quick choice sets the text; one chunk longer than the video copies it whole.
    await page.getByRole("button", { name: "30 min" }).click();
    expect(await minutesField(page).inputValue()).toBe("30");
    expect(await page.getByRole("button", { name: "30 min" }).getAttribute("aria-pressed")).toBe("true");
    expect(await primary(page).textContent()).toBe("Split");
    expect(await page.locator(".split-settings .note").first().textContent()).toBe(
      "The video is 25:00 long, shorter than one chunk of that length, so you get one chunk: a copy of the whole video.",
    );
    expect(await page.locator(".split-plan h2").textContent()).toContain("Will make 1 chunk ·");
  });

  it("splits, pauses and resumes, then lists the chunks written", async () => {
    const page = await openSplit("", { clock: true });
    await chooseVideo(page);
    await primary(page).click();
    await expect.poll(() => status(page).textContent()).toMatch(/^Cutting the video into chunks · \d+%$/);
    // The clock stands while the running screen is read, so that the split cannot end meanwhile.
    await stopClock(page);
    expect(await primary(page).isDisabled()).toBe(true);
    expect(await primary(page).getAttribute("title")).toBe("Splitting");
    for (const control of [minutesField(page), page.getByRole("button", { name: "5 min", exact: true }), strip(page).getByRole("button", { name: "Change" })]) {
      expect(await control.isDisabled()).toBe(true);
    }
    expect(await page.getByRole("progressbar", { name: "Split" }).count()).toBe(1);
    expect(await planRows(page).count()).toBe(0);

    await strip(page).getByRole("button", { name: "Pause" }).dispatchEvent("click");
    await expect.poll(() => status(page).textContent()).toBe("Paused · Resume cuts again from the start");
    expect(await minutesField(page).isDisabled()).toBe(false);
    await page.clock.resume();
    await strip(page).getByRole("button", { name: "Resume" }).click();

    await expect.poll(() => status(page).textContent()).toBe("3 chunks written");
    expect(await page.locator(".split-chunks h2").textContent()).toBe("3 chunks written");
    expect(await rowTexts(chunkRows(page))).toEqual([
      ["01", "Lecture recording part-01.mp4", "from 0:00", "10:00"],
      ["02", "Lecture recording part-02.mp4", "from 10:00", "10:00"],
      ["03", "Lecture recording part-03.mp4", "from 20:00", "5:00"],
    ]);
    expect(await chunkRows(page).first().locator(".split-name").getAttribute("title")).toBe("/Users/you/Movies/Lecture recording chunks/Lecture recording part-01.mp4");
    expect(await strip(page).locator(".port").last().innerText()).toMatch(/Lecture recording chunks\/\s+3 files/);
    // Outside the application window nothing can be shown in a folder.
    expect(await page.getByRole("button", { name: /^Show/ }).count()).toBe(0);
    expect(await primary(page).textContent()).toBe("Split again");
    await keepScreenshot(page, "split-chunks");

    // Leaving the screen forgets it all; the job stays in the job store.
    await page.locator(".tab", { hasText: "Combine" }).click();
    await page.locator(".tab", { hasText: "Split" }).click();
    await page.getByRole("heading", { name: "Choose a video to split" }).waitFor();
  });
});

describe("the split screen in the application window", () => {
  const video = "/films/Night Harbour.mp4";
  const out = "/films/Night Harbour chunks";
  const facts = { duration_s: 25, size_bytes: 1_200_000, container: "mov,mp4", width: 160, height: 120, video_codec: "h264", fps: 25, audio_codec: "aac", audio_channels: 1, audio_sample_rate: 44100 };
  const job = (fields: Record<string, unknown>) => ({
    id: "split-00000000000000ab",
    tool: "split",
    dir: out,
    inputs: [video],
    output: null,
    settings: null,
    state: "running",
    parts_done: 0,
    parts_total: 1,
    note: "Cutting the video into chunks",
    part_fraction: 0.4,
    problems: 0,
    error: null,
    log: [],
    created_at: 10,
    updated_at: 10,
    ...fields,
  });

  it("shows a file the probe cannot read in the banner, keeping the screen as it was", async () => {
    const page = await openSplit("", {
      bridge: { answers: { "plugin:dialog|open": "/films/Broken.mp4" }, failures: { split_source: "Broken.mp4 could not be read as a video. ffprobe found no streams in /films/Broken.mp4." } },
    });
    await page.getByRole("button", { name: "Choose a file" }).click();
    await expect.poll(() => page.locator(".app-error").textContent()).toContain("Broken.mp4 could not be read as a video. ffprobe found no streams in /films/Broken.mp4.");
    expect(await page.getByRole("heading", { name: "Choose a video to split" }).count()).toBe(1);
  });

  it("shows a refused file's sentence as the back end words it", async () => {
    const refusal = "Still.jpg holds no video to split. Choose the film's video file.";
    const page = await openSplit("", { bridge: { answers: { "plugin:dialog|open": "/films/Still.jpg" }, failures: { split_source: refusal } } });
    await page.getByRole("button", { name: "Choose a file" }).click();
    await expect.poll(() => page.locator(".app-error span").textContent()).toBe(refusal);
    expect(await page.getByRole("heading", { name: "Choose a video to split" }).count()).toBe(1);
  });

  it("keeps Split off for a video whose length the probe cannot tell", async () => {
    const unknown = await openSplit("", {
      bridge: { answers: { "plugin:dialog|open": video, split_source: { facts: { ...facts, duration_s: 0 }, default_out: out } } },
    });
    await chooseVideo(unknown);
    const sentence = "ffmpeg cannot tell how long this file is, so it cannot be split.";
    expect(await unknown.locator(".split-settings .field-error").textContent()).toBe(sentence);
    expect(await primary(unknown).textContent()).toBe("Split");
    expect(await primary(unknown).isDisabled()).toBe(true);
    expect(await primary(unknown).getAttribute("title")).toBe(sentence);
    expect(await planRows(unknown).count()).toBe(0);
  });

  it("sends the split's settings, follows its job, shows its failure and lists the chunks once it is done", async () => {
    const chunks = {
      source: video,
      minutes: 0.2,
      chunks: [0, 12, 24].map((start, i) => ({ path: `${out}/Night Harbour part-0${i + 1}.mp4`, start_s: start, duration_s: i === 2 ? 1.04 : 12 })),
    };
    const page = await openSplit("", {
      bridge: {
        answers: {
          "plugin:dialog|open": video,
          split_source: { facts, default_out: out },
          start_split: job({ state: "queued", note: "", part_fraction: 0 }),
          split_result: chunks,
          "plugin:opener|reveal_item_in_dir": null,
        },
      },
    });
    await chooseVideo(page);
    await minutesField(page).fill(" 0.2 ");
    await expect.poll(() => primary(page).textContent()).toBe("Split into 3 chunks");
    await primary(page).click();
    await expect.poll(() => status(page).textContent()).toBe("Starting · 0%");
    const sent = (await calls(page)).filter((call) => call.name === "start_split");
    expect(JSON.stringify(sent.map((call) => call.args))).toBe(JSON.stringify([{ settings: { video, minutes: 0.2, out_dir: out } }]));

    await emit(page, "job://progress", job({ updated_at: 11 }));
    await expect.poll(() => status(page).textContent()).toBe("Cutting the video into chunks · 40%");
    await emit(page, "job://progress", job({ state: "failed", note: "", part_fraction: 0, error: "ffmpeg could not write the chunks.", updated_at: 12 }));
    await expect.poll(() => status(page).textContent()).toBe("Failed: ffmpeg could not write the chunks.");
    expect(await page.locator(".split-work .fail-box").innerText()).toMatch(/^The split stopped\.\s+ffmpeg could not write the chunks\.\s+Check that the file plays/);
    expect(await primary(page).textContent()).toBe("Try again");

    // Try again sends the same request; the store already holds a record of that id, so the
    // start's answer does not replace it and the job's own progress moves the screen on.
    await primary(page).click();
    await expect.poll(async () => (await calls(page)).filter((call) => call.name === "start_split").length).toBe(2);
    await emit(page, "job://progress", job({ state: "done", note: "Finished", part_fraction: 0, parts_done: 1, output: `${out}/Night Harbour.chunks.json`, updated_at: 13 }));
    await expect.poll(() => status(page).textContent()).toBe("3 chunks written");
    // A repeat of the same end reads the list no second time.
    await emit(page, "job://progress", job({ state: "done", note: "Finished", part_fraction: 0, parts_done: 1, output: `${out}/Night Harbour.chunks.json`, updated_at: 14 }));
    const results = (await calls(page)).filter((call) => call.name === "split_result");
    expect(results.map((call) => call.args)).toEqual([{ manifest: `${out}/Night Harbour.chunks.json` }]);
    expect(await rowTexts(chunkRows(page))).toEqual([
      ["01", "Night Harbour part-01.mp4", "from 0:00", "0:12", "Show"],
      ["02", "Night Harbour part-02.mp4", "from 0:12", "0:12", "Show"],
      ["03", "Night Harbour part-03.mp4", "from 0:24", "0:01", "Show"],
    ]);

    await chunkRows(page).nth(1).getByRole("button", { name: "Show" }).click();
    await strip(page).getByRole("button", { name: "Show in folder" }).click();
    await expect.poll(async () => (await calls(page)).filter((call) => call.name === "plugin:opener|reveal_item_in_dir").map((call) => call.args)).toEqual([
      { paths: [`${out}/Night Harbour part-02.mp4`] },
      { paths: [`${out}/Night Harbour part-01.mp4`] },
    ]);
  });
});
