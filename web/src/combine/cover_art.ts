// Draws a cover: the picture, its shades, the red badge and the Khmer headline, set by the page
// itself in the bundled Khmer face, then encoded as a JPEG under the kind's size limit.

import { coverFontStack, coverKindInfo, coverQualities, fitHeadline, isSmallBadge, isSmallHeadline, referenceHeight, type CoverKind } from "./cover_model";

export const pictureFailed = "The picture could not be made.";

export interface CoverWords {
  headline: string;
  badge: string;
  /** The colour of the headline's first line. */
  accent: string;
}

const coverFont = (size: number, weight = 800) => `${weight} ${size}px ${coverFontStack}`;

/**
 * Waits until the faces of a font stack are loaded for the characters of a text, so that the
 * canvas draws them in the bundled face and not in whatever the system has. A failure to load is
 * left to the fallbacks.
 */
export async function loadFontFor(font: string, text: string): Promise<void> {
  if (!text) return;
  try {
    await document.fonts.load(font, text);
  } catch {
    // The canvas falls back to the next face of the stack.
  }
}

/** Decodes a picture's bytes; a picture the browser cannot read fails with the user's sentence. */
export async function decodePicture(bytes: ArrayBuffer | Blob): Promise<ImageBitmap> {
  try {
    return await createImageBitmap(bytes instanceof Blob ? bytes : new Blob([bytes]));
  } catch {
    throw pictureFailed;
  }
}

export function canvasBlob(canvas: HTMLCanvasElement, type: string, quality?: number): Promise<Blob> {
  return new Promise((resolve, reject) => canvas.toBlob((blob) => (blob ? resolve(blob) : reject(pictureFailed)), type, quality));
}

function shade(context: CanvasRenderingContext2D, gradient: CanvasGradient, stops: [number, number][], w: number, h: number): void {
  for (const [at, opacity] of stops) gradient.addColorStop(at, `rgba(0, 0, 0, ${opacity})`);
  context.fillStyle = gradient;
  context.fillRect(0, 0, w, h);
}

function roundedRect(context: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
  context.beginPath();
  context.moveTo(x + r, y);
  context.arcTo(x + w, y, x + w, y + h, r);
  context.arcTo(x + w, y + h, x, y + h, r);
  context.arcTo(x, y + h, x, y, r);
  context.arcTo(x, y, x + w, y, r);
  context.closePath();
}

/** What drawing a cover tells: whether its headline, and whether its badge, came out small. */
export interface CoverFit {
  small: boolean;
  badgeSmall: boolean;
}

