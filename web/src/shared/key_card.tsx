// The card that saves, checks and removes one API key.

import { useState, type FormEvent } from "react";
import { api, openUrl } from "../lib/commands";
import { errorText } from "../lib/errors";
import type { KeyCheck } from "../lib/types";
import { Button } from "./button";
import { keyCheckTexts, keyInfo, type CardKeyId } from "./key_info";

export function KeyCard({ id, isSet, onChange, emphasis = false }: { id: CardKeyId; isSet: boolean; onChange: () => void; emphasis?: boolean }) {
  const info = keyInfo[id];
  const [typed, setTyped] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<KeyCheck | null>(null);

  const texts = result ? keyCheckTexts[result] : null;
  const chip = texts ?? (isSet ? { tone: "ok" as const, chip: "Key saved", note: "" } : { tone: "warn" as const, chip: "Key needed", note: "" });

  async function save(event: FormEvent) {
    event.preventDefault();
    if (busy || typed.trim() === "") return;
    setBusy(true);
    setError(null);
    setResult(null);
    try {
      await api.setKey(id, typed);
      setTyped("");
      // A check that cannot be made still leaves a saved key: it is tried on the first run.
      const checked = await api.checkKey(id).catch((): KeyCheck => "unknown");
      setResult(checked);
      onChange();
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(false);
    }
  }

  async function remove() {
    setBusy(true);
    try {
      await api.deleteKey(id);
    } catch (reason) {
      setError(errorText(reason));
    }
    setResult(null);
    setBusy(false);
    onChange();
  }

  const inputId = `key-${id}`;
  return (
    <form className={emphasis ? "key-card key-emphasis" : "key-card"} onSubmit={save}>
      <div className="key-head">
        <span className="key-engine">{info.engine}</span>
        <span className="chip" data-tone={chip.tone}>
          {chip.chip}
        </span>
        <span className="note key-used">{info.usedBy}</span>
      </div>
      <label className="field" htmlFor={inputId}>
        {info.label}
        <input
          id={inputId}
          className="input mono"
          type="password"
          autoComplete="off"
          spellCheck={false}
          placeholder={isSet ? "Paste a new key to replace it" : "Paste your key"}
          value={typed}
          onChange={(event) => setTyped(event.target.value)}
        />
      </label>
      <div className="key-actions">
        <Button type="submit" variant={emphasis ? "primary" : "secondary"} size={emphasis ? "lg" : "md"} disabled={busy || typed.trim() === ""}>
          {busy ? "Checking…" : "Save key and check it"}
        </Button>
        {isSet && !emphasis ? (
          <Button variant="quiet" disabled={busy} onClick={remove}>
            Remove
          </Button>
        ) : null}
        <button type="button" className="link-btn" onClick={() => void openUrl(info.help)}>
          Where do I find my key?
        </button>
      </div>
      {texts ? (
        result === "invalid" ? (
          <p className="field-error" role="alert">
            {texts.note}
          </p>
        ) : (
          <p className="note">{texts.note}</p>
        )
      ) : null}
      {emphasis ? <p className="note">Kept in this computer's keyring. It is never written into a project file.</p> : null}
      {error ? (
        <p className="field-error" role="alert">
          {error}
        </p>
      ) : null}
    </form>
  );
}
