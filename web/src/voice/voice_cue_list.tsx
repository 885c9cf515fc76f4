// The voice screen's cue list. Only the rows in view are drawn, with the selected one wherever it
// lies (so it can be scrolled to); the others are stood in for by space of their last measured
// height, so the scroll bar stays true.

import { useCallback, useLayoutEffect, useMemo, useRef, useState, type ReactElement } from "react";
import type { ClipRow } from "../lib/types";
import { rowOffsets, rowPieces, rowRange } from "../transcribe/row_window";

/** A one-line cue row, for rows never measured. */
const rowHeight = 46;

export function VoiceCueList({ cues, selected, row }: { cues: readonly ClipRow[]; selected: number | null; row: (cue: ClipRow, at: number) => ReactElement }) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const keys = useMemo(() => cues.map((c) => c.n), [cues]);
  const heights = useRef(new Map<number, number>());
  const [measured, setMeasured] = useState(0);
  const offsets = useMemo(() => rowOffsets(keys, heights.current, rowHeight), [keys, measured]);
  const offsetsRef = useRef(offsets);
  offsetsRef.current = offsets;

  const [range, setRange] = useState({ first: 0, last: 40 });
  const readView = useCallback(() => {
    const scroll = scrollRef.current;
    const list = listRef.current;
    if (scroll === null || list === null) return;
    // The top of the view, measured from the top of the list.
    const top = scroll.getBoundingClientRect().top + scroll.clientTop - list.getBoundingClientRect().top;
    const next = rowRange(offsetsRef.current, top, top + scroll.clientHeight);
    setRange((r) => (r.first === next.first && r.last === next.last ? r : next));
  }, []);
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

  // Drawn rows are measured as the browser lays them out; a row's id ends in its cue's number.
  const sizes = useRef<{ observer: ResizeObserver; rows: Set<Element> } | null>(null);
  useLayoutEffect(() => {
    const observer = new ResizeObserver((entries) => {
      let changed = false;
      for (const entry of entries) {
        const el = entry.target as HTMLElement;
        if (!el.isConnected) continue;
        const height = entry.borderBoxSize?.[0]?.blockSize ?? el.offsetHeight;
        const n = Number(el.id.slice("vcue-".length));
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
  }, []);
  useLayoutEffect(() => {
    const list = listRef.current;
    const watch = sizes.current;
    if (list === null || watch === null) return;
    for (const el of watch.rows)
      if (!el.isConnected) {
        watch.observer.unobserve(el);
        watch.rows.delete(el);
      }
    for (const el of list.querySelectorAll(":scope > .vcue"))
      if (!watch.rows.has(el)) {
        watch.observer.observe(el);
        watch.rows.add(el);
      }
  });

  const pieces = rowPieces(offsets, range, selected !== null ? [keys.indexOf(selected)] : []);
  return (
    <div className="vcue-scroll" ref={scrollRef}>
      <div className="vcue-list" role="listbox" aria-label="Cues" tabIndex={0} ref={listRef}>
        {pieces.flatMap((piece, k) =>
          "space" in piece
            ? [<div key={`space-${k}`} className="vcue-space" aria-hidden="true" style={{ height: piece.space }} />]
            : cues.slice(piece.rows[0], piece.rows[1]).map((cue, k) => row(cue, piece.rows[0] + k)),
        )}
      </div>
    </div>
  );
}
