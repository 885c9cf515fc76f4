// Which rows of a long list are drawn: those in view and a few either side, with the ones the
// user is working on always among them. Rows not drawn are stood in for by empty blocks of the
// height they were last measured at (or a guess), so the scroll bar stays true. `useRowWindow`
// is the one windowed list of the editors: it reads the view and measures the drawn rows.

import { useCallback, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";

/** The space below each row, part of its measured height. */
export const rowGap = 3;
/** The height of a one-line row with its gap, for rows never measured. */
export const rowEstimate = 43;
/** Rows drawn beyond each edge of the view. */
export const overscan = 8;

/** The top of each row and, last, the list's whole height: `offsets[i]` is where row i starts. */
export function rowOffsets(keys: readonly number[], heights: ReadonlyMap<number, number>, estimate = rowEstimate): Float64Array {
  const offsets = new Float64Array(keys.length + 1);
  for (let i = 0; i < keys.length; i++) offsets[i + 1] = offsets[i] + (heights.get(keys[i]) ?? estimate);
  return offsets;
}

/** The first row to draw and the one after the last, for a view from `top` to `bottom`. */
export function rowRange(offsets: Float64Array, top: number, bottom: number, extra = overscan): { first: number; last: number } {
  const count = offsets.length - 1;
  // The first row that ends below the top of the view, and the first that starts below its bottom.
  const first = firstAbove(offsets, top, count);
  const last = Math.max(first, firstAtOrAfter(offsets, bottom, count));
  return { first: Math.max(0, first - extra), last: Math.min(count, last + extra) };
}

function firstAbove(offsets: Float64Array, y: number, count: number): number {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

function firstAtOrAfter(offsets: Float64Array, y: number, count: number): number {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid] >= y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

export type RowPiece = { rows: [number, number] } | { space: number };

/**
 * The list as drawn: runs of rows [from, to) and the empty space between them. The rows in
 * `range` are drawn, and so is each index in `pinned` wherever it lies.
 */
export function rowPieces(offsets: Float64Array, range: { first: number; last: number }, pinned: readonly number[]): RowPiece[] {
  const count = offsets.length - 1;
  const runs: [number, number][] = [];
  if (range.first < range.last) runs.push([range.first, range.last]);
  for (const i of pinned) if (i >= 0 && i < count && (i < range.first || i >= range.last)) runs.push([i, i + 1]);
  runs.sort((a, b) => a[0] - b[0]);
  const pieces: RowPiece[] = [];
  let at = 0;
  for (const [from, to] of runs) {
    if (to <= at) continue;
    const start = Math.max(from, at);
    if (start > at) pieces.push({ space: offsets[start] - offsets[at] });
    pieces.push({ rows: [start, to] });
    at = to;
  }
  if (at < count) pieces.push({ space: offsets[count] - offsets[at] });
  return pieces;
}

export interface RowWindow {
  /** The scrolling area and, inside it, the list whose direct children are the rows. */
  scrollRef: RefObject<HTMLDivElement | null>;
  listRef: RefObject<HTMLDivElement | null>;
  offsets: Float64Array;
  /** The offsets as last drawn, for handlers and effects that run later. */
  offsetsNow: () => Float64Array;
  /** The rows to draw besides the pinned ones. */
  range: { first: number; last: number };
  /** Where the list starts in the scrolled content. */
  listTop: () => number;
  /** The part of the list in view, in the list's own pixels, as last read. */
  view: () => { top: number; bottom: number };
  /** Reads where the list is scrolled to again, after the list was scrolled from code. */
  readView: () => void;
}

/**
 * Keeps the window of a list of rows keyed by `keys`: the drawn rows (the list's children that
 * match `rowSelector`, carrying their key as `data-n`) are measured as the browser lays them out,
 * and the rows to draw follow the scrolling and the size of the area. `gap` is the space below
 * each row that its own box does not hold.
 */
export function useRowWindow(keys: readonly number[], rowSelector: string, estimate = rowEstimate, gap = rowGap): RowWindow {
  const scrollRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const heights = useRef(new Map<number, number>());
  const [measured, setMeasured] = useState(0);
  const offsets = useMemo(() => rowOffsets(keys, heights.current, estimate), [keys, measured, estimate]);
  const offsetsRef = useRef(offsets);
  offsetsRef.current = offsets;
  const viewRef = useRef({ top: 0, bottom: 1200 });
  const [range, setRange] = useState(() => rowRange(offsets, 0, 1200));

  const listTop = useCallback(() => {
    const scroll = scrollRef.current;
    const list = listRef.current;
    if (scroll === null || list === null) return 0;
    return list.getBoundingClientRect().top - scroll.getBoundingClientRect().top + scroll.scrollTop;
  }, []);
  const readView = useCallback(() => {
    const scroll = scrollRef.current;
    if (scroll === null || listRef.current === null) return;
    const top = scroll.scrollTop - listTop();
    viewRef.current = { top, bottom: top + scroll.clientHeight };
    const next = rowRange(offsetsRef.current, top, top + scroll.clientHeight);
    setRange((r) => (r.first === next.first && r.last === next.last ? r : next));
  }, [listTop]);
  useLayoutEffect(readView, [offsets, readView]);
  useLayoutEffect(() => {
    const scroll = scrollRef.current;
    if (scroll === null) return undefined;
    scroll.addEventListener("scroll", readView, { passive: true });
    const resized = new ResizeObserver(readView);
    resized.observe(scroll);
    return () => {
      scroll.removeEventListener("scroll", readView);
      resized.disconnect();
    };
  }, [readView]);

  // The drawn rows are measured as the browser lays them out (no layout is forced); a row that
  // grew or shrank may bring others into view.
  const sizes = useRef<{ observer: ResizeObserver; rows: Set<Element> } | null>(null);
  useLayoutEffect(() => {
    const observer = new ResizeObserver((entries) => {
      let changed = false;
      for (const entry of entries) {
        const row = entry.target as HTMLElement;
        if (!row.isConnected) continue;
        const height = (entry.borderBoxSize?.[0]?.blockSize ?? row.offsetHeight) + gap;
        const n = Number(row.dataset.n);
        if (heights.current.get(n) !== height) {
          heights.current.set(n, height);
          changed = true;
        }
      }
      if (changed) setMeasured((m) => m + 1);
    });
    sizes.current = { observer, rows: new Set() };
    return () => {
      observer.disconnect();
      sizes.current = null;
    };
  }, [gap]);
  useLayoutEffect(() => {
    const list = listRef.current;
    const watch = sizes.current;
    if (list === null || watch === null) return;
    for (const row of watch.rows)
      if (!row.isConnected) {
        watch.observer.unobserve(row);
        watch.rows.delete(row);
      }
    for (const row of list.querySelectorAll(`:scope > ${rowSelector}`))
      if (!watch.rows.has(row)) {
        watch.observer.observe(row);
        watch.rows.add(row);
      }
  });

  const offsetsNow = useCallback(() => offsetsRef.current, []);
  const view = useCallback(() => viewRef.current, []);
  return { scrollRef, listRef, offsets, offsetsNow, range, listTop, view, readView };
}
