// The film's glossary: terms that must always come out the same. Each change goes to the
// screen, whose autosave writes it a moment after the last one.

import { useEffect, useRef, useState } from "react";
import { Button } from "../shared/button";
import { glossaryOf, glossaryRows, newGlossaryRow, type GlossaryRow } from "./editor_model";

export function GlossaryEditor({
  glossary,
  onChange,
}: {
  glossary: Record<string, string>;
  /** Takes the glossary as the rows now make it, after each change. */
  onChange: (glossary: Record<string, string>) => void;
}) {
  const [rows, setRows] = useState<GlossaryRow[]>(() => glossaryRows(glossary));
  const [fresh, setFresh] = useState<number | null>(null);

  // Another glossary object (a reload) rebuilds the rows; what was typed already went to the screen.
  const shown = useRef(glossary);
  useEffect(() => {
    if (shown.current === glossary) return;
    shown.current = glossary;
    setRows(glossaryRows(glossary));
  }, [glossary]);

  const change = (next: GlossaryRow[]) => {
    setRows(next);
    onChange(glossaryOf(next));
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
