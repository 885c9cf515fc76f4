// The Voice screen with its timeline, player and cue list in a real browser, over the preview back end.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { builtPages } from "./pages";
import { calls, keepScreenshot } from "./support";

const openPage = builtPages();

async function open(search: string, clock = false): Promise<Page> {
  const page = await openPage(search, { clock });
  await page.locator(".film-select-btn").click();
  await page.getByRole("option", { name: /Sample Film A/ }).click();
  await page.locator(".tab", { hasText: "Voice" }).click();
  await page.locator(".strip").waitFor();
  return page;
}

const status = (page: Page) => page.locator(".strip-status");
const sent = async (page: Page, name: string) => (await calls(page)).filter((c) => c.name === name).map((c) => c.args);

describe("the strip over the preview", () => {
  it("shows a film ready to voice with its price", async () => {
    const page = await open("?voice=ready&keys");
    await expect.poll(() => status(page).textContent()).toMatch(/^1,842 cues · ≈ \$\d+\.\d\d$/);
    await page.screenshot({ path: "/tmp/voice-ready.png" });
  });
});
