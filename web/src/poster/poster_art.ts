// The poster screen's pictures: the drawn picture cropped to its final size, and the title and
// tagline set on it by the page in the bundled Khmer face.

import { canvasBlob, loadFontFor, pictureFailed } from "../combine/cover_art";
import { fitHeadline } from "../combine/cover_model";
import { pictureKindInfo, posterFontStack, type PictureKind } from "./poster_model";

export interface PictureWords {
  title: string;
  tagline: string;
  /** The title's colour. */
  colour: string;
}

const font = (size: number, weight: number) => `${weight} ${size}px ${posterFontStack}`;
const lineHeight = 1.45;

/** The canvas as a PNG file. */
export function canvasToPng(canvas: HTMLCanvasElement): Promise<Blob> {
  return canvasBlob(canvas, "image/png");
}

function canvasOf(width: number, height: number): { canvas: HTMLCanvasElement; context: CanvasRenderingContext2D } {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context) throw pictureFailed;
  return { canvas, context };
}

/** The picture at the kind's final size: drawn at the drawn height and moved up so its middle band is kept. */
export function fitToFinalSize(picture: CanvasImageSource, kind: PictureKind): Promise<Blob> {
  const info = pictureKindInfo(kind);
  const { canvas, context } = canvasOf(info.width, info.height);
  context.drawImage(picture, 0, -(info.drawnHeight - info.height) / 2, info.width, info.drawnHeight);
  return canvasToPng(canvas);
}

/** The clean picture with the title and tagline set on it, as a PNG. */
export async function setPictureWords(clean: CanvasImageSource, kind: PictureKind, words: PictureWords): Promise<Blob> {
  const info = pictureKindInfo(kind);
  const W = info.width;
  const H = info.height;
  const poster = kind === "poster";
  const { canvas, context } = canvasOf(W, H);
  context.drawImage(clean, 0, 0, W, H);
  const title = words.title.trim();
  const tagline = words.tagline.trim();
  if (!title && !tagline) return canvasToPng(canvas);

  await Promise.all([loadFontFor(font(64, 800), `${title}${tagline}`), loadFontFor(font(32, 500), `${title}${tagline}`)]);

  const gradient = poster ? context.createLinearGradient(0, 0.55 * H, 0, H) : context.createLinearGradient(0, 0, 0.55 * W, 0);
  const stops: [number, number][] = poster ? [[0, 0], [0.45, 0.55], [1, 0.82]] : [[0, 0.78], [0.6, 0.45], [1, 0]];
  for (const [at, opacity] of stops) gradient.addColorStop(at, `rgba(0, 0, 0, ${opacity})`);
  context.fillStyle = gradient;
  context.fillRect(0, 0, W, H);

  const box = poster ? { x: 0.07 * W, y: 0.68 * H, w: 0.86 * W, h: 0.24 * H } : { x: 0.05 * W, y: 0.14 * H, w: 0.38 * W, h: 0.72 * H };
  const taglineSize = Math.round((poster ? 0.034 : 0.065) * H);
  const taglineBlock = tagline ? taglineSize * lineHeight * 1.3 : 0;
  const measure = (line: string, size: number) => {
    context.font = font(size, 800);
    return context.measureText(line).width;
  };
  const fit = title ? fitHeadline(title, box.w, box.h - taglineBlock, (poster ? 0.1 : 0.24) * H, measure, 3) : { size: 0, lines: [] };
  const block = fit.lines.length * fit.size * lineHeight + taglineBlock;
  let y = poster ? box.y + box.h - block : box.y + (box.h - block) / 2;
  const x = poster ? W / 2 : box.x;

  context.textBaseline = "middle";
  context.textAlign = poster ? "center" : "left";
  for (const line of fit.lines) {
    y += (fit.size * lineHeight) / 2;
    context.font = font(fit.size, 800);
    context.fillStyle = words.colour;
    context.shadowColor = "rgba(0, 0, 0, 0.7)";
    context.shadowBlur = 0.2 * fit.size;
    context.shadowOffsetX = 0;
    context.shadowOffsetY = 0.05 * fit.size;
    context.fillText(line, x, y);
    y += (fit.size * lineHeight) / 2;
  }
  if (tagline) {
    // The shadow keeps the colour and offset the title left; without a title there is none.
    if (!title) context.shadowColor = "rgba(0, 0, 0, 0)";
    context.shadowBlur = 0.3 * taglineSize;
    context.font = font(taglineSize, 500);
    context.fillStyle = "rgba(255, 255, 255, 0.92)";
    const width = context.measureText(tagline).width;
    if (width > box.w) context.fillText(tagline, x, y + taglineBlock / 2, box.w);
    else context.fillText(tagline, x, y + taglineBlock / 2);
  }
  return canvasToPng(canvas);
}
