// The exported film's view in a real browser: over the preview back end (files, summary,
// episodes and both kinds of cover), over a fake of the shell's bridge where the test must see
// what is sent, and the cover pictures themselves on the test-only harness page.

import type { Page } from "playwright-core";
import { describe, expect, inject, it } from "vitest";
import { libraryDir } from "../../src/preview/sample";
import { builtPages } from "./pages";
import { answerInPage, calls, keepScreenshot, type FakeBridgeConfig } from "./support";

const openPage = builtPages();

async function toExported(page: Page, film = /Sample Film A/): Promise<void> {
  await page.locator(".film-select-btn").click();
  await page.getByRole("option", { name: film }).click();
  await page.locator(".tab", { hasText: "Combine" }).click();
  await page.locator(".exported-main").waitFor();
}

async function open(search: string): Promise<Page> {
  const page = await openPage(search);
  await toExported(page);
  return page;
}

const coverBox = (page: Page, kind: string) => page.locator(`.cover-box[data-kind="${kind}"]`);
const studioError = (page: Page) => page.locator(".covers > .cover-error");

/** Whether the bundled Khmer face is loaded for a text, as the canvas needs it. */
const khmerFaceReady = (page: Page, text: string) =>
  page.evaluate(
    (words) =>
      document.fonts.check(`800 64px "Noto Sans Khmer Variable"`, words) &&
      [...document.fonts].some((face) => face.family.replace(/"/g, "") === "Noto Sans Khmer Variable" && face.status === "loaded" && face.unicodeRange.includes("1780")),
    text,
  );

describe("the exported view over the preview", () => {
  it("shows the files written, the run's summary and the moments worth a look", async () => {
    const page = await open("?combine=exported&length=off");
    expect(await page.locator(".strip-status").textContent()).toBe("✓ Exported · took 6 min 52 s");
    expect(await page.locator(".exported-head h2").textContent()).toBe("Sample Film A is dubbed");
    expect(await page.locator(".exported-head .mono").textContent()).toBe(`${libraryDir}/Sample Film A`);
    expect(await page.locator(".exported-player").textContent()).toBe("The dubbed film plays here in the app.");
    const files = page.locator(".exported-files .result-row");
    expect(await files.locator(".file-type").allTextContents()).toEqual(["MP4", "SRT", "WAV"]);
    expect(await files.locator(".ellipsis").allTextContents()).toEqual(["sample-film-a.km.mp4", "sample-film-a.km.srt", "sample-film-a.km.wav"]);
    expect(await files.locator(".note").allTextContents()).toEqual([
      "5.0 GB · Khmer mix + original sound",
      "Khmer subtitles, also inside the .mp4 as a track",
      "Khmer voices only",
    ]);
    expect(await files.getByRole("button", { name: "Show" }).evaluateAll((buttons) => buttons.every((b) => (b as HTMLButtonElement).disabled))).toBe(true);
    const rows = page.locator(".summary > div");
    expect(await rows.locator("dt").allTextContents()).toEqual(["Export took", "Cues", "Speakers", "Lines that overrun", "Loudness", "True peak", "Video and audio length"]);
    expect(await rows.locator("dd").allTextContents()).toEqual(["6 min 52 s", "1,842", "4", "3", "−16.0 LUFS", "−1.5 dBTP", "voice ends 3.0 s before the video"]);
    expect(await rows.evaluateAll((divs) => divs.map((d) => (d as HTMLElement).dataset.tone ?? ""))).toEqual(["", "", "", "warn", "", "", "warn"]);
    const look = page.locator(".exported-look .result-row");
    expect(await look.locator(".mono").allTextContents()).toEqual(["00:12:14", "00:48:31"]);
    expect(await look.getByRole("button", { name: "Play from here" }).first().isDisabled()).toBe(true);
    await keepScreenshot(page, "exported-view");
  });

  it("offers the episode cut only for 1 to 360 minutes, and names the files it made", async () => {
    const page = await open("?combine=exported");
    const box = page.locator(".episodes");
    const minutes = box.getByRole("spinbutton", { name: "Minutes per episode" });
    const split = box.getByRole("button", { name: /^Split/ });
    expect(await split.textContent()).toBe("Split into 14 episodes");
    expect(await box.getByRole("button", { name: "10 min" }).getAttribute("aria-pressed")).toBe("true");
    for (const value of ["0", "361", ""]) {
      await minutes.fill(value);
      await expect.poll(() => split.isDisabled()).toBe(true);
      expect(await split.getAttribute("title")).toBe("Between 1 and 360 minutes");
    }
    await minutes.fill("200");
    await expect.poll(() => split.textContent()).toBe("Split");
    expect(await box.locator("p.note").nth(1).textContent()).toBe("The film is shorter than one episode of that length, so there would be a single file.");
    await box.getByRole("button", { name: "30 min" }).click();
    await expect.poll(() => split.textContent()).toBe("Split into 5 episodes");
    await split.click();
    await expect.poll(() => split.textContent()).toBe("Splitting…");
    const result = box.getByRole("status");
    await expect.poll(() => result.locator(".ellipsis").textContent()).toBe("5 episodes · Sample Film A ep-01.mp4 … Sample Film A ep-05.mp4");
    expect(await result.locator(".ellipsis").getAttribute("title")).toBe(`${libraryDir}/Sample Film A/episodes/Sample Film A ep-01.mp4`);
    expect(await split.textContent()).toBe("Split into 5 episodes");
  });

  it("finds the best moments and makes both covers from the film's own frames in the Khmer face", async () => {
    const page = await open("?combine=exported");
    expect(await page.locator(".cover-moment-note").textContent()).toBe("Using the moment the player above shows");
    await page.getByRole("button", { name: "Find the best moments" }).click();
    const grid = page.getByRole("group", { name: "Best moments" });
    await expect.poll(() => grid.getByRole("button").count()).toBe(12);
    expect(await grid.getByRole("button").allTextContents()).toEqual(expect.arrayContaining(["★ 00:06:42", "★ 00:16:46", "★ 00:26:49", "00:36:53"]));
    expect(await grid.getByRole("button", { pressed: true }).textContent()).toBe("★ 00:06:42");
    expect(await page.locator(".cover-moment-note").textContent()).toBe("Using 00:06:42");
    expect(await page.getByRole("button", { name: "Look again" }).count()).toBe(1);
    await grid.getByRole("button", { name: "00:36:53" }).click();
    expect(await page.locator(".cover-moment-note").textContent()).toBe("Using 00:36:53");

    await coverBox(page, "thumbnail").getByRole("button", { name: "Make thumbnail" }).click();
    const thumbnail = coverBox(page, "thumbnail");
    await expect.poll(() => thumbnail.locator(".cover-foot .mono").textContent()).toBe("sample-film-a.thumbnail.jpg");
    expect(await thumbnail.locator(".cover-foot .note").first().textContent()).toMatch(/^1280×720 · [\d.]+ KB · from 00:36:53$/);
    expect(await thumbnail.getByRole("img").getAttribute("alt")).toBe("Thumbnail of Sample Film A, taken at 00:36:53");
    expect(await thumbnail.getByRole("button", { name: "Make again" }).count()).toBe(1);
    expect(await khmerFaceReady(page, "និយាយខ្មែរ")).toBe(true);

    await page.getByRole("textbox", { name: /^Headline/ }).fill("ផ្ទះមួយ\nអាថ៌កំបាំងមួយ");
    await page.getByRole("button", { name: "Cyan" }).click();
    await coverBox(page, "banner").getByRole("button", { name: "Make banner" }).click();
    await expect.poll(() => coverBox(page, "banner").locator(".cover-foot .mono").textContent()).toBe("sample-film-a.banner.jpg");
    expect(await khmerFaceReady(page, "ផ្ទះមួយអាថ៌កំបាំងមួយ")).toBe(true);
    expect(await studioError(page).count()).toBe(0);
    await page.locator(".cover-boxes").scrollIntoViewIfNeeded();
    await keepScreenshot(page, "exported-covers-from-film");
  });

  it("says beside the picture when a badge came out small to fit", async () => {
    const page = await open("?combine=exported");
    const thumbnail = coverBox(page, "thumbnail");
    await page.getByRole("textbox", { name: "Badge" }).fill("ទស្សនាភាពយន្តខ្មែរថ្មីរៀងរាល់ថ្ងៃដោយឥតគិតថ្លៃ".repeat(4));
    await thumbnail.getByRole("button", { name: "Make thumbnail" }).click();
    await expect.poll(() => thumbnail.locator(".cover-foot .mono").textContent()).toBe("sample-film-a.thumbnail.jpg");
    expect(await thumbnail.locator(".cover-warn").allTextContents()).toEqual(["The badge came out small and will be hard to read on a phone. Use fewer words."]);
    // A short badge says nothing.
    await page.getByRole("textbox", { name: "Badge" }).fill("និយាយខ្មែរ");
    await thumbnail.getByRole("button", { name: "Make again" }).click();
    await expect.poll(() => thumbnail.locator(".cover-warn").count()).toBe(0);
  });

  it("has Gemini design a thumbnail after the cost sheet, then the banner without asking again", async () => {
    const page = await open("?combine=exported&gkey");
    await coverBox(page, "thumbnail").getByRole("button", { name: "Design with Gemini" }).click();
    const sheet = page.getByRole("dialog", { name: "Ask Gemini to design the thumbnail?" });
    await sheet.waitFor();
    expect(await sheet.locator("dd").allTextContents()).toEqual([
      "The 12 best moments, small, for Gemini to find the lead characters' faces; then up to 3 of them at full size",
      "A short Khmer hook, and one 1280×720 picture in YouTube's thumbnail style, built around those faces. Your headline and badge are set on it here.",
      "Gemini Nano Banana 2.1 · cloud",
      "≈ $0.08",
    ]);
    expect(await sheet.locator(".note").textContent()).toBe("One picture at the listed $0.08 (2026-11-21), frames and thinking included. Each new try costs the same.");
    await sheet.getByRole("checkbox").check();
    await sheet.getByRole("button", { name: "Design it" }).click();
    const thumbnail = coverBox(page, "thumbnail");
    await expect.poll(() => thumbnail.locator(".cover-foot .note").first().textContent(), { timeout: 30_000 }).toMatch(/drawn by Gemini from 00:26:49$/);
    expect(await page.locator(".cover-moment-note").textContent()).toBe("Gemini chose 00:26:49, 00:57:00, 01:37:14 for the characters");
    // The hook replaced the headline, which was still the title's own.
    expect(await page.getByRole("textbox", { name: /^Headline/ }).inputValue()).toBe("ផ្ទះមួយ\nអាថ៌កំបាំងមួយ");
    expect(await khmerFaceReady(page, "ផ្ទះមួយអាថ៌កំបាំងមួយ")).toBe(true);

    // The don't-ask limit is now $1: the banner is designed at once, from the frames Gemini chose.
    await coverBox(page, "banner").getByRole("button", { name: "Design with Gemini" }).click();
    const banner = coverBox(page, "banner");
    await expect.poll(() => banner.locator(".cover-foot .note").first().textContent(), { timeout: 30_000 }).toMatch(/^2560×1440 · [\d.]+ (KB|MB) · drawn by Gemini from 00:26:49$/);
    expect(await page.getByRole("dialog").isVisible()).toBe(false);
    await page.locator(".cover-boxes").scrollIntoViewIfNeeded();
    await keepScreenshot(page, "exported-covers-gemini");
  });

  it("shows Gemini's refusal without a key under the studio, and a cancelled sheet makes nothing", async () => {
    const page = await open("?combine=exported");
    const design = coverBox(page, "banner").getByRole("button", { name: "Design with Gemini" });
    await design.click();
    await page.getByRole("dialog").getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => page.getByRole("dialog").isVisible()).toBe(false);
    expect(await coverBox(page, "banner").locator(".cover-frame").textContent()).toBe("For the top of a YouTube channel");
    await design.click();
    await page.getByRole("dialog").getByRole("button", { name: "Design it" }).click();
    await expect.poll(() => studioError(page).textContent(), { timeout: 30_000 }).toBe("Add your Gemini key first, in Settings.");
    expect(await coverBox(page, "banner").locator(".cover-frame").textContent()).toBe("For the top of a YouTube channel");
  });
});

describe("the cover studio over the shell's bridge", () => {
  const dir = "/lib/Film A";
  const file = (name: string, tool: string, settings: unknown = null) => ({ name, size_bytes: 1000, record: { tool, made_at: 1, settings, inputs: {} }, stale_inputs: [] });
  const facts = { duration_s: 1500, size_bytes: 1000, container: "mov", width: 1920, height: 1080, video_codec: "h264", fps: 25, audio_codec: "aac", audio_channels: 2, audio_sample_rate: 48000 };
  const settings = {
    video: `${dir}/film-a.mp4`,
    voice: `${dir}/film-a.km.wav`,
    music: null,
    split_music: false,
    mix: { voice: { db: 0, mute: false }, music: { db: -6, mute: false }, original: { db: -18, mute: true }, duck: true },
    lufs: -16,
    offset_ms: 0,
    picture: "copy",
    tracks: "khmer_only",
    subs: "none",
    sample_from: null,
    out: `${dir}/film-a.km.mp4`,
  };
  const report = {
    took_s: 30,
    loudness: { input_i: -23, input_tp: -4, input_lra: 7, input_thresh: -33, output_i: -16, output_tp: -1.5, target_offset: 0, normalization_type: "dynamic" },
    length: { video_s: 1500, voice_s: 1500, diff_s: 0, matches: true },
    cues: null,
    speakers: null,
    overruns: 0,
    look: [],
  };
  const film = {
    dir,
    version: 1,
    title: "Film A (Full)",
    stem: "film-a",
    source: "film-a.mp4",
    facts,
    created_at: 1,
    files: [file("film-a.km.mp4", "combine", { settings, report }), file("film-a.km.srt", "translate"), file("film-a.km.wav", "voice"), file("film-a.mp4", "imported")],
    chain: null,
  };
  const moments = [0.5, 0.9, 0.2, 0.7, 0.8].map((score, index) => ({ at_ms: (index + 1) * 60_000, score }));
  const bridge = (quote: unknown): FakeBridgeConfig => ({
    answers: {
      list_films: [film],
      list_jobs: [],
      key_statuses: { gemini: true },
      get_settings: { dont_ask_under_usd: 0, library_dir: "/lib" },
      set_settings: null,
      addon_status: { dir: "/addon", installed: false },
      combine_inputs: { video: facts, voice: null, music: null, subs: null, can_burn: true },
      combine_moments: moments,
      combine_art_quote: quote,
      combine_art_plan: { frames: [3, 1], headline: [] },
      combine_save_cover: `${dir}/film-a.thumbnail.jpg`,
    },
  });

  /** Answers the picture commands with a JPEG drawn in the page; frames wait for `__frames()` while `hold` is set. */
  async function drawPictures(page: Page, hold: boolean): Promise<void> {
    await page.evaluate((held) => ((window as unknown as { __hold: boolean }).__hold = held), hold);
    const picture = (args: Record<string, unknown>) => {
      const w = window as unknown as { __hold: boolean; __waiting: (() => void)[] };
      const canvas = document.createElement("canvas");
      canvas.width = Number(args.width ?? 1280);
      canvas.height = Number(args.height ?? 720);
      const context = canvas.getContext("2d")!;
      context.fillStyle = "#3a6";
      context.fillRect(0, 0, canvas.width, canvas.height);
      const made = new Promise<ArrayBuffer>((done) => canvas.toBlob((blob) => void blob!.arrayBuffer().then(done), "image/jpeg", 0.9));
      if (!w.__hold || Number(args.width) !== 320) return made;
      w.__waiting ??= [];
      return new Promise((done) => w.__waiting.push(() => void made.then(done)));
    };
    await answerInPage(page, "combine_frame", picture);
    await answerInPage(page, "combine_art", picture);
  }

  async function openOver(quote: unknown): Promise<Page> {
    const page = await openPage("", { bridge: bridge(quote) });
    await toExported(page, /Film A/);
    return page;
  }

  it("asks for every moment's frame before the first one answers", async () => {
    const page = await openOver(null);
    await drawPictures(page, true);
    await page.getByRole("button", { name: "Find the best moments" }).click();
    await expect.poll(() => page.evaluate(() => (window as unknown as { __waiting?: unknown[] }).__waiting?.length ?? 0)).toBe(5);
    expect(await page.getByRole("button", { name: "Looking through the film…" }).isDisabled()).toBe(true);
    await page.evaluate(() => (window as unknown as { __waiting: (() => void)[] }).__waiting.forEach((go) => go()));
    const grid = page.getByRole("group", { name: "Best moments" });
    await expect.poll(() => grid.getByRole("button").allTextContents()).toEqual(["00:01:00", "★ 00:02:00", "00:03:00", "★ 00:04:00", "★ 00:05:00"]);
    const frames = (await calls(page)).filter((call) => call.name === "combine_frame");
    expect(frames.map((call) => call.args)).toEqual(moments.map((moment) => ({ video: `${dir}/film-a.mp4`, atMs: moment.at_ms, width: 320, height: 180, enhance: false, place: 0.5 })));
    expect(await grid.getByRole("button", { pressed: true }).textContent()).toBe("★ 00:02:00");
  });

  it.each([
    { case: "after the sheet", quote: { usd: 0.08, quantity: 1, rate: { engine: "gemini_art", unit: "picture", usd: 0.08, listed_on: null }, under_dont_ask: false }, sent: 0.08 },
    { case: "at once under the limit", quote: { usd: 0.08, quantity: 1, rate: { engine: "gemini_art", unit: "picture", usd: 0.08, listed_on: null }, under_dont_ask: true }, sent: 0.08 },
    { case: "at once with 0 without a quote", quote: null, sent: 0 },
  ])("designs with Gemini $case, sending the confirmed amount", async ({ quote, sent }) => {
    const page = await openOver(quote);
    await drawPictures(page, false);
    await coverBox(page, "thumbnail").getByRole("button", { name: "Design with Gemini" }).click();
    if (quote && !quote.under_dont_ask) {
      const sheet = page.getByRole("dialog", { name: "Ask Gemini to design the thumbnail?" });
      await sheet.waitFor();
      expect(await sheet.locator(".note").textContent()).toBe("One picture at your rate of $0.08. Each new try costs the same.");
      await sheet.getByRole("button", { name: "Design it" }).click();
    }
    await expect.poll(() => coverBox(page, "thumbnail").locator(".cover-foot .mono").textContent()).toBe("film-a.thumbnail.jpg");
    const made = await calls(page);
    const plan = made.find((call) => call.name === "combine_art_plan")!.args;
    expect(plan).toEqual({ video: `${dir}/film-a.mp4`, atMs: moments.map((m) => m.at_ms), title: "Film A (Full)", subs: `${dir}/film-a.km.srt`, confirmedUsd: sent });
    expect(made.find((call) => call.name === "combine_art")!.args).toEqual({ video: `${dir}/film-a.mp4`, atMs: [240_000, 120_000], kind: "thumbnail", confirmedUsd: sent });
    const save = made.find((call) => call.name === "combine_save_cover")!.args as { dir: string; name: string; jpeg: number[] };
    expect([save.dir, save.name, save.jpeg.slice(0, 2)]).toEqual([dir, "film-a.thumbnail.jpg", [0xff, 0xd8]]);
    expect(made.some((call) => call.name === "set_settings")).toBe(false);
    // Without a hook the headline stays the title's own.
    expect(await page.getByRole("textbox", { name: /^Headline/ }).inputValue()).toBe("Film A");
  });
});

describe("the cover pictures", () => {
  const openHarness = builtPages(() => inject("harnessDir"));

  async function harness(): Promise<Page> {
    const page = await openHarness("tests/browser/harness/index.html?part=none", { viewport: { width: 800, height: 600 } });
    await page.waitForFunction(() => "__coverArt" in window);
    return page;
  }

  it.each([
    { kind: "banner", w: 2560, h: 1440, limit: 6_000_000 },
    { kind: "thumbnail", w: 1280, h: 720, limit: 2_000_000 },
  ])("keeps a $kind of a noisy picture under its limit", async ({ kind, w, h, limit }) => {
    const page = await harness();
    const made = await page.evaluate(
      async ({ kind, w, h }) => {
        const canvas = document.createElement("canvas");
        canvas.width = w;
        canvas.height = h;
        const context = canvas.getContext("2d")!;
        const noise = context.createImageData(w, h);
        for (let i = 0; i < noise.data.length; i += 1) noise.data[i] = i % 4 === 3 ? 255 : (Math.random() * 256) | 0;
        context.putImageData(noise, 0, 0);
        const png = await new Promise<Blob>((done) => canvas.toBlob((blob) => done(blob!), "image/png"));
        const cover = await window.__coverArt.composeCover(await png.arrayBuffer(), { headline: "ផ្ទះមួយ អាថ៌កំបាំង", badge: "និយាយខ្មែរ", accent: "#FFE600" }, kind as "banner" | "thumbnail");
        const start = new Uint8Array(await cover.jpeg.slice(0, 2).arrayBuffer());
        const picture = await createImageBitmap(cover.jpeg);
        return { size: cover.jpeg.size, tries: cover.tries, start: [...start], w: picture.width, h: picture.height };
      },
      { kind, w, h },
    );
    console.log(`${kind} of noise: ${made.size} bytes after ${made.tries} JPEG tries`);
    expect(made.size).toBeLessThanOrEqual(limit);
    expect(made.tries).toBeGreaterThanOrEqual(1);
    expect(made.tries).toBeLessThanOrEqual(4);
    expect([made.start, made.w, made.h]).toEqual([[0xff, 0xd8], w, h]);
  });

  it("lowers the JPEG quality step by step while the file is over the limit, and keeps the last try", async () => {
    const page = await harness();
    const seen = await page.evaluate(async () => {
      const canvas = document.createElement("canvas");
      canvas.width = 1280;
      canvas.height = 720;
      const context = canvas.getContext("2d")!;
      const noise = context.createImageData(1280, 720);
      for (let i = 0; i < noise.data.length; i += 1) noise.data[i] = i % 4 === 3 ? 255 : (Math.random() * 256) | 0;
      context.putImageData(noise, 0, 0);
      const sizeAt = async (quality: number) => (await new Promise<Blob>((done) => canvas.toBlob((blob) => done(blob!), "image/jpeg", quality))).size;
      const best = await sizeAt(0.92);
      const worst = await sizeAt(0.6);
      const under = (limit: number) => window.__coverArt.encodeUnder(canvas, limit).then(({ blob, tries }) => ({ size: blob.size, tries }));
      return { best, worst, roomy: await under(best), tight: await under(best - 1), never: await under(1) };
    });
    expect(seen.roomy.tries).toBe(1);
    expect(seen.tight.tries).toBe(2);
    expect(seen.tight.size).toBeLessThan(seen.best);
    expect(seen.never).toEqual({ size: seen.worst, tries: 4 });
  });

  it("shades only where there are words, and marks a long spaceless headline as small", async () => {
    const page = await harness();
    const seen = await page.evaluate(async () => {
      const grey = document.createElement("canvas");
      grey.width = 1280;
      grey.height = 720;
      const g = grey.getContext("2d")!;
      g.fillStyle = "rgb(160, 160, 160)";
      g.fillRect(0, 0, 1280, 720);
      const bytes = await (await new Promise<Blob>((done) => grey.toBlob((blob) => done(blob!), "image/png"))).arrayBuffer();
      const pixels = async (headline: string, badge: string) => {
        const cover = await window.__coverArt.composeCover(bytes, { headline, badge, accent: "#FFE600" }, "thumbnail");
        const canvas = document.createElement("canvas");
        canvas.width = 1280;
        canvas.height = 720;
        const context = canvas.getContext("2d")!;
        context.drawImage(await createImageBitmap(cover.jpeg), 0, 0);
        const at = (x: number, y: number) => context.getImageData(x, y, 1, 1).data[0];
        // The middle, inside the headline's shade but clear of its words, and a corner.
        return { small: cover.small, middle: at(640, 360), corner: at(2, 2) };
      };
      return {
        empty: await pixels("", ""),
        badgeOnly: await pixels("", "និយាយខ្មែរ"),
        words: await pixels("ផ្ទះ", ""),
        long: await pixels("ព្រះរាជាណាចក្រកម្ពុជាដ៏អស្ចារ្យនិងស្រស់ស្អាតបំផុតនៅលើលោកនេះទាំងមូល", ""),
      };
    });
    // Only the vignette without words: the middle keeps its grey, the corners darken.
    expect(Math.abs(seen.empty.middle - 160)).toBeLessThanOrEqual(3);
    expect(seen.empty.corner).toBeLessThan(120);
    expect(Math.abs(seen.badgeOnly.middle - 160)).toBeLessThanOrEqual(3);
    // A headline's shade darkens the picture's left and lower parts.
    expect(seen.words.middle).toBeLessThan(150);
    expect([seen.empty.small, seen.words.small, seen.long.small]).toEqual([false, false, true]);
  });

  it.each([
    // Inside the thumbnail, clear of its edges; inside the banner's safe area, as its headline is.
    { kind: "thumbnail", badge: "ទស្សនាភាពយន្តខ្មែរថ្មី រៀងរាល់ថ្ងៃ ដោយឥតគិតថ្លៃ នៅលើឆានែលយើង", within: [8, 1272] },
    { kind: "thumbnail", badge: "ទស្សនាភាពយន្តខ្មែរថ្មីរៀងរាល់ថ្ងៃដោយឥតគិតថ្លៃនៅលើឆានែលយើងទាំងអស់គ្នា", within: [8, 1272] },
    { kind: "banner", badge: "ទស្សនាភាពយន្តខ្មែរថ្មី រៀងរាល់ថ្ងៃ ដោយឥតគិតថ្លៃ នៅលើឆានែលយើង", within: [507, 2053] },
  ])("keeps a badge of 60 Khmer characters inside the $kind, or says it came out small", async ({ kind, badge, within }) => {
    expect([...badge].length).toBeGreaterThanOrEqual(60);
    const page = await harness();
    const seen = await page.evaluate(
      async ({ kind, badge }) => {
        const { w, h } = kind === "banner" ? { w: 2560, h: 1440 } : { w: 1280, h: 720 };
        const grey = document.createElement("canvas");
        grey.width = w;
        grey.height = h;
        const g = grey.getContext("2d")!;
        g.fillStyle = "rgb(160, 160, 160)";
        g.fillRect(0, 0, w, h);
        const bytes = await (await new Promise<Blob>((done) => grey.toBlob((blob) => done(blob!), "image/png"))).arrayBuffer();
        const cover = await window.__coverArt.composeCover(bytes, { headline: "ផ្ទះ", badge, accent: "#FFE600" }, kind as "banner" | "thumbnail");
        // The JPEG as saved, read back: where its red badge lies.
        const canvas = document.createElement("canvas");
        canvas.width = w;
        canvas.height = h;
        const context = canvas.getContext("2d")!;
        context.drawImage(await createImageBitmap(cover.jpeg), 0, 0);
        const data = context.getImageData(0, 0, w, h).data;
        let left = w;
        let right = -1;
        for (let y = 0; y < h; y += 1) {
          for (let x = 0; x < w; x += 1) {
            const i = (y * w + x) * 4;
            if (data[i] > 170 && data[i + 1] < 90 && data[i + 2] < 100) {
              left = Math.min(left, x);
              right = Math.max(right, x);
            }
          }
        }
        return { left, right, badgeSmall: cover.badgeSmall };
      },
      { kind, badge },
    );
    expect(seen.right).toBeGreaterThan(seen.left);
    // A badge run off the picture reaches its last column.
    if (!seen.badgeSmall) expect([seen.left >= within[0], seen.right <= within[1]]).toEqual([true, true]);
  });
});
