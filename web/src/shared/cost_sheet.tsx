// The sheet that asks the user to agree to a run's estimated cost.

import { useEffect, useId, useRef, type ReactNode } from "react";
import { api } from "../lib/commands";
import { Button } from "./button";

/**
 * Saves the sheet's "Don't ask again for runs under $1" once it is ticked and agreed to: the
 * settings as they stand, with `dont_ask_under_usd` at 1.
 */
export async function saveDontAsk(): Promise<void> {
  const settings = await api.getSettings();
  await api.setSettings({ ...settings, dont_ask_under_usd: 1 });
}

export interface CostSheetProps {
  open: boolean;
  title: string;
  rows: [string, ReactNode][];
  cost: ReactNode;
  costNote?: ReactNode;
  notice?: ReactNode;
  dontAsk: boolean;
  onDontAskChange: (value: boolean) => void;
  confirmLabel: string;
  onConfirm: () => void;
  onCancel: () => void;
}

export function CostSheet(props: CostSheetProps) {
  const { open, title, rows, cost, costNote, notice, dontAsk, onDontAskChange, confirmLabel, onConfirm, onCancel } = props;
  const dialog = useRef<HTMLDialogElement>(null);
  const primary = useRef<HTMLButtonElement>(null);
  const titleId = useId();
  const cancel = useRef(onCancel);
  cancel.current = onCancel;
  const shouldBeOpen = useRef(open);
  shouldBeOpen.current = open;

  useEffect(() => {
    const element = dialog.current;
    if (!element) return;
    if (open && !element.open) {
      element.showModal();
      primary.current?.focus();
    } else if (!open && element.open) {
      element.close();
    }
  }, [open]);

  useEffect(() => {
    const element = dialog.current;
    if (!element) return;
    // Escape goes to the caller, who decides whether the sheet closes.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      cancel.current();
    };
    const onCancelEvent = (event: Event) => {
      event.preventDefault();
      cancel.current();
    };
    // The browser may still close a modal on repeated close requests; the caller hears of it
    // as a cancel so that its state and the sheet agree again.
    const onClose = () => {
      if (shouldBeOpen.current) cancel.current();
    };
    element.addEventListener("keydown", onKey);
    element.addEventListener("cancel", onCancelEvent);
    element.addEventListener("close", onClose);
    return () => {
      element.removeEventListener("keydown", onKey);
      element.removeEventListener("cancel", onCancelEvent);
      element.removeEventListener("close", onClose);
    };
  }, []);

  return (
    <dialog ref={dialog} className="sheet" aria-labelledby={titleId}>
      <h2 id={titleId} className="sheet-title">
        {title}
      </h2>
      <dl className="sheet-rows">
        {rows.map(([label, value], index) => (
          <div key={index}>
            <dt>{label}</dt>
            <dd className="mono">{value}</dd>
          </div>
        ))}
        <div className="sheet-cost">
          <dt>Estimated cost</dt>
          <dd>{cost}</dd>
        </div>
      </dl>
      {costNote ? <p className="note">{costNote}</p> : null}
      {notice ? <p className="sheet-notice">{notice}</p> : null}
      <label className="check">
        <input type="checkbox" checked={dontAsk} onChange={(event) => onDontAskChange(event.target.checked)} />
        Don't ask again for runs under $1
      </label>
      <div className="sheet-actions">
        <Button size="lg" onClick={onCancel}>
          Cancel
        </Button>
        <Button ref={primary} variant="primary" size="lg" onClick={onConfirm}>
          {confirmLabel}
        </Button>
      </div>
    </dialog>
  );
}
