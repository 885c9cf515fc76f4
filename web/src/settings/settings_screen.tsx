// The settings screen: API keys, the films folder, the publishing sites, the application's
// updates, the helper programs, the offline add-on and the rules and prices of paid runs.
// Everything is loaded afresh on every opening and each change is saved at once, alone.

import { useCallback, useEffect, useRef, useState } from "react";
import { appStore } from "../lib/app_store";
import { inApp } from "../lib/bridge";
import { api, openDialog } from "../lib/commands";
import { errorText } from "../lib/errors";
import { siteTable } from "../lib/sites";
import { useStore } from "../lib/store";
import type { KeyStatuses, PriceRow, Settings, ToolStatus } from "../lib/types";
import { addonSizeNote, addonStatus, addonStore, addonUvNote, installAddon, updateAddon, useAddonStatus } from "../shared/addon";
import { Button } from "../shared/button";
import { PathTail } from "../shared/file_name";
import { KeyCard } from "../shared/key_card";
import { Loading, LoadFailed } from "../shared/load_state";
import type { CardKeyId } from "../shared/key_info";
import { UpdatePanel } from "../shared/update_panel";
import { priceError, ratesAfterEdit, shownPrice, toolBusyNote, toolDetail, toolNoteNewest, toolNoteUpdated, unitWords } from "./settings_model";
import { SiteSignInCard } from "./site_sign_in_card";
import { FieldError, storedFieldProps, useStoredField } from "./stored_field";
import { TranslationModels } from "./translation_models_card";

const cardKeys: CardKeyId[] = ["elevenlabs", "assemblyai", "gemini", "azure_speech", "kiri", "openai", "huggingface"];

/** The host the application's updates come from (the updater's feed lives there). */
export const updateHost = "updates.morvell.app";

// What Install and Update do here: the distribution's ffmpeg package through the package service,
// and a per-user yt-dlp made by uv, newer than the distribution's.
const helperNote =
  "The tools that read, cut and join media. Install and Update get ffmpeg and ffprobe from your distribution through its package service (PackageKit), which asks for your password in the desktop's own window, and yt-dlp for you alone with uv (into ~/.local/bin), newer than the distribution's copy. yt-dlp needs an update now and then when a video site changes.";

/** A part of the screen read from the back end: none and no error while it is on its way. */
interface Part<T> {
  value: T | null;
  error: string | null;
}

const waiting = { value: null, error: null };

/**
 * Keeps one part: a failed first read is kept as its error (and shown with "Try again"); a failed
 * read again keeps what was shown before, as it was.
 */
function usePart<T>(read: () => Promise<T>, alive: { current: boolean }, onError?: (text: string) => void) {
  const [part, setPart] = useState<Part<T>>(waiting);
  const reload = useCallback(
    () =>
      read().then(
        (value) => {
          if (alive.current) setPart({ value, error: null });
        },
        (reason) => {
          const text = errorText(reason);
          onError?.(text);
          if (alive.current) setPart((was) => (was.value !== null ? was : { value: null, error: text }));
        },
      ),
    [read, alive, onError],
  );
  return [part, setPart, reload] as const;
}

const readKeys = () => api.keyStatuses();
const readSettings = () => api.getSettings();
const readTools = () => api.toolStatuses();
const readPrices = () => api.priceTable();
const keysFailed = (text: string) => appStore.setError(text);

