// The frame of every tool screen: the strip with its two ports, the out-of-date banner, the
// three columns, and the view shown when the tool has no file to work on.

import { isValidElement, type CSSProperties, type ReactNode } from "react";
import { appStore } from "../lib/app_store";
import { formatDuration, shortenName } from "../lib/format";
import type { FilmView } from "../lib/types";
import { Button } from "./button";
import { Icon } from "./icon";

export function ToolLayout({
  strip,
  banner,
  left,
  center,
  right,
  lang,
}: {
  strip: ReactNode;
  banner?: ReactNode;
  left?: ReactNode;
  center?: ReactNode;
  right?: ReactNode;
  lang?: string;
}) {
  return (
    <main className="tool" lang={lang}>
      {strip}
      {banner}
      <div className="tool-body">
        <aside className="panel panel-left" aria-label="Settings">
          {left}
        </aside>
        <section className="work">{center}</section>
        <aside className="panel panel-right" aria-label="Details">
          {right}
        </aside>
      </div>
    </main>
  );
}

function StripArrow() {
  return (
    <svg className="strip-arrow" width="22" height="12" viewBox="0 0 28 12" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M2 6h23M20 2l5 4-5 4" />
    </svg>
  );
}

export function ToolStrip({
  input,
  title,
  output,
  status,
  secondary,
  primary,
}: {
  input: ReactNode;
  title: string;
  output: ReactNode;
  status?: ReactNode;
  secondary?: ReactNode;
  primary?: ReactNode;
}) {
  return (
    <div className="strip">
      {input}
      <StripArrow />
      <h1 className="strip-title" style={twoLines(title)}>
        {title}
      </h1>
      <StripArrow />
      {output}
      <div className="strip-status" style={twoLines(textOf(status))}>
        {status}
      </div>
      {secondary}
      {primary}
    </div>
  );
}

/**
 * The narrowest a text of the strip may get and still read on two lines, in characters, for its
 * rule to set its smallest width by: half its letters, or its longest word when that is longer.
 */
function twoLines(text: string): CSSProperties {
  const longest = Math.max(0, ...text.split(/\s+/).map((word) => Array.from(word).length));
  return { "--two-lines": Math.max(Math.ceil(Array.from(text).length / 2), longest) } as CSSProperties;
}

/** The text that a small piece of markup reads, for its tooltip. */
function textOf(node: ReactNode): string {
  if (typeof node === "string" || typeof node === "number") return String(node);
  if (Array.isArray(node)) return node.map(textOf).join("");
  if (isValidElement<{ children?: ReactNode }>(node)) return textOf(node.props.children);
  return "";
}

/**
 * A port's file name or film title, cut with an ellipsis when the strip is short of room; one
 * longer than 12 letters keeps its first 12 (its rule holds them), a shorter one shows whole.
 */
function PortName({ className, text, title }: { className: string; text: string; title: string }) {
  const long = Array.from(new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text)).length > 12;
  return (
    <span className={`port-name ${className}`} title={title} data-long={long ? "" : undefined}>
      {text}
    </span>
  );
}

export function Port({
  side,
  file,
  film,
  facts,
  action,
}: {
  side: "in" | "out";
  file?: string | null;
  film?: string | null;
  facts?: ReactNode;
  action?: ReactNode;
}) {
  let shown: ReactNode;
  if (file && film) {
    shown = <PortName className="port-film" text={film} title={file} />;
  } else if (file) {
    shown = <PortName className="mono" text={shortenName(file, 30)} title={file} />;
  } else {
    const empty = side === "in" ? "No file yet" : "Not made yet";
    shown = <PortName className="muted" text={empty} title={empty} />;
  }
  // The texts are what give way when the strip is short of room: each is cut with an ellipsis
  // and keeps its whole text as its tooltip.
  return (
    <div className="port">
      <span className="port-label mono">{side.toUpperCase()}</span>
      <span className="port-texts">
        {shown}
        {facts ? (
          <span className="port-facts" title={textOf(facts)}>
            {facts}
          </span>
        ) : null}
      </span>
      {action}
    </div>
  );
}

export function StaleBanner({
  message,
  redoLabel,
  onRedo,
  onKeep,
}: {
  message: ReactNode;
  redoLabel: string;
  onRedo: () => void;
  onKeep: () => void;
}) {
  return (
    <div className="stale-banner" role="status">
      <span className="stale-dot" aria-hidden="true" />
      <span className="stale-text">{message}</span>
      <Button onClick={onRedo}>{redoLabel}</Button>
      <Button variant="quiet" onClick={onKeep}>
        Keep as it is
      </Button>
    </div>
  );
}

export interface NoFileChoice {
  key: string;
  name: string;
  note?: ReactNode;
  onUse: () => void;
}

/** A film's title and length, "{title} · {length}", the length empty when the film has no facts. */
export const titleAndLength = (film: FilmView) => `${film.title} · ${film.facts ? formatDuration(film.facts.duration_s) : ""}`;

/**
 * Gives the files of the other films (not the one in `dir`) that a tool could start from, as
 * `NoFile` lists them: the first file of each film whose name `fits`, at most five, each with the
 * film's `note` (its title unless told) and used by choosing its film.
 */
export function otherFilmsFiles(
  films: readonly FilmView[],
  dir: string | null,
  fits: (name: string, film: FilmView) => boolean,
  note: (film: FilmView) => ReactNode = (film) => film.title,
): NoFileChoice[] {
  const choices: NoFileChoice[] = [];
  for (const film of films) {
    const file = film.dir === dir ? undefined : film.files.find((candidate) => fits(candidate.name, film));
    if (file) choices.push({ key: film.dir, name: file.name, note: note(film), onUse: () => appStore.selectFilm(film.dir) });
  }
  return choices.slice(0, 5);
}

export function NoFile({
  title,
  body,
  dragging,
  onChoose,
  files = [],
}: {
  title: string;
  body: ReactNode;
  dragging: boolean;
  onChoose: () => void;
  files?: NoFileChoice[];
}) {
  return (
    <div className="no-file">
      <div className="drop-big" data-over={dragging ? "" : undefined}>
        <Icon name="upload" size={34} stroke={1.6} />
        <h2 className="drop-title">{title}</h2>
        <p className="muted">{body}</p>
        <Button variant="primary" size="lg" onClick={onChoose}>
          Choose a file
        </Button>
      </div>
      {files.length > 0 ? (
        <>
          <h3 className="no-file-head">Or use a file you already have</h3>
          <ul className="fitting">
            {files.map((file) => (
              <li key={file.key}>
                <div className="fitting-text">
                  <span className="mono ellipsis" title={file.name}>
                    {file.name}
                  </span>
                  {file.note ? <span className="note">{file.note}</span> : null}
                </div>
                <Button onClick={file.onUse}>Use</Button>
              </li>
            ))}
          </ul>
        </>
      ) : null}
    </div>
  );
}
