// Tool 7: has OpenAI's image model redraw a film's artwork as a portrait poster and a wide
// website banner without words, then sets the title and tagline on them itself, in the bundled
// Khmer face, and saves each picture with and without its words.

import { useEffect, useRef, useState } from "react";
import { appStore } from "../lib/app_store";
import { inApp } from "../lib/bridge";
import { api, callCommand, fileNameOf, openDialog, showInFolder } from "../lib/commands";
import { errorText } from "../lib/errors";
import type { Estimate } from "../lib/types";
import { byteList, decodePicture } from "../combine/cover_art";
import { Button } from "../shared/button";
import { CostSheet, saveDontAsk } from "../shared/cost_sheet";
import { PathText } from "../shared/file_name";
import { Port, ToolLayout, ToolStrip } from "../shared/tool_layout";
import { fitToFinalSize, setPictureWords, type PictureWords } from "./poster_art";
import {
  artworkExtensions,
  backText,
  folderOf,
  formatUsd3,
  isKhmer,
  kindsText,
  makeLabel,
  pictureFiles,
  pictureKindInfo,
  pictureKinds,
  posterCostNote,
  previewArtwork,
  reasons as reasonsOf,
  stemOf,
  tickedKinds,
  titleColours,
  type PictureKind,
  type Quality,
} from "./poster_model";

/** A picture OpenAI drew: base64 PNG, and what it cost. */
interface DrawnPicture {
  png_b64: string;
  usd: number;
}

const posterApi = {
  quote: (quality: Quality, pictures: number) => callCommand<Estimate | null>("poster_quote", { quality, pictures }),
  draw: (image: string, kind: PictureKind, quality: Quality, title: string, confirmedUsd: number) =>
    callCommand<DrawnPicture>("poster_draw", { image, kind, quality, title, confirmedUsd }),
  save: (path: string, png: number[]) => callCommand<string>("poster_save", { path, png }),
};

interface MadePicture {
  clean: Blob;
  url: string;
  saved: string;
  usd: number;
}

function pngOfBase64(text: string): Blob {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i += 1) bytes[i] = raw.charCodeAt(i);
  return new Blob([bytes], { type: "image/png" });
}

const qualities: { value: Quality; label: string }[] = [
  { value: "medium", label: "Medium · about $0.07 a picture" },
  { value: "high", label: "High · about $0.21 a picture" },
];

