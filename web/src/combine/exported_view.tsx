// The dubbed film once its export is current: the film itself, the files it was made from and
// wrote, the run's summary, the moments worth a look, the episode cut and the cover studio.

import { useEffect, useRef, useState, type RefObject } from "react";
import { appStore } from "../lib/app_store";
import { inApp } from "../lib/bridge";
import { fileNameOf, mediaUrl, showInFolder } from "../lib/commands";
import { errorText } from "../lib/errors";
import { formatBytes } from "../lib/format";
import type { Estimate, FileView, FilmView } from "../lib/types";
import { Button } from "../shared/button";
import { CostSheet, saveDontAsk } from "../shared/cost_sheet";
import { PathText } from "../shared/file_name";
import { Icon } from "../shared/icon";
import { Port, ToolStrip } from "../shared/tool_layout";
import { combineApi } from "./combine_api";
import type { CombineRecord } from "./combine_types";
import { formatClock } from "./combine_model";
import { byteList, composeCover } from "./cover_art";
import { runGemini } from "./cover_gemini";
import {
  accentColours,
  coverKindInfo,
  coverKinds,
  defaultBadge,
  episodeCount,
  episodePresets,
  episodesText,
  filesWritten,
  formatTook,
  headlineFromTitle,
  savedTo,
  splitLabel,
  summaryRows,
  topThree,
  validMinutes,
  type CoverKind,
} from "./cover_model";

const reveal = (path: string) => void showInFolder(path).catch((reason) => appStore.setError(errorText(reason)));

export function ExportedView({ film, file, record, onBack }: { film: FilmView; file: FileView; record: CombineRecord; onBack: () => void }) {
  const { settings, report } = record;
  const exportPath = `${film.dir}/${file.name}`;
  const playerUrl = mediaUrl(exportPath);
  const player = useRef<HTMLVideoElement>(null);
  const video = film.source ? `${film.dir}/${film.source}` : exportPath;
  const playFrom = (ms: number) => {
    const element = player.current;
    if (!element) return;
    element.currentTime = ms / 1000;
    void element.play().catch(() => undefined);
  };

  return (
    <main className="tool">
      <ToolStrip
        input={
          <Port
            side="in"
            file={film.source}
            film={film.title}
            facts={
              <>
                + <span className="mono">{fileNameOf(settings.voice)}</span>
              </>
            }
          />
        }
        title="Combine and export"
        output={<Port side="out" file={file.name} facts="✓ Saved" />}
        status={<span className="done-text">✓ Exported · took {formatTook(report.took_s)}</span>}
        secondary={<Button size="strip" onClick={onBack}>Export another version</Button>}
        primary={
          <Button variant="primary" size="strip" onClick={() => inApp && reveal(exportPath)}>
            Show in folder
          </Button>
        }
      />
      <div className="exported">
        <div className="card exported-main">
          <div className="exported-head">
            <span className="done-badge" aria-hidden="true">
              <Icon name="check" size={22} stroke={3} />
            </span>
            <div>
              <h2>{film.title} is dubbed</h2>
              <p className="note">
                Saved to{" "}
                <span className="mono">
                  <PathText path={savedTo(film)} />
                </span>
              </p>
            </div>
          </div>
          <div className="exported-row">
            <div className="exported-player">
              {playerUrl ? <video ref={player} src={playerUrl} controls preload="metadata" /> : <p className="note">The dubbed film plays here in the app.</p>}
            </div>
            <div className="exported-files">
              <h3>Files written</h3>
              <ul className="result-rows">
                {filesWritten(film, file, settings).map((row) => (
                  <li key={`${row.type}${row.path}`} className="result-row">
                    <span className="mono file-type">{row.type}</span>
                    <span className="file-text">
                      <span className="ellipsis" title={row.path}>
                        {fileNameOf(row.path)}
                      </span>
                      <span className="note">{row.note}</span>
                    </span>
                    <Button disabled={!inApp} onClick={() => reveal(row.path)}>
                      Show
                    </Button>
                  </li>
                ))}
              </ul>
            </div>
          </div>
          <EpisodesBox video={exportPath} title={film.title} durationS={report.length.video_s} />
          <CoverStudio film={film} video={video} player={player} />
          {report.look.length > 0 ? (
            <section className="exported-look">
              <h3>Worth a look before you publish</h3>
              <ul className="result-rows">
                {report.look.map((entry, index) => (
                  <li key={index} className="result-row">
                    <span className="mono">{formatClock(entry.at_ms)}</span>
                    <span className="note">{entry.note}</span>
                    <Button disabled={!playerUrl} onClick={() => playFrom(entry.at_ms)}>
                      Play from here
                    </Button>
                  </li>
                ))}
              </ul>
            </section>
          ) : null}
          <p className="note rights">Only publish dubs of films you have the rights to distribute.</p>
        </div>
        <div className="exported-side">
          <section className="card">
            <h3>What went into it</h3>
            <dl className="summary">
              {summaryRows(report).map((row) => (
                <div key={row.label} data-tone={row.warn ? "warn" : undefined}>
                  <dt>{row.label}</dt>
                  <dd className="mono">{row.value}</dd>
                </div>
              ))}
            </dl>
          </section>
          <section className="card exported-next">
            <h3>Next</h3>
            <Button onClick={() => appStore.go("home")}>
              Dub another film <Icon name="arrow" />
            </Button>
            <Button onClick={onBack}>
              Back to the mix <Icon name="arrow" />
            </Button>
            <Button onClick={() => appStore.go("voice")}>
              Fix a line in 4 Voice <Icon name="arrow" />
            </Button>
            <p className="note">If you change a voice or a translation later, this screen marks the export as out of date and offers to export again.</p>
          </section>
        </div>
      </div>
    </main>
  );
}

