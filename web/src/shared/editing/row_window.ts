// Which rows of a long list are drawn: those in view and a few either side, with the ones the
// user is working on always among them. Rows not drawn are stood in for by empty blocks of the
// height they were last measured at (or a guess), so the scroll bar stays true.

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
