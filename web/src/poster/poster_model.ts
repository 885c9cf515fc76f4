// What the poster screen works out without a page: the kinds of picture, their file names, why
// nothing can be made yet, and the texts of the strip and the cost sheet.

import type { Estimate } from "../lib/types";

export type PictureKind = "poster" | "banner";
export type Quality = "medium" | "high";

export interface PictureKindInfo {
  kind: PictureKind;
  label: string;
  width: number;
  height: number;
  /** The height the picture is drawn at; the band in its middle is kept. */
  drawnHeight: number;
}

export const pictureKinds: PictureKindInfo[] = [
  { kind: "poster", label: "Poster", width: 1024, height: 1536, drawnHeight: 1536 },
  { kind: "banner", label: "Banner", width: 1920, height: 600, drawnHeight: 640 },
];

export const pictureKindInfo = (kind: PictureKind): PictureKindInfo => pictureKinds.find((info) => info.kind === kind) ?? pictureKinds[0];

export const titleColours: { name: string; colour: string }[] = [
  { name: "White", colour: "#FFFFFF" },
  { name: "Gold", colour: "#F5C451" },
  { name: "Red", colour: "#FF4D4D" },
  { name: "Cyan", colour: "#5CE1FF" },
];

export const posterFontStack = `"Noto Sans Khmer Variable", "Noto Sans Khmer", "Inter Variable", "Inter", sans-serif`;
export const artworkExtensions = ["jpg", "jpeg", "png", "webp"];
/** What stands for the chosen artwork in the preview, where no chooser opens. */
export const previewArtwork = "/Users/you/Pictures/The Sea King key art.jpg";

export const isKhmer = (text: string) => /[\u1780-\u17FF]/.test(text);

/** The kinds ticked, in the order of the kinds. */
export const tickedKinds = (make: Set<PictureKind>) => pictureKinds.filter((info) => make.has(info.kind)).map((info) => info.kind);

/** Everything that keeps the pictures from being made, in the order it is told. */
export function reasons(artwork: string | null, ticked: PictureKind[], openaiKey: boolean | null): string[] {
  const found: string[] = [];
  if (!artwork) found.push("Choose the film's artwork first.");
  if (ticked.length === 0) found.push("Tick the poster, the banner, or both.");
  if (openaiKey === false) found.push("Add your OpenAI key in Settings first.");
  return found;
}

export function makeLabel(ticked: PictureKind[]): string {
  if (ticked.includes("poster") && ticked.includes("banner")) return "Make poster and banner";
  return ticked.includes("banner") ? "Make banner" : "Make poster";
}

/** The kinds' labels in lower case: "poster and banner". */
export const kindsText = (kinds: PictureKind[]) => kinds.map((kind) => pictureKindInfo(kind).label.toLowerCase()).join(" and ");

/** The folder of a path: the text before its last slash or backslash. */
export function folderOf(path: string): string {
  return path.slice(0, Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")));
}

/** The artwork's file name less its last extension. */
export function stemOf(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

export function pictureFiles(folder: string, artwork: string, kind: PictureKind): { titled: string; art: string } {
  const stem = stemOf(artwork);
  return { titled: `${folder}/${stem} ${kind}.png`, art: `${folder}/${stem} ${kind} art.png` };
}

export const formatUsd3 = (usd: number) => `$${usd.toFixed(3)}`;

/** The sheet's note under the cost: the listed price per picture, or the user's own rate. */
export function posterCostNote(quote: Estimate, pictures: number): string {
  const rate = quote.rate.usd.toFixed(2);
  if (quote.rate.listed_on) {
    return `${pictures} ${pictures === 1 ? "picture" : "pictures"} at about $${rate} each (estimated ${quote.rate.listed_on}; OpenAI bills per token). The real cost shows when they are back. Each new try costs the same.`;
  }
  return `${pictures} at your rate of $${rate} each.`;
}

/** The sheet's "Back" row: each asked kind at its final size. */
export function backText(kinds: PictureKind[]): string {
  const sizes = kinds.map((kind) => {
    const info = pictureKindInfo(kind);
    return `${info.label} ${info.width} × ${info.height}`;
  });
  return `${sizes.join(", ")}, without words. The app sets your title on them.`;
}
