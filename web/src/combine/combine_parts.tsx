// The pieces of the combine screen: an input's slot, a mix channel with its meter, the level
// lanes with the playhead, the preview's clock and subtitle line, and the card of a render under
// way. The parts that show the playhead follow the preview themselves, so the screen around them
// is not drawn again while the film plays.

import { Fragment, memo, useCallback, useEffect, useMemo, useRef, type KeyboardEvent, type PointerEvent, type ReactNode, type RefObject } from "react";
import { elsewhereNoteOf, jobFraction, runsElsewhere } from "../lib/job_store";
import type { Job } from "../lib/types";
import { Mark } from "../shared/mark";
import { StartOver } from "../shared/start_over";
import { partMark, partStates } from "../lib/film_status";
import type { ChannelId, Levels, Mix } from "./combine_types";
import { formatClock, formatGain, renderParts } from "./combine_model";
import { laneBarCount, levelAt, levelBars, meterSegmentCount, meterSegments } from "./mix_model";
import { nextSecond, usePreviewValue, type MixPreview, type NextChange } from "./mix_preview";
import { BarFill } from "../shared/bar_fill";

export function InputSlot({
  title,
  required,
  file,
  note,
  action,
}: {
  title: string;
  required: boolean;
  file: string | null;
  note?: ReactNode;
  action?: ReactNode;
}) {
  return (
    <div className="slot">
      <div className="slot-head">
        <b>{title}</b>
        <span className="slot-tag">{required ? "Required" : "Optional"}</span>
      </div>
      <div className="slot-row">
        {file ? (
          <span className="mono ellipsis" title={file}>
            {file}
          </span>
        ) : (
          <span className="muted">None</span>
        )}
        {action}
      </div>
      {note ? <p className="note">{note}</p> : null}
    </div>
  );
}

export function ChannelStrip({
  id,
  label,
  mix,
  disabled,
  preview,
  levels,
  shiftMs = 0,
  onChange,
}: {
  id: ChannelId;
  label: string;
  mix: Mix;
  disabled: boolean;
  preview: MixPreview;
  // The channel's sound levels, and how much later than the picture its sound plays.
  levels: Levels | null;
  shiftMs?: number;
  onChange: (change: { db?: number; mute?: boolean }, key: string | null) => void;
}) {
  const { db, mute } = mix[id];
  // One drag, or one key press, is one undo step: the key is renewed at each.
  const gesture = useRef(`${id}-0`);
  const renew = () => (gesture.current = `${id}-${performance.now()}`);
  const inputId = `channel-${id}`;
  return (
    <div className="channel" data-muted={mute ? "" : undefined} data-off={disabled ? "" : undefined}>
      <div className="channel-row">
        <label htmlFor={inputId}>{label}</label>
        <span className="mono channel-gain">{formatGain(db, mute)}</span>
        <button type="button" className="mute-btn" aria-pressed={mute} aria-label={`Mute ${label}`} disabled={disabled} onClick={() => onChange({ mute: !mute }, null)}>
          M
        </button>
      </div>
      <input
        id={inputId}
        type="range"
        min={-24}
        max={6}
        step={0.5}
        value={db}
        disabled={disabled}
        aria-valuetext={formatGain(db)}
        onPointerDown={renew}
        onKeyDown={renew}
        onChange={(event) => onChange({ db: Number(event.target.value) }, gesture.current)}
      />
      <ChannelMeter preview={preview} levels={levels} shiftMs={shiftMs} db={db} off={mute || disabled} />
    </div>
  );
}

// How far ahead a meter looks for its next change, in level steps; past that it looks again.
const meterLookahead = 50;