function useScreenState() {
  const alive = useRef(true);
  const [keys, , reloadKeys] = usePart<KeyStatuses>(readKeys, alive, keysFailed);
  const [settings, setSettingsPart, reloadSettings] = usePart<Settings>(readSettings, alive);
  const [tools, , reloadTools] = usePart<ToolStatus[]>(readTools, alive);
  const [prices, , reloadPrices] = usePart<PriceRow[]>(readPrices, alive);
  // The record as last loaded or saved; every save starts from it so that fields this screen
  // does not show travel unchanged.
  const current = useRef<Settings | null>(null);
  current.current = settings.value;

  const putSettings = useCallback(
    (value: Settings) => {
      current.current = value;
      setSettingsPart({ value, error: null });
    },
    [setSettingsPart],
  );

  useEffect(() => {
    alive.current = true;
    // The four loads go out together and each part shows as soon as its answer is in.
    void reloadKeys();
    void reloadSettings();
    void reloadTools();
    void reloadPrices();
    return () => {
      alive.current = false;
    };
  }, [reloadKeys, reloadSettings, reloadTools, reloadPrices]);

  /** Saves the last record with one change: on screen at once, then to the back end, then the film list. */
  const saveSettings = useCallback(
    async (change: (settings: Settings) => Settings) => {
      const base = current.current;
      if (!base) return;
      const next = change(base);
      putSettings(next);
      try {
        await api.setSettings(next);
      } catch (reason) {
        // The new value stays on screen; the banner says it was not kept.
        appStore.setError(errorText(reason));
        return;
      }
      await appStore.refreshFilms();
    },
    [putSettings],
  );

  return { keys, settings, tools, prices, reloadKeys, reloadSettings, reloadTools, reloadPrices, saveSettings };
}

function FilmsFolder({ settings, save }: { settings: Settings | null; save: (change: (s: Settings) => Settings) => Promise<void> }) {
  async function change() {
    // Before the settings are in there is no folder to start from; the preview has no picker.
    if (!settings || !inApp) return;
    let chosen: string | string[] | null;
    try {
      chosen = await openDialog({ directory: true, defaultPath: settings.library_dir });
    } catch (reason) {
      appStore.setError(errorText(reason));
      return;
    }
    const folder = Array.isArray(chosen) ? chosen[0] : chosen;
    if (folder) await save((s) => ({ ...s, library_dir: folder }));
  }
  const dir = settings?.library_dir ?? "";
  return (
    <section className="card settings-section">
      <h2>Films folder</h2>
      <p className="note">Each film gets its own folder here. You can move or back up a film folder like any other.</p>
      <div className="path-row">
        <PathTail path={dir} />
        <Button disabled={!settings} onClick={() => void change()}>
          Change
        </Button>
      </div>
    </section>
  );
}

function HelperPrograms({ part, reload }: { part: Part<ToolStatus[]>; reload: () => Promise<void> }) {
  const tools = part.value ?? [];
  const [busy, setBusy] = useState<{ name: string; update: boolean } | null>(null);
  const [notes, setNotes] = useState<Record<string, string>>({});

  async function run(tool: ToolStatus) {
    if (busy !== null) return;
    const update = tool.path !== null;
    setBusy({ name: tool.name, update });
    const before = tool.version;
    try {
      const answer = update ? await api.updateTool(tool.name) : await api.installTool(tool.name);
      if (update) setNotes((n) => ({ ...n, [tool.name]: answer.version === before ? toolNoteNewest : toolNoteUpdated }));
    } catch (reason) {
      appStore.setError(errorText(reason));
    }
    await reload();
    setBusy(null);
  }

  return (
    <section className="card settings-section" aria-busy={busy !== null}>
      <h2>Helper programs</h2>
      <p className="note">{helperNote}</p>
      {part.error !== null ? <LoadFailed text="The helper programs could not be checked." reason={part.error} retry={() => void reload()} /> : null}
      {part.value === null && part.error === null ? <Loading text="Checking the helper programs…" /> : null}
      <ul className="tool-list">
        {tools.map((tool) => {
          const mine = busy?.name === tool.name;
          let button = null;
          if (tool.path === null) {
            button = (
              <Button disabled={busy !== null} onClick={() => void run(tool)}>
                {mine ? "Installing…" : "Install"}
              </Button>
            );
          } else if (tool.name !== "ffprobe") {
            // ffprobe comes with ffmpeg: updating ffmpeg updates it.
            button = (
              <Button variant="quiet" disabled={busy !== null} onClick={() => void run(tool)}>
                {mine ? "Updating…" : "Update"}
              </Button>
            );
          }
          return (
            <li key={tool.name} data-tool={tool.name}>
              <span className="mono">{tool.name}</span>
              <span className="chip" data-tone={tool.path ? "ok" : "warn"}>
                {tool.path ? "Found" : "Missing"}
              </span>
              <span className="mono muted ellipsis" title={tool.path ?? undefined}>
                {toolDetail(tool, mine, notes[tool.name])}
              </span>
              {button ?? <span />}
            </li>
          );
        })}
      </ul>
      {busy !== null ? (
        <p className="note" role="status">
          {toolBusyNote(busy.name, busy.update)}
        </p>
      ) : null}
    </section>
  );
}

