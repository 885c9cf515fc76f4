// What the settings screen's typed fields share: the text follows the stored value, an edit that
// is refused shows its error under the field, and the field points to that error.

import { useEffect, useState, type ChangeEvent } from "react";

export interface StoredField {
  text: string;
  setText: (text: string) => void;
  error: string | null;
  setError: (error: string | null) => void;
}

/** Keeps a field's text and error; the text follows the stored value whenever that changes (a save, a reload). */
export function useStoredField(stored: string): StoredField {
  const [text, setText] = useState(stored);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => setText(stored), [stored]);
  return { text, setText, error, setError };
}

/** Gives the input attributes every such field has: its id, its text and the error it points to. */
export function storedFieldProps(id: string, field: StoredField, enabled: boolean) {
  return {
    id,
    className: "input-sm mono",
    disabled: !enabled,
    value: field.text,
    "aria-invalid": field.error ? true : undefined,
    "aria-describedby": field.error ? `${id}-error` : undefined,
    onChange: (event: ChangeEvent<HTMLInputElement>) => field.setText(event.target.value),
  };
}

/** Shows the error of the field `id`, when there is one. */
export function FieldError({ id, error }: { id: string; error: string | null }) {
  return error ? (
    <p className="field-error" id={`${id}-error`} role="alert">
      {error}
    </p>
  ) : null;
}
