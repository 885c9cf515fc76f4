// The Poster screen in a real browser: over the preview back end from the artwork to the saved
// pictures, over a fake of the shell's bridge where the test must see what is saved, and its
// picture functions on the test-only harness page.

import type { Page } from "playwright-core";
import { describe, expect, inject, it } from "vitest";
import { builtPages } from "./pages";
import { answerInPage, calls, keepScreenshot, stopClock, type FakeBridgeConfig } from "./support";

const openPage = builtPages();

async function toPoster(page: Page): Promise<void> {
  await page.locator(".tab", { hasText: "Poster" }).click();
  await page.locator(".strip").getByRole("heading", { name: "Poster and banner" }).waitFor();
}

const status = (page: Page) => page.locator(".strip-status");
const primary = (page: Page) => page.locator(".strip").getByRole("button", { name: /^Make/ });
const card = (page: Page, kind: string) => page.locator(`.poster-card[data-kind="${kind}"]`);

describe("the poster screen over the preview", () => {
  it("says what it needs before anything can be made", async () => {
    const page = await openPage("");
    await toPoster(page);
    await expect.poll(() => status(page).textContent()).toBe("Choose the film's artwork first.");
    expect(await primary(page).isDisabled()).toBe(true);
    expect(await primary(page).getAttribute("title")).toBe("Choose the film's artwork first.");
    await page.locator(".strip").getByRole("button", { name: "Choose" }).click();
    await expect.poll(() => status(page).textContent()).toBe("Add your OpenAI key in Settings first.");
    await page.getByRole("checkbox", { name: /^Poster/ }).uncheck();
    await page.getByRole("checkbox", { name: /^Banner/ }).uncheck();
    expect(await status(page).textContent()).toBe("Tick the poster, the banner, or both.");
    expect(await card(page, "poster").locator(".poster-frame").textContent()).toBe("Not chosen");
    expect(await page.getByRole("button", { name: "Choose another folder" }).isDisabled()).toBe(true);
  });

  it("draws both kinds from the artwork after the cost sheet, and re-titles them in Khmer", async () => {
    const page = await openPage("?openai");
    await toPoster(page);
    await page.locator(".strip").getByRole("button", { name: "Choose" }).click();
    await expect.poll(() => page.locator(".strip .port").first().textContent()).toContain("The Sea King key art.jpg");
    expect(await page.locator(".poster-folder").textContent()).toBe("/Users/you/Pictures");
    expect(await page.getByText("Saved as “The Sea King key art poster.png”", { exact: false }).count()).toBe(1);
    expect(await card(page, "banner").locator(".poster-frame").textContent()).toBe("Not made yet");
    await primary(page).click();
    const sheet = page.getByRole("dialog", { name: "Ask OpenAI to draw the poster and banner?" });
    await sheet.waitFor();
    expect(await sheet.locator("dd").allTextContents()).toEqual([
      "Your artwork, at most 2048 px a side, and a brief for each picture",
      "Poster 1024 × 1536, Banner 1920 × 600, without words. The app sets your title on them.",
      "OpenAI gpt-image-2.6-sunburst · medium quality · cloud",
      "≈ $0.14",
    ]);
    expect(await sheet.locator(".note").textContent()).toBe(
      "2 pictures at about $0.07 each (estimated 2026-11-26; OpenAI bills per token). The real cost shows when they are back. Each new try costs the same.",
    );
    await sheet.getByRole("button", { name: "Draw it" }).click();
    await expect.poll(() => status(page).textContent()).toBe("Drawing the poster and banner · this takes up to a minute");
    expect(await card(page, "poster").locator(".poster-frame").getAttribute("aria-busy")).toBe("true");
    await expect.poll(() => status(page).textContent()).toBe("✓ Saved · cost $0.140");
    expect(await page.locator(".strip .port").nth(1).textContent()).toContain("2 PNG");
    expect(await card(page, "banner").locator("figcaption").textContent()).toBe("Banner 1920 × 600 PNG · cost $0.070");
    expect(await card(page, "poster").getByRole("img").getAttribute("alt")).toBe("Poster for the film");
    // The titled banner is at its final size.
    await expect.poll(() => card(page, "banner").getByRole("img").evaluate((img) => [(img as HTMLImageElement).naturalWidth, (img as HTMLImageElement).naturalHeight])).toEqual([1920, 600]);

    const before = await card(page, "poster").getByRole("img").getAttribute("src");
    const bannerBefore = await card(page, "banner").getByRole("img").getAttribute("src");
    await page.getByRole("textbox", { name: "Title, exactly as it should read" }).fill("ស្តេចសមុទ្រ");
    await page.getByRole("textbox", { name: "Tagline (optional)" }).fill("រឿងភាគថ្មី");
    expect(await page.getByRole("textbox", { name: "Title, exactly as it should read" }).getAttribute("lang")).toBe("km");
    await expect.poll(() => card(page, "poster").getByRole("img").getAttribute("src")).not.toBe(before);
    await expect.poll(() => card(page, "banner").getByRole("img").getAttribute("src")).not.toBe(bannerBefore);
    expect(await card(page, "poster").getByRole("img").getAttribute("alt")).toBe("Poster for ស្តេចសមុទ្រ");
    expect(await status(page).textContent()).toBe("✓ Saved · cost $0.140");
    expect(
      await page.evaluate(
        () =>
          document.fonts.check(`800 64px "Noto Sans Khmer Variable"`, "ស្តេចសមុទ្រ") &&
          [...document.fonts].some((face) => face.family.replace(/"/g, "") === "Noto Sans Khmer Variable" && face.status === "loaded" && face.unicodeRange.includes("1780")),
      ),
    ).toBe(true);
    await keepScreenshot(page, "poster-made");
  });

  it("asks for one picture with only the banner ticked, and draws at once under the limit after don't-ask", async () => {
    const page = await openPage("?openai");
    await toPoster(page);
    await page.locator(".strip").getByRole("button", { name: "Choose" }).click();
    await page.getByRole("checkbox", { name: /^Poster/ }).uncheck();
    expect(await primary(page).textContent()).toBe("Make banner");
    await primary(page).click();
    const sheet = page.getByRole("dialog", { name: "Ask OpenAI to draw the banner?" });
    await sheet.waitFor();
    expect(await sheet.locator(".note").textContent()).toMatch(/^1 picture at about \$0\.07 each/);
    await sheet.getByRole("checkbox").check();
    await sheet.getByRole("button", { name: "Draw it" }).click();
    await expect.poll(() => status(page).textContent()).toBe("✓ Saved · cost $0.070");
    expect(await card(page, "poster").locator(".poster-frame").textContent()).toBe("Not chosen");
    // $0.07 is now under the $1 limit: drawing again needs no sheet.
    await card(page, "banner").getByRole("button", { name: "Draw again" }).click();
    await expect.poll(() => status(page).textContent()).toBe("Drawing the banner · this takes up to a minute");
    expect(await page.getByRole("dialog").isVisible()).toBe(false);
    await expect.poll(() => status(page).textContent()).toBe("✓ Saved · cost $0.070");
  });
});

describe("the poster screen over the shell's bridge", () => {
  const artwork = "/art/Sea King.png";
  const bridge: FakeBridgeConfig = {
    answers: {
      list_films: [],
      list_jobs: [],
      key_statuses: { openai: true },
      "plugin:dialog|open": artwork,
      poster_quote: { usd: 0.14, quantity: 2, rate: { engine: "openai_image_medium", unit: "picture", usd: 0.07, listed_on: "2026-11-26" }, under_dont_ask: true },
    },
  };

  /** Draws pictures in the page at the drawn sizes; a kind named in `failing` is refused. */
  async function drawInPage(page: Page, failing: string | null): Promise<void> {
    await page.evaluate((kind) => ((window as unknown as { __failing: string | null }).__failing = kind), failing);
    await answerInPage(page, "poster_draw", async (args) => {
      if ((window as unknown as { __failing: string | null }).__failing === args.kind) throw "OpenAI is limiting requests right now. Wait a minute, then try again.";
      const banner = args.kind === "banner";
      const canvas = document.createElement("canvas");
      canvas.width = banner ? 1920 : 1024;
      canvas.height = banner ? 640 : 1536;
      const context = canvas.getContext("2d")!;
      context.fillStyle = "#247";
      context.fillRect(0, 0, canvas.width, canvas.height);
      const blob = await new Promise<Blob>((done) => canvas.toBlob((b) => done(b!), "image/png"));
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let text = "";
      for (const byte of bytes) text += String.fromCharCode(byte);
      return { png_b64: btoa(text), usd: banner ? 0.061 : 0.072 };
    });
    await answerInPage(page, "poster_save", (args) => args.path);
  }

  const saves = async (page: Page) =>
    (await calls(page)).filter((call) => call.name === "poster_save").map((call) => ({ path: call.args.path as string, png: (call.args.png as number[]).slice(0, 4) }));

  async function openOver(failing: string | null, clock = false): Promise<Page> {
    const page = await openPage("", { bridge, clock });
    await drawInPage(page, failing);
    await toPoster(page);
    await page.locator(".strip").getByRole("button", { name: "Choose" }).click();
    await expect.poll(() => page.locator(".poster-folder").textContent()).toBe("/art");
    return page;
  }

  it("keeps the other kind's two files when one kind fails, and names the failed kind", async () => {
    const page = await openOver("banner");
    await primary(page).click();
    await expect.poll(() => status(page).textContent()).toBe("✓ Saved · cost $0.072");
    await expect.poll(() => page.locator(".app-error").textContent()).toContain("Banner: OpenAI is limiting requests right now. Wait a minute, then try again.");
    const png = [0x89, 0x50, 0x4e, 0x47];
    expect(await saves(page)).toEqual([
      { path: "/art/Sea King poster art.png", png },
      { path: "/art/Sea King poster.png", png },
    ]);
    const draws = (await calls(page)).filter((call) => call.name === "poster_draw").map((call) => call.args);
    expect(draws).toEqual([
      { image: artwork, kind: "poster", quality: "medium", title: "", confirmedUsd: 0.14 },
      { image: artwork, kind: "banner", quality: "medium", title: "", confirmedUsd: 0.14 },
    ]);
    expect(await card(page, "banner").locator(".poster-frame").textContent()).toBe("Not made yet");
  });

  it("re-titles both titled files once, 400 ms after the last change of colour, and leaves the words-free files alone", async () => {
    const page = await openOver(null, true);
    await primary(page).click();
    await expect.poll(() => status(page).textContent()).toBe("✓ Saved · cost $0.133");
    await expect.poll(async () => (await saves(page)).length).toBe(4);
    await stopClock(page);
    for (const name of ["Gold", "Red", "Cyan"]) {
      await page.getByRole("group", { name: "Title colour" }).getByRole("button", { name }).click();
      await page.clock.runFor(300);
    }
    expect((await saves(page)).length).toBe(4);
    await page.clock.runFor(99);
    expect((await saves(page)).length).toBe(4);
    await page.clock.runFor(1);
    await expect.poll(async () => (await saves(page)).length).toBe(6);
    await page.clock.runFor(2000);
    const later = (await saves(page)).slice(4).map((save) => save.path).sort();
    expect(later).toEqual(["/art/Sea King banner.png", "/art/Sea King poster.png"]);
    expect((await saves(page)).length).toBe(6);
    expect(await status(page).textContent()).toBe("✓ Saved · cost $0.133");
  });
});

describe("the poster pictures", () => {
  const openHarness = builtPages(() => inject("harnessDir"));

  it("keeps the middle 600 rows of a 640-row banner", async () => {
    const page = await openHarness("tests/browser/harness/index.html?part=none", { viewport: { width: 800, height: 600 } });
    await page.waitForFunction(() => "__posterArt" in window);
    const rows = await page.evaluate(async () => {
      const drawn = document.createElement("canvas");
      drawn.width = 1920;
      drawn.height = 640;
      const context = drawn.getContext("2d")!;
      context.fillStyle = "rgb(255, 0, 0)";
      context.fillRect(0, 0, 1920, 20);
      context.fillStyle = "rgb(0, 255, 0)";
      context.fillRect(0, 20, 1920, 600);
      context.fillStyle = "rgb(0, 0, 255)";
      context.fillRect(0, 620, 1920, 20);
      const png = await window.__posterArt.fitToFinalSize(drawn, "banner");
      const picture = await createImageBitmap(png);
      const out = document.createElement("canvas");
      out.width = picture.width;
      out.height = picture.height;
      const read = out.getContext("2d")!;
      read.drawImage(picture, 0, 0);
      const pixel = (y: number) => [...read.getImageData(960, y, 1, 1).data.slice(0, 3)];
      return { size: [picture.width, picture.height], top: pixel(0), bottom: pixel(599) };
    });
    expect(rows).toEqual({ size: [1920, 600], top: [0, 255, 0], bottom: [0, 255, 0] });
  });
});