// The meter follows the playhead, and is drawn again only when its number of lit segments changes.
function ChannelMeter({ preview, levels, shiftMs, db, off }: { preview: MixPreview; levels: Levels | null; shiftMs: number; db: number; off: boolean }) {
  const litAt = useCallback((t: number) => meterSegments(levelAt(levels, t - shiftMs), db, off), [levels, shiftMs, db, off]);
  const next = useCallback<NextChange>(
    (t) => {
      if (!levels || levels.db.length === 0 || off) return Infinity;
      const step = levels.step_ms;
      const now = litAt(t);
      const first = Math.floor((t - shiftMs) / step) + 1;
      for (let k = first; k < first + meterLookahead; k += 1) if (litAt(k * step + shiftMs) !== now) return k * step + shiftMs;
      return (first + meterLookahead) * step + shiftMs;
    },
    [levels, shiftMs, off, litAt],
  );
  const lit = usePreviewValue(preview, (shown) => litAt(shown.timeMs), next);
  return (
    <div className="meter" aria-hidden="true">
      {Array.from({ length: meterSegmentCount }, (_, i) => (
        <span key={i} data-lit={i < lit ? (i >= 20 ? "over" : i >= 16 ? "hot" : "on") : undefined} />
      ))}
    </div>
  );
}

// The clock's six digits (two each of hours, minutes and seconds): how long each one shows before
// the next, and how many digits it goes through.
const clockPlaces: { everyMs: number; count: number }[] = [
  { everyMs: 36_000_000, count: 10 },
  { everyMs: 3_600_000, count: 10 },
  { everyMs: 600_000, count: 6 },
  { everyMs: 60_000, count: 10 },
  { everyMs: 10_000, count: 6 },
  { everyMs: 1000, count: 10 },
];
// A digit's height in the clock's font, as the clock's line height gives it.
const digitEm = 1.4;
// How far a digit's column may be from the preview's clock before it is set again, in milliseconds.
const clockSlackMs = 40;

/** Where a digit's column stands through its cycle: each digit held for its stretch, then the next. */
function digitKeyframes(count: number, cycleMs: number): Keyframe[] {
  const oneMs = 1 / cycleMs;
  const frames: Keyframe[] = [];
  for (let k = 0; k < count; k += 1) {
    const transform = `translateY(${-k * digitEm}em)`;
    frames.push({ offset: k / count, transform }, { offset: (k + 1) / count - oneMs, transform });
  }
  return frames;
}

/**
 * The preview's clock: the playhead and the film's length. Each digit is a column of the ten
 * digits that an animation moves, which the compositor runs while the film plays, so that a new
 * second draws nothing on the page; the columns are set again only when they stray from the
 * preview's clock (a play, a pause, a seek, a picture that stalls). The text read out is the
 * label, which changes with the second. Where the web view has no Web Animations the columns
 * could not move, and the clock shows the label's text instead.
 */
export function PreviewClock({ preview, durationMs }: { preview: MixPreview; durationMs: number }) {
  const at = usePreviewValue(preview, (shown) => formatClock(shown.timeMs), nextSecond);
  const digits = useRef<HTMLSpanElement>(null);
  const animated = typeof Element !== "undefined" && typeof Element.prototype.animate === "function";
  useEffect(() => {
    if (!animated) return undefined;
    const columns = [...(digits.current?.querySelectorAll<HTMLElement>(".cb-digit-column") ?? [])];
    const animations = columns.map((column, i) => {
      const { everyMs, count } = clockPlaces[i];
      const animation = column.animate(digitKeyframes(count, everyMs * count), { duration: everyMs * count, iterations: Infinity, easing: "linear" });
      animation.pause();
      return animation;
    });
    let playing = preview.snapshot().playing;
    const place = (t: number) => {
      playing = preview.snapshot().playing;
      for (const animation of animations) {
        const running = animation.playState === "running";
        if (playing && running && Math.abs(Number(animation.currentTime ?? 0) - t) <= clockSlackMs) continue;
        animation.currentTime = t;
        if (playing) animation.play();
        else if (running) animation.pause();
      }
    };
    place(preview.now());
    const stopTicks = preview.subscribe(place);
    const stopChanges = preview.onChange(() => {
      if (preview.snapshot().playing !== playing) place(preview.now());
    });
    return () => {
      stopTicks();
      stopChanges();
      for (const animation of animations) animation.cancel();
    };
  }, [preview, animated]);
  return (
    <span className="mono cb-clock" role="timer" aria-label={`${at} / ${formatClock(durationMs)}`}>
      {animated ? <ClockFace digits={digits} durationMs={durationMs} /> : <span aria-hidden="true">{`${at} / ${formatClock(durationMs)}`}</span>}
    </span>
  );
}

