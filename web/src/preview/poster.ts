// The preview's poster screen back end: quotes per picture and a drawn gradient "poster".

import { estimate, fail, shared, wait, type Args } from "./state";
import { base64Of, drawnPicture } from "./sample";

const prices = {
  medium: { engine: "openai_image_medium", usd: 0.07, listed_on: "2026-11-26" },
  high: { engine: "openai_image_high", usd: 0.21, listed_on: "2026-11-26" },
};

function priceOf(quality: unknown) {
  return quality === "high" ? prices.high : prices.medium;
}

/** Answers the `poster_*` commands. */
export async function posterMock(name: string, args: Args): Promise<unknown> {
  switch (name) {
    case "poster_quote": {
      const price = priceOf(args.quality);
      const pictures = Number(args.pictures ?? 1);
      return estimate(price.engine, "picture", pictures, price);
    }
    case "poster_draw": {
      if (!shared.keys.openai) fail("Add your OpenAI key first, in Settings.");
      const price = priceOf(args.quality);
      const one = estimate(price.engine, "picture", 1, price);
      if (!one.under_dont_ask && (args.confirmedUsd ?? null) === null) fail("Confirm the estimated cost before starting.");
      await wait(900);
      const banner = args.kind === "banner";
      const png = await drawnPicture(banner ? 1920 : 1024, banner ? 640 : 1536, "image/png", banner ? 200 : 280);
      return { png_b64: base64Of(png), usd: one.usd };
    }
    case "poster_save": {
      const path = String(args.path ?? "");
      const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
      if (!path.toLowerCase().endsWith(".png") || name.startsWith(".")) fail("That picture can not be saved there.");
      return path;
    }
    default:
      return fail(`No mock for ${name}`);
  }
}
