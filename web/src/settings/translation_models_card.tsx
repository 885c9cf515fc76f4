// The Translation card of the settings screen: the model each translation engine asks for,
// so that a model its maker retired can be replaced by the one it names now.

import { useEffect, useState } from "react";
import type { Settings } from "../lib/types";
import { modelAfterEdit, modelFields, withModel, type ModelField } from "./translation_models";

type Save = (change: (s: Settings) => Settings) => Promise<void>;

function ModelInput({ field, settings, save }: { field: ModelField; settings: Settings | null; save: Save }) {
  const stored = settings?.[field.key] ?? "";
  const [text, setText] = useState(stored);
  const [error, setError] = useState<string | null>(null);
  // The field follows the stored name whenever that changes (a save, a reload).
  useEffect(() => setText(stored), [stored]);
  const id = `model-${field.key}`;
  const inUse = settings?.translate_engine === field.engine;
  return (
    <li>
      <label htmlFor={id}>
        <b>{field.label}</b>
      </label>
      <input
        id={id}
        className="input-sm mono"
        type="text"
        spellCheck={false}
        disabled={!settings}
        value={text}
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? `${id}-error` : undefined}
        onChange={(event) => setText(event.target.value)}
        onBlur={(event) => {
          if (!settings) return;
          // An empty name is refused here and the saved one stays.
          const after = modelAfterEdit(field, stored, event.currentTarget.value);
          if ("error" in after) {
            setError(after.error);
            return;
          }
          setError(null);
          const name = after.save;
          if (name === null) {
            setText(stored);
            return;
          }
          void save((s) => withModel(s, field, name));
        }}
      />
      <span className="note">{inUse ? "Translates now" : ""}</span>
      {error ? (
        <p className="field-error" id={`${id}-error`} role="alert">
          {error}
        </p>
      ) : null}
    </li>
  );
}

export function TranslationModels({ settings, save }: { settings: Settings | null; save: Save }) {
  return (
    <section className="card settings-section">
      <h2>Translation</h2>
      <p className="note">The model each translation engine asks for. When one says it does not know its model, type the name its maker gives now.</p>
      <ul className="rate-list model-list">
        {modelFields.map((field) => (
          <ModelInput key={field.key} field={field} settings={settings} save={save} />
        ))}
      </ul>
    </section>
  );
}
