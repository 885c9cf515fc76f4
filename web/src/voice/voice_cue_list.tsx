// The voice screen's cue list. Only the rows in view are drawn, with the selected one wherever it
// lies (so it can be scrolled to); the others are stood in for by space of their last measured
// height, so the scroll bar stays true.

import { useMemo, type ReactElement } from "react";
import type { ClipRow } from "../lib/types";
import { useRowWindow } from "../shared/editing/row_window";
import { WindowRows } from "../shared/editing/window_rows";

/** A one-line cue row, for rows never measured. */
const rowHeight = 46;

export function VoiceCueList({ cues, selected, row }: { cues: readonly ClipRow[]; selected: number | null; row: (cue: ClipRow, at: number) => ReactElement }) {
  const keys = useMemo(() => cues.map((c) => c.n), [cues]);
  // The rows sit edge to edge: their box holds all of their height.
  const win = useRowWindow(keys, ".vcue", rowHeight, 0);
  return (
    <div className="vcue-scroll" ref={win.scrollRef}>
      <div className="vcue-list" role="listbox" aria-label="Cues" tabIndex={0} ref={win.listRef}>
        <WindowRows win={win} items={cues} pinned={selected !== null ? [keys.indexOf(selected)] : []} spaceClass="vcue-space" row={row} />
      </div>
    </div>
  );
}
