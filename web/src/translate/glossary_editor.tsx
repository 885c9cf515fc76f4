// The film's glossary: terms that must always come out the same, saved a moment after the last
// change, and at once when the editor goes away with a change still waiting.

import { useEffect, useRef, useState, type MutableRefObject } from "react";
import { Button } from "../shared/button";
import { setWaiting } from "../shared/editing/autosave";
import { glossaryOf, glossaryRows, newGlossaryRow, type GlossaryRow } from "./editor_model";

export const glossaryDelayMs = 600;

export function GlossaryEditor({
  glossary,
  onSave,
  flushRef,
}: {
  glossary: Record<string, string>;
  onSave: (glossary: Record<string, string>) => Promise<unknown>;
  /** Set to a function that writes a waiting change at once and answers when it is written. */
  flushRef?: MutableRefObject<(() => Promise<unknown>) | null>;
}) {
  const [rows, setRows] = useState<GlossaryRow[]>(() => glossaryRows(glossary));
  const [fresh, setFresh] = useState<number | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const waiting = useRef<GlossaryRow[] | null>(null);
  const save = useRef(onSave);
  save.current = onSave;

  // The window's close writes a waiting change too. The screen's save reports its own failure and
  // resolves, so a failed glossary write shows as an error rather than holding the window open.
  const closing = useRef(() => flushNow.current().then(() => true, () => false));
  const flush = (): Promise<unknown> => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    setWaiting(closing.current, false);
    const rowsToSave = waiting.current;
    waiting.current = null;
    return rowsToSave !== null ? save.current(glossaryOf(rowsToSave)) : Promise.resolve();
  };
  const flushNow = useRef(flush);
  flushNow.current = flush;

  // Another glossary object (a reload) rebuilds the rows, after writing what was typed.
  const shown = useRef(glossary);
  useEffect(() => {
    if (shown.current === glossary) return;
    shown.current = glossary;
    void flushNow.current();
    setRows(glossaryRows(glossary));
  }, [glossary]);

  useEffect(() => {
    if (flushRef) flushRef.current = () => flushNow.current();
    return () => {
      void flushNow.current();
      if (flushRef) flushRef.current = null;
    };
  }, [flushRef]);

  const change = (next: GlossaryRow[]) => {
    setRows(next);
    waiting.current = next;
    setWaiting(closing.current, true);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => void flushNow.current(), glossaryDelayMs);
  };

  return (
    <div className="glossary">
      <div className="side-head">
        <b>Glossary</b>
        <Button
          onClick={() => {
            const row = newGlossaryRow();
            setFresh(row.id);
            change([...rows, row]);
          }}
        >
          Add term
        </Button>
      </div>
      {rows.length === 0 ? <p className="note">Names and words that must always come out the same, like a character's name.</p> : null}
      {rows.map((row) => (
        <div key={row.id} className="glossary-row">
          <input
            className="input input-sm"
            aria-label="Term"
            placeholder="Term or name"
            value={row.term}
            autoFocus={row.id === fresh && row.term === "" && row.km === ""}
            onChange={(event) => change(rows.map((r) => (r.id === row.id ? { ...r, term: event.target.value } : r)))}
          />
          <span aria-hidden="true">→</span>
          <input
            className="input input-sm khmer"
            aria-label={row.term.trim() ? `Khmer for ${row.term}` : "Khmer for this term"}
            placeholder="ខ្មែរ"
            value={row.km}
            onChange={(event) => change(rows.map((r) => (r.id === row.id ? { ...r, km: event.target.value } : r)))}
          />
          <button
            type="button"
            className="icon-btn"
            aria-label={row.term.trim() ? `Remove ${row.term}` : "Remove this term"}
            onClick={() => change(rows.filter((r) => r.id !== row.id))}
          >
            <svg width="12" height="12" viewBox="0 0 12 12" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" aria-hidden="true">
              <path d="M2 2l8 8" />
              <path d="M10 2l-8 8" />
            </svg>
          </button>
        </div>
      ))}
    </div>
  );
}
