import { describe, expect, it } from "vitest";
import type { Estimate } from "../../src/lib/types";
import { backText, folderOf, kindsText, makeLabel, pictureFiles, posterCostNote, reasons, tickedKinds, type PictureKind } from "../../src/poster/poster_model";

describe("why nothing can be made yet", () => {
  it.each([
    { artwork: null, kinds: [] as PictureKind[], key: false, told: ["Choose the film's artwork first.", "Tick the poster, the banner, or both.", "Add your OpenAI key in Settings first."] },
    { artwork: "/a/art.jpg", kinds: ["banner"] as PictureKind[], key: false, told: ["Add your OpenAI key in Settings first."] },
    { artwork: "/a/art.jpg", kinds: ["poster"] as PictureKind[], key: null, told: [] },
    { artwork: "/a/art.jpg", kinds: [] as PictureKind[], key: true, told: ["Tick the poster, the banner, or both."] },
  ])("artwork $artwork, kinds $kinds, key $key", ({ artwork, kinds, key, told }) => {
    expect(reasons(artwork, kinds, key)).toEqual(told);
  });
});

describe("the labels", () => {
  it.each([
    [["poster", "banner"], "Make poster and banner", "poster and banner"],
    [["banner"], "Make banner", "banner"],
    [["poster"], "Make poster", "poster"],
    [[], "Make poster", ""],
  ] as [PictureKind[], string, string][])("%j reads %s", (kinds, label, text) => {
    expect(makeLabel(kinds)).toBe(label);
    expect(kindsText(kinds)).toBe(text);
  });

  it("keeps the kinds in their own order whatever order they were ticked in", () => {
    expect(tickedKinds(new Set<PictureKind>(["banner", "poster"]))).toEqual(["poster", "banner"]);
  });

  it("tells what comes back", () => {
    expect(backText(["poster", "banner"])).toBe("Poster 1024 × 1536, Banner 1920 × 600, without words. The app sets your title on them.");
  });

  const quote = (usd: number, listed_on: string | null): Estimate => ({ usd: usd * 2, quantity: 2, rate: { engine: "openai_image_medium", unit: "picture", usd, listed_on }, under_dont_ask: false });
  it.each([
    [quote(0.07, "2026-11-26"), 2, "2 pictures at about $0.07 each (estimated 2026-11-26; OpenAI bills per token). The real cost shows when they are back. Each new try costs the same."],
    [quote(0.07, "2026-11-26"), 1, "1 picture at about $0.07 each (estimated 2026-11-26; OpenAI bills per token). The real cost shows when they are back. Each new try costs the same."],
    [quote(0.3, null), 2, "2 at your rate of $0.30 each."],
  ])("cost note %#", (estimate, pictures, note) => {
    expect(posterCostNote(estimate, pictures)).toBe(note);
  });
});

describe("the file names", () => {
  it.each([
    ["/Users/you/Pictures/The Sea King key art.jpg", "/Users/you/Pictures", "The Sea King key art"],
    ["C:\\Art\\sea.king.webp", "C:\\Art", "sea.king"],
    ["/pics/.hidden", "/pics", ".hidden"],
  ])("%s saves in %s as %s", (artwork, folder, stem) => {
    expect(folderOf(artwork)).toBe(folder);
    expect(pictureFiles(folder, artwork, "banner")).toEqual({ titled: `${folder}/${stem} banner.png`, art: `${folder}/${stem} banner art.png` });
  });
});
