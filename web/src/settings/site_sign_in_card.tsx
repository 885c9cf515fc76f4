// Signing in to one publishing site with an admin account, and out again.

import { useState, type FormEvent } from "react";
import { appStore } from "../lib/app_store";
import { api } from "../lib/commands";
import { errorText } from "../lib/errors";
import type { Site } from "../lib/sites";
import { useStore } from "../lib/store";
import type { Settings } from "../lib/types";
import { Button } from "../shared/button";
import { siteLine } from "./settings_model";

export function SiteSignInCard({ site, settings, onChange }: { site: Site; settings: Settings; onChange: () => void }) {
  // Signed in is the store's word (a saved password and an e-mail), not this card's.
  const signedIn = useStore(appStore, (s) => s.publishSites.includes(site.id));
  const [url, setUrl] = useState(() => site.url(settings) || site.home);
  const [email, setEmail] = useState(() => site.email(settings));
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState(false);

  const errorLine = error ? (
    <p className="field-error" role="alert">
      {error}
    </p>
  ) : null;

  async function signOut() {
    setBusy(true);
    try {
      await api.orvantaSignOut(site.id);
    } catch (reason) {
      setError(errorText(reason));
    }
    setBusy(false);
    await appStore.refreshPublish();
    onChange();
  }

  async function signIn(event: FormEvent) {
    event.preventDefault();
    if (busy || url.trim() === "" || email.trim() === "" || password === "") return;
    setBusy(true);
    setError(null);
    try {
      await api.orvantaSignIn(site.id, url, email, password);
      setPassword("");
      setOpen(false);
      setBusy(false);
      await appStore.refreshPublish();
      onChange();
    } catch (reason) {
      setError(errorText(reason));
      setBusy(false);
    }
  }

  if (signedIn) {
    const line = siteLine(site.email(settings), site.url(settings));
    return (
      <div className="site-card">
        <div className="site-row">
          <span className="site-name">{site.name}</span>
          <span className="chip" data-tone="ok">
            Signed in
          </span>
          <span className="site-line mono ellipsis" title={line.title}>
            {line.text}
          </span>
          <Button variant="quiet" disabled={busy} onClick={() => void signOut()}>
            Sign out
          </Button>
        </div>
        {errorLine}
      </div>
    );
  }

  if (!open) {
    return (
      <div className="site-card">
        <div className="site-row">
          <span className="site-name">{site.name}</span>
          <span className="chip">Not signed in</span>
          <Button variant="quiet" onClick={() => setOpen(true)}>
            Sign in
          </Button>
        </div>
        {errorLine}
      </div>
    );
  }

  const blank = url.trim() === "" || email.trim() === "" || password === "";
  return (
    <form className="key-card site-form" onSubmit={(event) => void signIn(event)}>
      <span className="site-name">{site.name}</span>
      <label className="field">
        Site
        <input className="input mono" type="url" spellCheck={false} value={url} onChange={(event) => setUrl(event.target.value)} />
      </label>
      <label className="field">
        Admin email
        <input className="input" type="email" autoComplete="username" value={email} onChange={(event) => setEmail(event.target.value)} />
      </label>
      <label className="field">
        Password
        <input
          className="input"
          type="password"
          autoComplete="current-password"
          value={password}
          onChange={(event) => setPassword(event.target.value)}
        />
      </label>
      {errorLine}
      <div className="key-actions">
        <Button variant="quiet" onClick={() => setOpen(false)}>
          Cancel
        </Button>
        <Button type="submit" variant="primary" disabled={busy || blank}>
          {busy ? "Signing in…" : "Sign in"}
        </Button>
      </div>
    </form>
  );
}