// What the clock shows: drawn once, as the label alone follows the second.
const ClockFace = memo(function ClockFace({ digits, durationMs }: { digits: RefObject<HTMLSpanElement | null>; durationMs: number }) {
  return (
    <span aria-hidden="true">
      <span ref={digits} className="cb-digits">
        {clockPlaces.map((place, i) => (
          <Fragment key={place.everyMs}>
            <span className="cb-digit">
              <span className="cb-digit-column" />
            </span>
            {i % 2 === 1 && i < clockPlaces.length - 1 ? ":" : null}
          </Fragment>
        ))}
      </span>{" "}
      / {formatClock(durationMs)}
    </span>
  );
});

export interface SubtitleLine {
  start_ms: number;
  end_ms: number;
  text: string;
}

/** The Khmer line under the playhead, drawn over the picture; nothing between lines. */
export function PreviewSubtitle({ preview, lines }: { preview: MixPreview; lines: SubtitleLine[] }) {
  // A line comes at its start and goes at its end.
  const next = useCallback<NextChange>(
    (t) => lines.reduce((soonest, line) => Math.min(soonest, line.start_ms > t ? line.start_ms : line.end_ms > t ? line.end_ms : Infinity), Infinity),
    [lines],
  );
  const text = usePreviewValue(preview, (shown) => lines.find((line) => line.start_ms <= shown.timeMs && shown.timeMs < line.end_ms)?.text ?? null, next);
  return text ? <p className="frame-subs khmer">{text}</p> : null;
}

export interface Lane {
  key: ChannelId;
  label: string;
  levels: Levels | null;
  off: boolean;
}

// The bars depend only on the lane's levels, so the lanes are not drawn again as the preview plays
// or the mix changes.
const LaneBars = memo(function LaneBars({ id, levels, off }: { id: ChannelId; levels: Levels | null; off: boolean }) {
  const bars = useMemo(() => levelBars(levels, laneBarCount), [levels]);
  return (
    <div className="lane" data-lane={id} data-off={off ? "" : undefined}>
      {levels && levels.db.length === 0 ? <span className="note lane-empty">No sound</span> : null}
      {bars.map((height, i) => (
        <span key={i} style={{ height: `${Math.max(6, height * 100)}%` }} />
      ))}
    </div>
  );
});

// How far the gliding playhead may be from the preview's clock before it is set again, in
// milliseconds: about a pixel of the lanes of a short film.
const glideSlackMs = 150;

