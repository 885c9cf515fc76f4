// The rows of a windowed list as drawn: each run of drawn rows, and an empty block of the
// height of the rows between runs.

import type { ReactElement } from "react";
import { rowPieces, type RowWindow } from "./row_window";

/**
 * Draws the rows of `items` that `win` holds in view, and each index of `pinned` wherever it
 * lies; `row` draws one item, given its index in `items`, and `spaceClass` names the blocks.
 */
export function WindowRows<T>({
  win,
  items,
  pinned,
  spaceClass,
  row,
}: {
  win: Pick<RowWindow, "offsets" | "range">;
  items: readonly T[];
  pinned: readonly number[];
  spaceClass: string;
  row: (item: T, at: number) => ReactElement;
}) {
  return rowPieces(win.offsets, win.range, pinned).flatMap((piece, k) =>
    "space" in piece
      ? [<div key={`space-${k}`} className={spaceClass} aria-hidden="true" style={{ height: piece.space }} />]
      : items.slice(piece.rows[0], piece.rows[1]).map((item, i) => row(item, piece.rows[0] + i)),
  );
}
