// The film's glossary: terms that must always come out the same. Each change goes to the
// screen, whose autosave writes it a moment after the last one. The rows are the user's: the
// film's glossary read again (after a run) changes them only where the file says something else,
// so typing goes on in the same field, and a long glossary draws only the rows in view.

import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import { Button } from "../shared/button";
import { useRowWindow } from "../shared/editing/row_window";
import { WindowRows } from "../shared/editing/window_rows";
import { glossaryOf, glossaryRows, newGlossaryRow, reloadedGlossaryRows, type GlossaryRow } from "./editor_model";

// A row's fields are 32px high and the rows 8px apart.
const rowHeight = 40;
const rowGap = 8;

interface RowActions {
  setTerm: (id: number, term: string) => void;
  setKm: (id: number, km: string) => void;
  remove: (id: number) => void;
  focused: (id: number) => void;
}

const GlossaryRowView = memo(function GlossaryRowView({ row, fresh, actions }: { row: GlossaryRow; fresh: boolean; actions: RowActions }) {
  const named = row.term.trim() !== "";
  return (
    <div className="glossary-row" data-n={row.id} onFocus={() => actions.focused(row.id)}>
      <input
        className="input input-sm"
        aria-label="Term"
        placeholder="Term or name"
        value={row.term}
        autoFocus={fresh && row.term === "" && row.km === ""}
        onChange={(event) => actions.setTerm(row.id, event.target.value)}
      />
      <span aria-hidden="true">→</span>
      <input
        className="input input-sm khmer"
        aria-label={named ? `Khmer for ${row.term}` : "Khmer for this term"}
        placeholder="ខ្មែរ"
        value={row.km}
        onChange={(event) => actions.setKm(row.id, event.target.value)}
      />
      <button type="button" className="icon-btn" aria-label={named ? `Remove ${row.term}` : "Remove this term"} onClick={() => actions.remove(row.id)}>
        <svg width="12" height="12" viewBox="0 0 12 12" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" aria-hidden="true">
          <path d="M2 2l8 8" />
          <path d="M10 2l-8 8" />
        </svg>
      </button>
    </div>
  );
});

export const GlossaryEditor = memo(function GlossaryEditor({
  glossary,
  onChange,
}: {
  glossary: Record<string, string>;
  /** Takes the glossary as the rows now make it, after each change. */
  onChange: (glossary: Record<string, string>) => void;
}) {
  const [rows, setRowsState] = useState<readonly GlossaryRow[]>(() => glossaryRows(glossary));
  // The rows as last set: every change starts from them, so a key press handled before the
  // screen was drawn again never works on rows older than the last change.
  const rowsNow = useRef(rows);
  const setRows = useCallback((next: readonly GlossaryRow[]) => {
    rowsNow.current = next;
    setRowsState(next);
  }, []);
  const [fresh, setFresh] = useState<number | null>(null);
  const [focusedId, setFocusedId] = useState<number | null>(null);
  const changed = useRef(onChange);
  changed.current = onChange;

  const change = useCallback(
    (edit: (rows: readonly GlossaryRow[]) => readonly GlossaryRow[]) => {
      const next = edit(rowsNow.current);
      setRows(next);
      changed.current(glossaryOf(next));
    },
    [setRows],
  );

  // The film's glossary read again keeps the rows that already make it; it is taken before the
  // page is drawn, so no key press falls between.
  const shown = useRef(glossary);
  useLayoutEffect(() => {
    if (shown.current === glossary) return;
    shown.current = glossary;
    const next = reloadedGlossaryRows(rowsNow.current, glossary);
    if (next !== rowsNow.current) setRows(next);
  }, [glossary, setRows]);

  const actions = useMemo<RowActions>(
    () => ({
      setTerm: (id, term) => change((all) => all.map((r) => (r.id === id ? { ...r, term } : r))),
      setKm: (id, km) => change((all) => all.map((r) => (r.id === id ? { ...r, km } : r))),
      remove: (id) => change((all) => all.filter((r) => r.id !== id)),
      focused: setFocusedId,
    }),
    [change],
  );

  const keys = useMemo(() => rows.map((row) => row.id), [rows]);
  const win = useRowWindow(keys, ".glossary-row", rowHeight, rowGap);
  const { scrollRef, listRef } = win;
  // The row being typed in, and one just added (whose field takes the focus), are drawn wherever
  // they lie.
  const pinned = [keys.indexOf(focusedId ?? -1), keys.indexOf(fresh ?? -1)];

  return (
    <div className="glossary">
      <div className="side-head">
        <b>Glossary</b>
        <Button
          onClick={() => {
            const row = newGlossaryRow();
            setFresh(row.id);
            change((all) => [...all, row]);
          }}
        >
          Add term
        </Button>
      </div>
      {rows.length === 0 ? <p className="note">Names and words that must always come out the same, like a character's name.</p> : null}
      <div className="glossary-scroll" ref={scrollRef} hidden={rows.length === 0}>
        <div className="glossary-rows" ref={listRef}>
          <WindowRows
            win={win}
            items={rows}
            pinned={pinned}
            spaceClass="glossary-space"
            row={(row) => <GlossaryRowView key={row.id} row={row} fresh={row.id === fresh} actions={actions} />}
          />
        </div>
      </div>
    </div>
  );
});