export function PosterScreen() {
  const [artwork, setArtwork] = useState<string | null>(null);
  const [title, setTitle] = useState("");
  const [tagline, setTagline] = useState("");
  const [colour, setColour] = useState("White");
  const [make, setMake] = useState<Set<PictureKind>>(() => new Set(["poster", "banner"]));
  const [quality, setQuality] = useState<Quality>("medium");
  const [saveFolder, setSaveFolder] = useState("");
  const [made, setMade] = useState<Partial<Record<PictureKind, MadePicture>>>({});
  const [drawing, setDrawing] = useState<PictureKind[]>([]);
  const [confirm, setConfirm] = useState<{ kinds: PictureKind[]; quote: Estimate } | null>(null);
  const [dontAsk, setDontAsk] = useState(false);
  const [openaiKey, setOpenaiKey] = useState<boolean | null>(null);

  // What a re-titling and a drawing read when they finish, which may be after later changes.
  const words = useRef<PictureWords>({ title: "", tagline: "", colour: titleColours[0].colour });
  words.current = { title, tagline, colour: titleColours.find((entry) => entry.name === colour)?.colour ?? titleColours[0].colour };
  const madeNow = useRef(made);
  madeNow.current = made;
  const addresses = useRef(new Set<string>());

  useEffect(() => {
    let live = true;
    api
      .keyStatuses()
      .then((keys) => live && setOpenaiKey(Boolean(keys.openai)))
      // A key state that cannot be read leaves the buttons to the back end's own refusal.
      .catch(() => undefined);
    const held = addresses.current;
    return () => {
      live = false;
      for (const url of held) URL.revokeObjectURL(url);
      held.clear();
    };
  }, []);

  const ticked = tickedKinds(make);
  const reasons = reasonsOf(artwork, ticked, openaiKey);
  const busy = drawing.length > 0;
  const madeKinds = pictureKinds.filter((info) => made[info.kind]);
  const totalUsd = madeKinds.reduce((sum, info) => sum + (made[info.kind]?.usd ?? 0), 0);

  async function retitle(kind: PictureKind, clean: Blob, usd: number, image: string, folder: string) {
    const picture = await decodePicture(clean);
    let titled: Blob;
    try {
      titled = await setPictureWords(picture, kind, words.current);
    } finally {
      picture.close();
    }
    const saved = await posterApi.save(pictureFiles(folder, image, kind).titled, await byteList(titled));
    const url = URL.createObjectURL(titled);
    addresses.current.add(url);
    setMade((previous) => {
      const before = previous[kind]?.url;
      if (before) {
        URL.revokeObjectURL(before);
        addresses.current.delete(before);
      }
      return { ...previous, [kind]: { clean, url, saved, usd } };
    });
  }

  // Typing re-titles once, 400 ms after the last change; only the titled files are written again.
  const wordsChanged = useRef(false);
  useEffect(() => {
    if (!wordsChanged.current) {
      wordsChanged.current = true;
      return;
    }
    const timer = setTimeout(() => {
      if (!artwork) return;
      for (const info of pictureKinds) {
        const kept = madeNow.current[info.kind];
        if (kept) retitle(info.kind, kept.clean, kept.usd, artwork, saveFolder).catch((reason) => appStore.setError(errorText(reason)));
      }
    }, 400);
    return () => clearTimeout(timer);
    // Only the words start the timer; the pictures and the folder are read when it fires.
  }, [title, tagline, colour]);

  async function chooseArtwork() {
    let chosen: string | null = previewArtwork;
    if (inApp) {
      try {
        const answer = await openDialog({ multiple: false, filters: [{ name: "Picture", extensions: artworkExtensions }] });
        chosen = typeof answer === "string" ? answer : null;
      } catch (reason) {
        appStore.setError(errorText(reason));
        return;
      }
    }
    if (!chosen) return;
    setArtwork(chosen);
    setSaveFolder(folderOf(chosen));
    for (const url of addresses.current) URL.revokeObjectURL(url);
    addresses.current.clear();
    setMade({});
  }

  async function chooseFolder() {
    try {
      const answer = await openDialog({ directory: true, defaultPath: saveFolder || undefined });
      if (typeof answer === "string") setSaveFolder(answer);
    } catch (reason) {
      appStore.setError(errorText(reason));
    }
  }

  async function draw(kinds: PictureKind[], confirmedUsd: number) {
    setConfirm(null);
    const image = artwork;
    if (!image) return;
    const folder = saveFolder;
    setDrawing(kinds);
    await Promise.all(
      kinds.map(async (kind) => {
        try {
          const answer = await posterApi.draw(image, kind, quality, title, confirmedUsd);
          const picture = await decodePicture(pngOfBase64(answer.png_b64));
          let clean: Blob;
          try {
            clean = await fitToFinalSize(picture, kind);
          } finally {
            picture.close();
          }
          await posterApi.save(pictureFiles(folder, image, kind).art, await byteList(clean));
          await retitle(kind, clean, answer.usd, image, folder);
        } catch (reason) {
          appStore.setError(`${pictureKindInfo(kind).label}: ${errorText(reason)}`);
        } finally {
          setDrawing((now) => now.filter((k) => k !== kind));
        }
      }),
    );
  }

  async function makeKinds(kinds: PictureKind[]) {
    let quote: Estimate | null;
    try {
      quote = await posterApi.quote(quality, kinds.length);
    } catch (reason) {
      appStore.setError(errorText(reason));
      return;
    }
    if (quote && !quote.under_dont_ask) {
      setDontAsk(false);
      setConfirm({ kinds, quote });
      return;
    }
    await draw(kinds, quote?.usd ?? 0);
  }

  function confirmed() {
    if (!confirm) return;
    if (dontAsk) {
      // Written in the background: the drawing does not wait for the settings.
      void saveDontAsk().catch(() => undefined);
    }
    void draw(confirm.kinds, confirm.quote.usd);
  }

  const toggle = (kind: PictureKind, on: boolean) =>
    setMake((now) => {
      const next = new Set(now);
      if (on) next.add(kind);
      else next.delete(kind);
      return next;
    });

  let status = null;
  if (busy) status = <span>Drawing the {kindsText(drawing)} · this takes up to a minute</span>;
  else if (madeKinds.length > 0) status = <span className="done-text">✓ Saved · cost {formatUsd3(totalUsd)}</span>;
  else if (reasons.length > 0) status = <span className="strip-warn">{reasons[0]}</span>;

  const strip = (
    <ToolStrip
      input={
        <Port
          side="in"
          file={artwork ? fileNameOf(artwork) : null}
          action={
            <Button size="strip" className="port-btn" disabled={busy} onClick={() => void chooseArtwork()}>
              {artwork ? "Change" : "Choose"}
            </Button>
          }
        />
      }
      title="Poster and banner"
      output={<Port side="out" file={madeKinds.length > 0 ? `${madeKinds.length} PNG` : null} facts={madeKinds.length > 0 ? "✓ Saved" : undefined} />}
      status={status}
      primary={
        <Button variant="primary" size="strip" disabled={reasons.length > 0 || busy} title={reasons[0]} onClick={() => void makeKinds(ticked)}>
          {makeLabel(ticked)}
        </Button>
      }
    />
  );

  const left = (
    <>
      <section className="side-section">
        <h2>Words</h2>
        <label className="field">
          <span>Title, exactly as it should read</span>
          <input
            className={isKhmer(title) ? "khmer" : undefined}
            lang={isKhmer(title) ? "km" : undefined}
            value={title}
            onChange={(event) => setTitle(event.target.value)}
          />
        </label>
        <label className="field">
          <span>Tagline (optional)</span>
          <input
            className={isKhmer(tagline) ? "khmer" : undefined}
            lang={isKhmer(tagline) ? "km" : undefined}
            value={tagline}
            onChange={(event) => setTagline(event.target.value)}
          />
        </label>
        <p className="note">
          The app sets these words itself, letter for letter, in Noto Sans Khmer. The image model is asked for no text, so Khmer is never misdrawn. Changing them later
          re-titles the pictures for free.
        </p>
        <div className="poster-colours" role="group" aria-label="Title colour">
          {titleColours.map((entry) => (
            <Button key={entry.name} aria-pressed={colour === entry.name} onClick={() => setColour(entry.name)}>
              <span className="accent-dot" style={{ background: entry.colour }} aria-hidden="true" />
              {entry.name}
            </Button>
          ))}
        </div>
      </section>
      <section className="side-section">
        <h2>Make</h2>
        {pictureKinds.map((info) => (
          <label key={info.kind} className="check">
            <input type="checkbox" checked={make.has(info.kind)} disabled={busy} onChange={(event) => toggle(info.kind, event.target.checked)} />
            {info.label} <span className="mono">{`${info.width} × ${info.height}`}</span>
          </label>
        ))}
        <label className="field">
          <span>Quality</span>
          <select className="select" value={quality} disabled={busy} onChange={(event) => setQuality(event.target.value as Quality)}>
            {qualities.map((entry) => (
              <option key={entry.value} value={entry.value}>
                {entry.label}
              </option>
            ))}
          </select>
        </label>
      </section>
      <section className="side-section">
        <h2>Save to</h2>
        <p className="mono poster-folder" title={saveFolder}>
          {saveFolder ? <PathText path={saveFolder} /> : "Next to the artwork"}
        </p>
        <Button disabled={!artwork || !inApp} onClick={() => void chooseFolder()}>
          Choose another folder
        </Button>
        {artwork ? (
          <p className="note">
            Saved as “{stemOf(artwork)} poster.png” and “… banner.png”, with “… art.png” beside each: the same picture without words.
          </p>
        ) : null}
      </section>
    </>
  );

  const center = (
    <div className="poster-work">
      {pictureKinds.map((info) => {
        const picture = made[info.kind];
        const isDrawing = drawing.includes(info.kind);
        return (
          <figure key={info.kind} className="card poster-card" data-kind={info.kind}>
            <figcaption>
              <b>{info.label}</b> {`${info.width} × ${info.height} PNG`}
              {picture ? ` · cost ${formatUsd3(picture.usd)}` : ""}
            </figcaption>
            <div className="poster-frame" style={{ aspectRatio: `${info.width} / ${info.height}` }} aria-busy={isDrawing}>
              {picture ? (
                <img src={picture.url} alt={title.trim() ? `${info.label} for ${title.trim()}` : `${info.label} for the film`} />
              ) : (
                <span className="note">{isDrawing ? "Drawing…" : make.has(info.kind) ? "Not made yet" : "Not chosen"}</span>
              )}
            </div>
            {picture ? (
              <div className="poster-actions">
                {inApp ? <Button onClick={() => void showInFolder(picture.saved).catch((reason) => appStore.setError(errorText(reason)))}>Show in folder</Button> : null}
                <Button disabled={busy || reasons.length > 0} onClick={() => void makeKinds([info.kind])}>
                  Draw again
                </Button>
              </div>
            ) : null}
          </figure>
        );
      })}
    </div>
  );

  const right = (
    <section className="side-section">
      <h2>How it works</h2>
      <p className="note">
        OpenAI's image model (gpt-image-2.6-sunburst) redesigns your artwork for each shape, keeping its characters, costumes and mood, and leaves a calm space for the title:
        the lower third of the poster, the left of the banner.
      </p>
      <p className="note">The banner is drawn at 1920 × 640, the nearest size OpenAI takes, and 20 px come off the top and the bottom. Nothing is stretched.</p>
      <p className="note">Check the faces: the picture is redrawn, not edited. Your artwork goes to OpenAI.</p>
    </section>
  );

  const asked = confirm?.kinds ?? [];
  return (
    <>
      <ToolLayout strip={strip} left={left} center={center} right={right} />
      <CostSheet
        open={confirm !== null}
        title={`Ask OpenAI to draw the ${kindsText(asked)}?`}
        rows={[
          ["Sent", "Your artwork, at most 2048 px a side, and a brief for each picture"],
          ["Back", backText(asked)],
          ["Engine", `OpenAI gpt-image-2.6-sunburst · ${quality} quality · cloud`],
        ]}
        cost={`≈ $${(confirm?.quote.usd ?? 0).toFixed(2)}`}
        costNote={confirm ? posterCostNote(confirm.quote, asked.length) : undefined}
        notice="Your artwork goes to OpenAI. The pictures are redrawn, so check that the faces still look like the film's actors."
        dontAsk={dontAsk}
        onDontAskChange={setDontAsk}
        confirmLabel="Draw it"
        onConfirm={confirmed}
        onCancel={() => setConfirm(null)}
      />
    </>
  );
}