function OfflineAddon() {
  const status = useAddonStatus();
  const busy = useStore(addonStore, (s) => s.busy);
  const error = useStore(addonStore, (s) => s.error);
  const statusError = useStore(addonStore, (s) => s.statusError);
  const installed = status?.installed === true;
  // Until its state is known, Install could start over an add-on that is already there.
  const unknown = status === null;
  return (
    <section className="card settings-section">
      <h2>Offline add-on</h2>
      <p className="note">
        {"WhisperX transcribes and Demucs separates music from speech, both on this computer and free. It is never part of the app download. "}
        {addonSizeNote}
        {" Speaker labels also need a Hugging Face token (above) and accepting the pyannote model licence."}
      </p>
      {installed ? null : <p className="note">{addonUvNote}</p>}
      <div className="path-row">
        <span className="chip" data-tone={installed ? "ok" : "warn"}>
          {installed ? "Installed" : "Not installed"}
        </span>
        <PathTail path={status?.dir ?? ""} />
        {installed ? (
          <Button variant="quiet" disabled={busy !== null || unknown} onClick={() => void updateAddon()}>
            {busy === "update" ? "Updating…" : "Update"}
          </Button>
        ) : (
          <Button disabled={busy !== null || unknown} onClick={() => void installAddon()}>
            {busy === "install" ? "Installing…" : "Install"}
          </Button>
        )}
      </div>
      {statusError !== null && unknown ? (
        <LoadFailed text="The offline add-on's state could not be read." reason={statusError} retry={() => void addonStatus()} />
      ) : null}
      {busy === "install" ? <p className="note">Installing. Keep the app open: this downloads a few GB.</p> : null}
      {busy === "update" ? <p className="note">Updating WhisperX and Demucs to their newest versions.</p> : null}
      {error ? (
        <p className="field-error" role="alert">
          {error}
        </p>
      ) : null}
      <p className="note">
        It turns on WhisperX and "Strip music first" in 2 Transcribe, and "Split from the video's own sound" in 5 Combine. Delete its folder to remove it.
      </p>
    </section>
  );
}

function PriceInput({ row, settings, save }: { row: PriceRow; settings: Settings | null; save: (change: (s: Settings) => Settings) => Promise<void> }) {
  const shown = shownPrice(row, settings?.rates ?? {});
  const entry = useStoredField(String(shown));
  const { error, setError } = entry;
  const words = unitWords(row.unit);
  const id = `price-${row.engine}`;
  return (
    <>
      <span className="rate-input">
        <label className="sr-only" htmlFor={id}>
          {`${row.label} price in dollars per ${words.long}`}
        </label>
        <span className="muted">$</span>
        <input
          {...storedFieldProps(id, entry, settings !== null)}
          type="number"
          min={0}
          step={0.01}
          onBlur={(event) => {
            if (!settings) return;
            const typed = event.currentTarget.value;
            // A price that is no number, or below 0, is refused here and the saved one stays.
            const problem = priceError(typed, event.currentTarget.validity.badInput);
            setError(problem);
            if (problem) return;
            void save((s) => ({ ...s, rates: ratesAfterEdit(s.rates, row, typed) }));
          }}
        />
        <span>per {words.short}</span>
      </span>
      <FieldError id={id} error={error} />
    </>
  );
}