export function LevelLanes({ lanes, durationMs, preview }: { lanes: Lane[]; durationMs: number; preview: MixPreview }) {
  const area = useRef<HTMLDivElement>(null);
  const line = useRef<HTMLDivElement>(null);
  const captured = useRef(false);
  // The line spans the area and moves by a transform of its own width. While the film plays it
  // glides to the end by itself, an animation the compositor runs without the page, and is only
  // set again when it strays from the preview's clock (a seek, a picture that stalls). The
  // slider's value, the playhead in whole seconds, is set on the element at each of the
  // preview's wakes and seeks, so the lanes are not drawn again for it.
  useEffect(() => {
    const element = line.current;
    const slider = area.current;
    if (!element || !slider) return undefined;
    const span = Math.max(1, durationMs);
    const at = (t: number) => `translateX(${(Math.max(0, Math.min(t, span)) / span) * 100}%)`;
    let glide: { animation: Animation; fromMs: number } | null = null;
    const place = (t: number) => {
      const second = String(Math.round(t / 1000));
      if (slider.getAttribute("aria-valuenow") !== second) slider.setAttribute("aria-valuenow", second);
      const playing = preview.snapshot().playing;
      if (glide && playing && Math.abs(glide.fromMs + Number(glide.animation.currentTime ?? 0) - t) <= glideSlackMs) return;
      glide?.animation.cancel();
      glide = null;
      element.style.transform = at(t);
      if (playing && t < span && typeof element.animate === "function")
        glide = { animation: element.animate([{ transform: at(t) }, { transform: at(span) }], { duration: span - t, easing: "linear" }), fromMs: t };
    };
    place(preview.now());
    const stopTicks = preview.subscribe(place);
    const stopChanges = preview.onChange(() => {
      if (preview.snapshot().playing !== (glide !== null)) place(preview.now());
    });
    return () => {
      stopTicks();
      stopChanges();
      glide?.animation.cancel();
    };
  }, [preview, durationMs]);

  const seekTo = (event: PointerEvent<HTMLDivElement>) => {
    const box = area.current?.getBoundingClientRect();
    if (!box || box.width === 0) return;
    const at = Math.max(0, Math.min(1, (event.clientX - box.left) / box.width));
    preview.seek(at * durationMs);
  };
  const onKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const step = event.shiftKey ? 10_000 : 1000;
    if (event.key === "ArrowRight") preview.seek(preview.now() + step);
    else if (event.key === "ArrowLeft") preview.seek(preview.now() - step);
    else return;
    event.preventDefault();
  };
  return (
    <div className="lanes">
      <div className="lane-labels">
        {lanes.map((lane) => (
          <span key={lane.key} data-off={lane.off ? "" : undefined}>
            {lane.label}
          </span>
        ))}
      </div>
      <div
        ref={area}
        className="lane-area"
        role="slider"
        tabIndex={0}
        aria-label="Playhead"
        aria-valuemin={0}
        aria-valuemax={Math.round(durationMs / 1000)}
        aria-valuenow={Math.round(preview.now() / 1000)}
        onPointerDown={(event) => {
          captured.current = true;
          event.currentTarget.setPointerCapture?.(event.pointerId);
          seekTo(event);
        }}
        onPointerMove={(event) => {
          if (captured.current) seekTo(event);
        }}
        onPointerUp={() => (captured.current = false)}
        onPointerCancel={() => (captured.current = false)}
        onKeyDown={onKey}
      >
        {lanes.map((lane) => (
          <LaneBars key={lane.key} id={lane.key} levels={lane.levels} off={lane.off} />
        ))}
        <div ref={line} className="playhead" aria-hidden="true" />
      </div>
    </div>
  );
}

export function RenderCard({ job, sample, showLog }: { job: Job; sample: boolean; showLog: boolean }) {
  const failed = job.state === "failed";
  const fraction = jobFraction(job);
  const states = partStates(job, renderParts.length);
  const heading = failed ? "The render stopped" : job.state === "paused" ? "Paused" : sample ? "Rendering the 2-minute sample" : "Exporting";
  return (
    <div className="center-cards">
      <div className="card cb-card" data-state={job.state}>
        <h2>{heading}</h2>
        <ol className="parts">
          {renderParts.map((name, i) => {
            const mark = partMark(states[i]);
            return (
              <li key={name} data-state={states[i]}>
                <span className={mark === "waiting" ? "cb-waiting" : undefined}>
                  <Mark mark={mark} />
                </span>
                <span>{name}</span>
                <span className="note ellipsis">{i === job.parts_done && job.state === "running" ? job.note : ""}</span>
              </li>
            );
          })}
        </ol>
        <div className="bar bar-lg" role="progressbar" aria-label="Render" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(fraction * 100)}>
          <BarFill fraction={fraction} />
        </div>
        {failed ? (
          <div className="cb-fail">
            <p>{job.error}</p>
            <p className="note">Try again starts at the part that failed. A finished loudness measurement is kept.</p>
            <StartOver job={job} />
          </div>
        ) : runsElsewhere(job) ? (
          <p className="note">{elsewhereNoteOf(job)}</p>
        ) : (
          <p className="note">
            Pausing stops the render. Resume starts the render again from the beginning; the loudness measurement is kept. You can leave this screen while it runs.
          </p>
        )}
        {!failed || showLog ? (
          <ul className="cb-log mono" aria-label="What happened">
            {job.log.slice(-6).map((line, i) => (
              <li key={i}>
                <span className="muted">{new Date(line.at * 1000).toLocaleTimeString()}</span> {line.text}
              </li>
            ))}
          </ul>
        ) : null}
      </div>
    </div>
  );
}
