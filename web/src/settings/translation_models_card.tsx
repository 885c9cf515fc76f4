// The Translation card of the settings screen: the model each translation engine asks for,
// so that a model its maker retired can be replaced by the one it names now.

import type { Settings } from "../lib/types";
import { FieldError, storedFieldProps, useStoredField } from "./stored_field";
import { modelAfterEdit, modelFields, withModel, type ModelField } from "./translation_models";

type Save = (change: (s: Settings) => Settings) => Promise<void>;

function ModelInput({ field, settings, save }: { field: ModelField; settings: Settings | null; save: Save }) {
  const stored = settings?.[field.key] ?? "";
  const entry = useStoredField(stored);
  const { setText, error, setError } = entry;
  const id = `model-${field.key}`;
  const inUse = settings?.translate_engine === field.engine;
  return (
    <li>
      <label htmlFor={id}>
        <b>{field.label}</b>
      </label>
      <input
        {...storedFieldProps(id, entry, settings !== null)}
        type="text"
        spellCheck={false}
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
      <FieldError id={id} error={error} />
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