function PaidRuns({
  settings,
  part,
  reload,
  save,
}: {
  settings: Settings | null;
  part: Part<PriceRow[]>;
  reload: () => Promise<void>;
  save: (change: (s: Settings) => Settings) => Promise<void>;
}) {
  const prices = part.value ?? [];
  return (
    <section className="card settings-section">
      <h2>Paid runs</h2>
      <label className="check">
        <input
          type="checkbox"
          disabled={settings === null}
          checked={settings !== null && settings.dont_ask_under_usd > 0}
          onChange={(event) => {
            if (!settings) return;
            const ticked = event.target.checked;
            void save((s) => ({ ...s, dont_ask_under_usd: ticked ? 1 : 0 }));
          }}
        />
        Don't ask before runs under $1
      </label>
      <p className="note">Every other paid run shows its estimated cost and waits for you.</p>
      {part.error !== null ? <LoadFailed text="The price list could not be read." reason={part.error} retry={() => void reload()} /> : null}
      {part.value === null && part.error === null ? <Loading text="Reading the price list…" /> : null}
      <ul className="rate-list">
        {prices.map((row) => (
          <li key={row.engine}>
            <b>{row.label}</b>
            <PriceInput row={row} settings={settings} save={save} />
            <span className="note">{settings?.rates[row.engine] != null ? "Your rate" : `Listed rate on ${row.listed_on}`}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function SettingsScreen() {
  const { keys, settings: settingsPart, tools, prices, reloadKeys, reloadSettings, reloadTools, reloadPrices, saveSettings } = useScreenState();
  const settings = settingsPart.value;
  const addonKnown = useStore(addonStore, (s) => s.status !== null || s.statusError !== null);
  const pending = (part: Part<unknown>) => part.value === null && part.error === null;
  // Busy until every part has its answer, so that nobody (nor a test) acts on a screen still filling in.
  const busy = pending(keys) || pending(settingsPart) || pending(tools) || pending(prices) || !addonKnown;
  return (
    <main className="settings" aria-busy={busy}>
      <h1>Settings</h1>
      {settingsPart.error !== null ? (
        <LoadFailed
          text="Your settings could not be read, so the films folder, the publish sites and the paid runs cannot be changed yet."
          reason={settingsPart.error}
          retry={() => void reloadSettings()}
        />
      ) : null}
      <div className="settings-grid">
        <section className="card settings-section">
          <h2>API keys</h2>
          <p className="note">Kept in this computer's keyring. A key is never written into a project file, a log or this app's settings.</p>
          {keys.value ? cardKeys.map((id) => <KeyCard key={id} id={id} isSet={keys.value?.[id] === true} onChange={() => void reloadKeys()} />) : null}
          {pending(keys) ? <Loading text="Reading which keys are saved…" /> : null}
          {/* The banner already says why; this line keeps the way to ask again. */}
          {keys.error !== null ? <LoadFailed text="The saved keys could not be read." reason={keys.error} retry={() => void reloadKeys()} alert={false} /> : null}
        </section>
        <div className="settings-col">
          <FilmsFolder settings={settings} save={saveSettings} />
          <section className="card settings-section">
            <h2>Publish sites</h2>
            <p className="note">
              Sign in with an admin account to turn on 8 Publish, which makes a series on the site and uploads its episodes. With both signed in, Publish asks which site each series goes to. Passwords are kept in this computer's keyring.
            </p>
            {settings ? siteTable.map((site) => <SiteSignInCard key={site.id} site={site} settings={settings} onChange={() => void reloadSettings()} />) : null}
            {pending(settingsPart) ? <Loading text="Reading your settings…" /> : null}
          </section>
          <section className="card settings-section">
            <h2>Morvell</h2>
            <p className="note">Updates come from {updateHost}, signed, and install in place. Your films, keys and settings stay as they are.</p>
            <UpdatePanel />
          </section>
          <HelperPrograms part={tools} reload={reloadTools} />
          <OfflineAddon />
          <PaidRuns settings={settings} part={prices} reload={reloadPrices} save={saveSettings} />
          <TranslationModels settings={settings} save={saveSettings} />
        </div>
      </div>
    </main>
  );
}
