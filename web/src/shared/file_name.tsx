// A file name cut to fit, with the whole name as its tooltip; a path that breaks only at its
// folder separators; and a path on one line that keeps its end in view.

import { useLayoutEffect, useRef, useState } from "react";
import { shortenName } from "../lib/format";

export function FileName({ name, max }: { name: string; max?: number }) {
  return (
    <span className="mono" title={name}>
      {shortenName(name, max)}
    </span>
  );
}

/**
 * Shows a path that, when it needs more than one line, goes on to the next after a "/" or "\"
 * (a folder name breaks inside, at a space or anywhere, only when it is longer than the line by
 * itself): each folder name with its separator is a piece the line does not break.
 */
export function PathText({ path }: { path: string }) {
  return (
    <span className="path">
      {path.split(/(?<=[/\\])/).map((part, index) => (
        <span key={index}>{part}</span>
      ))}
    </span>
  );
}

/**
 * Where a path is cut to fit `row` with an ellipsis before it, in UTF-16 units from its start: 0
 * when it fits whole, otherwise the start of the longest tail of whole letters that fits after
 * the ellipsis.
 */
function tailCut(row: HTMLElement, path: string): number {
  const measure = document.createElement("canvas").getContext("2d");
  if (!measure) return 0;
  // From its parts: the shorthand reads empty when a part of the font has no place in it.
  const style = getComputedStyle(row);
  measure.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
  const room = row.clientWidth;
  if (measure.measureText(path).width <= room) return 0;
  const starts = Array.from(new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(path), ({ index }) => index);
  // The fewest letters cut: the first start whose tail fits, found by halving.
  let low = 0;
  let high = starts.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (measure.measureText(`…${path.slice(starts[middle])}`).width <= room) high = middle;
    else low = middle + 1;
  }
  return low < starts.length ? starts[low] : path.length;
}

/**
 * A path on one line of a row, such as a settings folder: one longer than the row shows its end
 * after an ellipsis, in whole letters, and has the whole path as its tooltip. The cut is measured
 * here because the window's web view draws no ellipsis for a text cut at its start. The text
 * holds the whole path, the cut part hidden.
 */
export function PathTail({ path }: { path: string }) {
  const row = useRef<HTMLSpanElement>(null);
  const [cut, setCut] = useState(0);
  useLayoutEffect(() => {
    const el = row.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const fit = () => setCut(tailCut(el, path));
    fit();
    // Measured again when the row is resized and once the page's fonts are in.
    const observer = new ResizeObserver(fit);
    observer.observe(el);
    void document.fonts.ready.then(fit);
    return () => observer.disconnect();
  }, [path]);
  return (
    <span ref={row} className="path-tail mono" title={path} data-cut={cut > 0 ? "" : undefined}>
      {cut > 0 ? <span hidden>{path.slice(0, cut)}</span> : null}
      <span>{path.slice(cut)}</span>
    </span>
  );
}