/** Draws the cover of a kind on a canvas of its size; tells whether its words came out small. */
export async function drawCover(canvas: HTMLCanvasElement, picture: CanvasImageSource, words: CoverWords, kind: CoverKind): Promise<CoverFit> {
  const info = coverKindInfo(kind);
  const { w: W, h: H } = info;
  const S = info.safe;
  const R = referenceHeight(info);
  canvas.width = W;
  canvas.height = H;
  const context = canvas.getContext("2d");
  if (!context) throw pictureFailed;
  context.drawImage(picture, 0, 0, W, H);

  const headline = words.headline.trim();
  const badge = words.badge.trim();
  if (headline || badge) await loadFontFor(coverFont(64), `${headline}${badge}`);

  if (headline && S) {
    shade(context, context.createLinearGradient(0, (H - S.h) / 2 - 160, 0, (H + S.h) / 2 + 160), [[0, 0], [0.3, 0.66], [0.7, 0.66], [1, 0]], W, H);
  } else if (headline) {
    shade(context, context.createLinearGradient(0, 0, 0.72 * W, 0), [[0, 0.78], [0.55, 0.45], [1, 0]], W, H);
    shade(context, context.createLinearGradient(0, 0.55 * H, 0, H), [[0, 0], [1, 0.6]], W, H);
  }
  shade(context, context.createRadialGradient(W / 2, H / 2, 0.45 * Math.min(W, H), W / 2, H / 2, Math.hypot(W, H) / 2), [[0, 0], [1, 0.45]], W, H);

  context.textBaseline = "middle";
  context.lineJoin = "round";

  let badgeH = 0;
  let badgeSmall = false;
  if (badge) {
    const e = Math.round(R * (S ? 0.13 : 0.062));
    // The badge is fitted as the headline is, to the safe area's width on a banner and to the
    // picture's width less its margins on a thumbnail: a smaller size, or two lines. Its padding
    // (0.7 of the size on each side) counts in a line's width.
    const room = S ? S.w - 120 : W - 2 * 0.045 * W;
    const measure = (line: string, size: number) => {
      context.font = coverFont(size, 700);
      return context.measureText(line).width + 1.4 * size;
    };
    const { size: b, lines } = fitHeadline(badge, room, 2 * 1.4 * e, e, measure, 2);
    const width = Math.max(...lines.map((line) => measure(line, b)));
    badgeSmall = isSmallBadge(b, e, width <= room);
    badgeH = (lines.length * 1.4 + 0.5) * b;
    const x = S ? (W - width) / 2 : 0.045 * W;
    const y = S ? (H - S.h) / 2 + 24 : 0.06 * H;
    roundedRect(context, x, y, width, badgeH, 0.28 * 1.9 * b);
    context.fillStyle = "#E11D2E";
    context.fill();
    context.fillStyle = "#FFFFFF";
    context.font = coverFont(b, 700);
    context.textAlign = "center";
    lines.forEach((line, k) => context.fillText(line, x + width / 2, y + 0.25 * b + (k + 0.5) * 1.4 * b + 0.04 * b));
  }

  if (!headline) return { small: false, badgeSmall };
  const withBadge = badge ? 1 : 0;
  const box = S
    ? { x: (W - S.w) / 2 + 60, y: (H - S.h) / 2 + 24 + withBadge * (badgeH + 12), w: S.w - 120, h: S.h - 48 - withBadge * (badgeH + 12) }
    : { x: 0.045 * W, y: 0.06 * H + withBadge * (badgeH + 0.03 * H), w: 0.6 * W, h: 0.88 * H - withBadge * (badgeH + 0.03 * H) };
  const measure = (line: string, size: number) => {
    context.font = coverFont(size);
    return context.measureText(line).width;
  };
  const { size, lines } = fitHeadline(headline, box.w, box.h, R * (S ? 0.42 : 0.24), measure, info.headlineLines);
  const block = lines.length * 1.4 * size;
  const top = S ? box.y + (box.h - block) / 2 : box.y + box.h - block;
  context.font = coverFont(size);
  context.textAlign = S ? "center" : "left";
  const x = S ? W / 2 : box.x;
  lines.forEach((line, k) => {
    const y = top + (k + 0.5) * 1.4 * size;
    context.save();
    context.strokeStyle = "#000000";
    context.lineWidth = 0.16 * size;
    context.shadowColor = "rgba(0, 0, 0, 0.75)";
    context.shadowBlur = 0.18 * size;
    context.shadowOffsetX = 0;
    context.shadowOffsetY = 0.06 * size;
    context.strokeText(line, x, y);
    context.restore();
    context.fillStyle = k === 0 ? words.accent : "#FFFFFF";
    context.fillText(line, x, y);
  });
  return { small: isSmallHeadline(size, R), badgeSmall };
}

/** Encodes a canvas as a JPEG, at lower qualities while it is over the limit; the last try is kept. */
export async function encodeUnder(canvas: HTMLCanvasElement, limit: number): Promise<{ blob: Blob; tries: number }> {
  let blob: Blob | null = null;
  let tries = 0;
  for (const quality of coverQualities) {
    blob = await canvasBlob(canvas, "image/jpeg", quality);
    tries += 1;
    if (blob.size <= limit) break;
  }
  if (!blob) throw pictureFailed;
  return { blob, tries };
}

/** Makes the cover of a kind from a picture's bytes: the JPEG, whether its words are small, and the tries it took. */
export async function composeCover(bytes: ArrayBuffer, words: CoverWords, kind: CoverKind): Promise<{ jpeg: Blob; tries: number } & CoverFit> {
  const picture = await decodePicture(bytes);
  const canvas = document.createElement("canvas");
  try {
    const fit = await drawCover(canvas, picture, words, kind);
    const { blob, tries } = await encodeUnder(canvas, coverKindInfo(kind).largestFile);
    return { jpeg: blob, tries, ...fit };
  } finally {
    picture.close();
  }
}

/** A file's bytes as the list of numbers a command takes. */
export async function byteList(blob: Blob): Promise<number[]> {
  return Array.from(new Uint8Array(await blob.arrayBuffer()));
}
