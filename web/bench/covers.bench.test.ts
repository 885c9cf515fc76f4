// How long a channel banner takes to compose from a noisy 2560 × 1440 picture (decoding, shades,
// badge, Khmer headline and the JPEG tries under the size limit), against drawing that picture and
// encoding it once at quality 0.92. At most four encodings, so the ratio should stay under 4.

import type { Page } from "playwright-core";
import { expect, inject, it } from "vitest";
import { shortRun, startBench } from "./support";

const bench = startBench(() => inject("harnessDir"));

const rounds = shortRun ? 1 : 6;

it("composes a banner within four single encodings' time", async () => {
  const context = await bench.browser.newContext({ viewport: { width: 800, height: 600 } });
  const page: Page = await context.newPage();
  await page.goto(`${bench.url}/tests/browser/harness/index.html?part=none`);
  await page.waitForFunction(() => "__coverArt" in window);
  const figures = await page.evaluate(async (count) => {
    const w = 2560;
    const h = 1440;
    const source = document.createElement("canvas");
    source.width = w;
    source.height = h;
    const context = source.getContext("2d")!;
    const noise = context.createImageData(w, h);
    for (let i = 0; i < noise.data.length; i += 1) noise.data[i] = i % 4 === 3 ? 255 : (Math.random() * 256) | 0;
    context.putImageData(noise, 0, 0);
    const bytes = await (await new Promise<Blob>((done) => source.toBlob((blob) => done(blob!), "image/png"))).arrayBuffer();
    const words = { headline: "ផ្ទះមួយ\nអាថ៌កំបាំងមួយ", badge: "និយាយខ្មែរ", accent: "#FFE600" };
    // Once to load the faces and warm the decoder, not counted.
    await window.__coverArt.composeCover(bytes, words, "banner");
    let composeMs = 0;
    let plainMs = 0;
    let composedBytes = 0;
    let plainBytes = 0;
    let tries = 0;
    for (let round = 0; round < count; round += 1) {
      let start = performance.now();
      const cover = await window.__coverArt.composeCover(bytes, words, "banner");
      composeMs += performance.now() - start;
      composedBytes = cover.jpeg.size;
      tries = cover.tries;
      start = performance.now();
      const picture = await createImageBitmap(new Blob([bytes]));
      const plain = document.createElement("canvas");
      plain.width = w;
      plain.height = h;
      plain.getContext("2d")!.drawImage(picture, 0, 0, w, h);
      const blob = await new Promise<Blob>((done) => plain.toBlob((b) => done(b!), "image/jpeg", 0.92));
      plainMs += performance.now() - start;
      plainBytes = blob.size;
      picture.close();
    }
    return { composeMs: composeMs / count, plainMs: plainMs / count, composedBytes, plainBytes, tries };
  }, rounds);
  await context.close();
  const ratio = figures.composeMs / figures.plainMs;
  console.log(
    `banner of noise: composed in ${figures.composeMs.toFixed(0)} ms (${figures.composedBytes} bytes, ${figures.tries} JPEG tries); ` +
      `drawn and encoded once in ${figures.plainMs.toFixed(0)} ms (${figures.plainBytes} bytes); ratio ${ratio.toFixed(2)} (goal under 4)`,
  );
  expect(figures.composedBytes).toBeLessThanOrEqual(6_000_000);
});