export function EpisodesBox({ video, title, durationS }: { video: string; title: string; durationS: number }) {
  const [minutes, setMinutes] = useState(10);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<string[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const valid = validMinutes(minutes);
  const count = episodeCount(minutes, durationS);

  async function split() {
    setBusy(true);
    setError(null);
    try {
      setResult(await combineApi.episodes(video, Math.round(minutes * 60), title));
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(false);
    }
  }

  const first = result?.[0] ?? null;
  return (
    <section className="episodes">
      <h3>Episodes</h3>
      <p className="note">
        Cuts the dubbed film into parts of the length you set, with the sound and subtitle tracks kept. Nothing is re-encoded, so a cut lands on the picture's next keyframe, up to a few
        seconds after the mark. The files are named after the film: "{title} ep-01.mp4", ep-02, and so on. Splitting again replaces them.
      </p>
      <div className="episodes-row">
        <label className="field">
          <span>Minutes per episode</span>
          <input
            type="number"
            className="mono episodes-minutes"
            min={1}
            max={360}
            value={Number.isNaN(minutes) ? "" : minutes}
            onChange={(event) => setMinutes(event.target.value === "" ? Number.NaN : Number(event.target.value))}
          />
        </label>
        {episodePresets.map((n) => (
          <Button key={n} aria-pressed={minutes === n} onClick={() => setMinutes(n)}>
            {n} min
          </Button>
        ))}
        <Button variant="primary" disabled={busy || !valid} title={valid ? undefined : "Between 1 and 360 minutes"} onClick={() => void split()}>
          {splitLabel(busy, count)}
        </Button>
      </div>
      {count === 1 ? <p className="note">The film is shorter than one episode of that length, so there would be a single file.</p> : null}
      {result ? (
        <div className="result-row" role="status">
          <span className="mono file-type">MP4</span>
          <span className="file-text">
            <span className="ellipsis" title={first ?? undefined}>
              {episodesText(result)}
            </span>
            <span className="note">In the film's episodes folder</span>
          </span>
          <Button disabled={!inApp || !first} onClick={() => first && reveal(first)}>
            Show
          </Button>
        </div>
      ) : null}
      {error ? <ErrorNote text={error} /> : null}
    </section>
  );
}

/** A failure shown beside the control that caused it, scrolled into view when it is out of sight. */
function ErrorNote({ text }: { text: string }) {
  const note = useRef<HTMLParagraphElement>(null);
  useEffect(() => note.current?.scrollIntoView({ block: "nearest" }), [text]);
  return (
    <p ref={note} className="cover-error" role="alert">
      {text}
    </p>
  );
}

interface StudioMoment {
  at_ms: number;
  score: number;
  top: boolean;
  url: string;
}

interface MadeCover {
  url: string;
  path: string;
  size: number;
  atMs: number;
  small: boolean;
  badgeSmall: boolean;
  gemini: boolean;
}

const joinTimes = (times: number[]) => times.map(formatClock).join(", ");

export function CoverStudio({ film, video, player }: { film: FilmView; video: string; player: RefObject<HTMLVideoElement | null> }) {
  const [headline, setHeadline] = useState(() => headlineFromTitle(film.title));
  const [badge, setBadge] = useState(defaultBadge);
  const [accent, setAccent] = useState("Yellow");
  const [enhance, setEnhance] = useState(true);
  const [moments, setMoments] = useState<"busy" | StudioMoment[] | null>(null);
  const [picked, setPicked] = useState<number | null>(null);
  const [geminiFrames, setGeminiFrames] = useState<number[] | null>(null);
  const [making, setMaking] = useState<CoverKind | null>(null);
  const [made, setMade] = useState<Partial<Record<CoverKind, MadeCover>>>({});
  const [asking, setAsking] = useState<{ kind: CoverKind; quote: Estimate } | null>(null);
  const [dontAsk, setDontAsk] = useState(false);
  // The last failure, and the step whose button caused it: finding the moments, or making a picture.
  const [error, setError] = useState<{ text: string; at: "moments" | "make" } | null>(null);
  const fail = (at: "moments" | "make", reason: unknown) => setError({ text: errorText(reason), at });

  // Every local address this view made, released when the view goes away.
  const addresses = useRef(new Set<string>());
  useEffect(() => {
    const held = addresses.current;
    return () => {
      for (const url of held) URL.revokeObjectURL(url);
      held.clear();
    };
  }, []);
  const addressOf = (blob: Blob) => {
    const url = URL.createObjectURL(blob);
    addresses.current.add(url);
    return url;
  };
  const release = (url: string | undefined) => {
    if (!url) return;
    URL.revokeObjectURL(url);
    addresses.current.delete(url);
  };

  const accentColour = accentColours.find((entry) => entry.name === accent)?.colour ?? accentColours[0].colour;
  const momentNow = () => picked ?? Math.round((player.current?.currentTime ?? 0) * 1000);

  function pickMoment(ms: number) {
    setPicked(ms);
    if (player.current) player.current.currentTime = ms / 1000;
  }

  async function findMoments(at: "moments" | "make"): Promise<StudioMoment[] | null> {
    setMoments("busy");
    setError(null);
    try {
      const found = await combineApi.moments(video);
      const frames = await Promise.all(found.map((moment) => combineApi.frame(video, moment.at_ms, 320, 180, false)));
      const top = topThree(found.map((moment) => moment.score));
      if (Array.isArray(moments)) for (const moment of moments) release(moment.url);
      const list = found.map((moment, index) => ({
        at_ms: moment.at_ms,
        score: moment.score,
        top: top.has(index),
        url: addressOf(new Blob([frames[index]], { type: "image/jpeg" })),
      }));
      setMoments(list);
      setGeminiFrames(null);
      const best = found.reduce<number | null>((bestIndex, moment, index) => (bestIndex === null || moment.score > found[bestIndex].score ? index : bestIndex), null);
      if (best !== null) pickMoment(found[best].at_ms);
      return list;
    } catch (reason) {
      setMoments(null);
      fail(at, reason);
      return null;
    }
  }

  async function finishCover(kind: CoverKind, bytes: ArrayBuffer, words: string, atMs: number, gemini: boolean) {
    const { jpeg, small, badgeSmall } = await composeCover(bytes, { headline: words, badge, accent: accentColour }, kind);
    const path = await combineApi.saveCover(film.dir, `${film.stem}.${kind}.jpg`, await byteList(jpeg));
    const url = addressOf(jpeg);
    setMade((previous) => {
      release(previous[kind]?.url);
      return { ...previous, [kind]: { url, path, size: jpeg.size, atMs, small, badgeSmall, gemini } };
    });
  }

  async function makeFromFilm(kind: CoverKind) {
    const info = coverKindInfo(kind);
    setMaking(kind);
    setError(null);
    try {
      const at = momentNow();
      const bytes = await combineApi.frame(video, at, info.w, info.h, enhance, kind === "thumbnail" ? 1 : 0.5);
      await finishCover(kind, bytes, headline, at, false);
    } catch (reason) {
      fail("make", reason);
    } finally {
      setMaking(null);
    }
  }

  async function designWithGemini(kind: CoverKind) {
    setError(null);
    let quote: Estimate | null;
    try {
      quote = await combineApi.artQuote();
    } catch (reason) {
      fail("make", reason);
      return;
    }
    if (quote && !quote.under_dont_ask) {
      setDontAsk(false);
      setAsking({ kind, quote });
      return;
    }
    await gemini(kind, quote?.usd ?? 0);
  }

  async function gemini(kind: CoverKind, usd: number) {
    setAsking(null);
    setMaking(kind);
    setError(null);
    const subsName = `${film.stem}.km.srt`;
    const subs = film.files.some((entry) => entry.name === subsName) ? `${film.dir}/${subsName}` : null;
    try {
      await runGemini({
        title: film.title,
        headline,
        picked,
        geminiFrames,
        moments: Array.isArray(moments) ? moments : null,
        findMoments: () => findMoments("make"),
        plan: (atMs) => combineApi.artPlan(video, atMs, film.title, subs, usd),
        art: (frames) => combineApi.art(video, frames, kind, usd),
        setGeminiFrames,
        pick: pickMoment,
        setHeadline,
        finish: (bytes, words, atMs) => finishCover(kind, bytes, words, atMs, true),
      });
    } catch (reason) {
      fail("make", reason);
    } finally {
      setMaking(null);
    }
  }

  function confirm() {
    if (!asking) return;
    if (dontAsk) {
      // Written in the background: the picture does not wait for the settings.
      void saveDontAsk().catch(() => undefined);
    }
    void gemini(asking.kind, asking.quote.usd);
  }

  const momentNote = geminiFrames
    ? `Gemini chose ${joinTimes(geminiFrames)} for the characters`
    : picked === null
      ? "Using the moment the player above shows"
      : `Using ${formatClock(picked)}`;

  const askingInfo = asking ? coverKindInfo(asking.kind) : null;
  const sentText = geminiFrames
    ? `${geminiFrames.length} film ${geminiFrames.length === 1 ? "frame" : "frames"} with the lead characters, from ${joinTimes(geminiFrames)}`
    : "The 12 best moments, small, for Gemini to find the lead characters' faces; then up to 3 of them at full size";
  const rate = asking?.quote.rate;

  return (
    <section className="covers">
      <h3>Thumbnail and banner</h3>
      <p className="note">Built to be clicked: a sharp, bright moment, three to five words in large type, and a badge that says it is in Khmer. Making one again replaces it.</p>

      <div className="cover-step">
        <h4>1 · The moment</h4>
        <div className="cover-step-row">
          <Button
            disabled={moments === "busy"}
            title="Looks through the whole film for sharp, bright, colourful pictures and skips dark or blurred ones. Free."
            onClick={() => void findMoments("moments")}
          >
            {moments === "busy" ? "Looking through the film…" : Array.isArray(moments) ? "Look again" : "Find the best moments"}
          </Button>
          {picked !== null ? (
            <Button variant="quiet" title="Use whatever moment the player above shows" onClick={() => setPicked(null)}>
              Use the player instead
            </Button>
          ) : null}
          <span className="note cover-moment-note">{momentNote}</span>
        </div>
        {error?.at === "moments" ? <ErrorNote text={error.text} /> : null}
        {Array.isArray(moments) ? (
          <>
            <div className="moment-grid" role="group" aria-label="Best moments">
              {moments.map((moment) => (
                <button key={moment.at_ms} type="button" className="moment" aria-pressed={picked === moment.at_ms} onClick={() => pickMoment(moment.at_ms)}>
                  <img src={moment.url} alt="" />
                  <span className="mono">
                    {moment.top ? "★ " : ""}
                    {formatClock(moment.at_ms)}
                  </span>
                </button>
              ))}
            </div>
            <p className="note">★ marks the three that scored highest. A close-up of a face with a strong expression gets the most clicks: prefer one if it is here.</p>
          </>
        ) : null}
      </div>

      <div className="cover-step">
        <h4>2 · The words</h4>
        <label className="field">
          <span>Headline (3 to 5 words; a new line starts a new line on the picture)</span>
          <textarea className="khmer cover-headline" lang="km" rows={2} placeholder="No words" value={headline} onChange={(event) => setHeadline(event.target.value)} />
        </label>
        <label className="field">
          <span>Badge</span>
          <input className="khmer" lang="km" placeholder="None" value={badge} onChange={(event) => setBadge(event.target.value)} />
        </label>
        <div className="cover-step-row">
          <span className="note">First line in</span>
          {accentColours.map((entry) => (
            <Button key={entry.name} className="accent-btn" aria-pressed={accent === entry.name} onClick={() => setAccent(entry.name)}>
              <span className="accent-dot" style={{ background: entry.colour }} aria-hidden="true" />
              {entry.name}
            </Button>
          ))}
          <label className="check">
            <input type="checkbox" checked={enhance} onChange={(event) => setEnhance(event.target.checked)} /> Lift colour and sharpness
          </label>
        </div>
      </div>

      <div className="cover-step">
        <h4>3 · Make</h4>
        <div className="cover-boxes">
          {coverKinds.map((info) => {
            const cover = made[info.kind];
            const kindWord = info.label.toLowerCase();
            return (
              <div key={info.kind} className="cover-box" data-kind={info.kind}>
                <div className="cover-frame">
                  {cover ? <img src={cover.url} alt={`${info.label} of ${film.title}, taken at ${formatClock(cover.atMs)}`} /> : <span className="note">{info.emptyText}</span>}
                </div>
                <div className="cover-foot">
                  <span className="mono">{cover ? fileNameOf(cover.path) : `${info.label} · ${info.w}×${info.h}`}</span>
                  <span className="note">
                    {cover
                      ? `${info.w}×${info.h} · ${formatBytes(cover.size)} · ${cover.gemini ? "drawn by Gemini from" : "from"} ${formatClock(cover.atMs)}`
                      : "JPEG, saved beside the film"}
                  </span>
                  <div className="cover-actions">
                    {cover ? (
                      <Button disabled={!inApp} onClick={() => reveal(cover.path)}>
                        Show
                      </Button>
                    ) : null}
                    <Button disabled={making !== null} title="Uses the film's own picture. Free." onClick={() => void makeFromFilm(info.kind)}>
                      {making === info.kind ? "Making…" : cover ? "Make again" : `Make ${kindWord}`}
                    </Button>
                    <Button
                      disabled={making !== null}
                      title="Gemini finds the lead characters' faces in the film, writes a short Khmer hook, and draws a YouTube-style picture around those faces. Shows the cost first."
                      onClick={() => void designWithGemini(info.kind)}
                    >
                      Design with Gemini
                    </Button>
                  </div>
                  {cover?.small ? (
                    <p className="cover-warn" role="status">
                      The headline came out small and will be hard to read on a phone. Use fewer words, or break it into lines.
                    </p>
                  ) : null}
                  {cover?.badgeSmall ? (
                    <p className="cover-warn" role="status">
                      The badge came out small and will be hard to read on a phone. Use fewer words.
                    </p>
                  ) : null}
                </div>
              </div>
            );
          })}
        </div>
      </div>

      <CostSheet
        open={asking !== null}
        title={`Ask Gemini to design the ${askingInfo?.label.toLowerCase() ?? ""}?`}
        rows={[
          ["Sent", sentText],
          [
            "Back",
            `${geminiFrames ? "One" : "A short Khmer hook, and one"} ${askingInfo?.w ?? 0}×${askingInfo?.h ?? 0} picture in YouTube's thumbnail style, built around those faces. Your headline and badge are set on it here.`,
          ],
          ["Engine", "Gemini Nano Banana 2.1 · cloud"],
        ]}
        cost={`≈ $${(asking?.quote.usd ?? 0).toFixed(2)}`}
        costNote={
          rate
            ? rate.listed_on
              ? `One picture at the listed $${rate.usd.toFixed(2)} (${rate.listed_on}), frames and thinking included. Each new try costs the same.`
              : `One picture at your rate of $${rate.usd.toFixed(2)}. Each new try costs the same.`
            : undefined
        }
        notice="Frames of the film go to Google. The picture is drawn, so check the faces still look like the actors. It carries Google's invisible SynthID mark."
        dontAsk={dontAsk}
        onDontAskChange={setDontAsk}
        confirmLabel="Design it"
        onConfirm={confirm}
        onCancel={() => setAsking(null)}
      />
      {error?.at === "make" ? <ErrorNote text={error.text} /> : null}
    </section>
  );
}
