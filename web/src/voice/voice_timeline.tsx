// The voice screen's working area: the transport with its clock and zoom, the timeline with one
// lane per speaker, the legend, the cue list, and the selected cue with its fit, text and fixes.

import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { formatDuration, formatSrtTime } from "../lib/format";
import type { ClipRow, VoiceView } from "../lib/types";
import { Button } from "../shared/button";
import { useCueDraft } from "../shared/editing/cue_draft";
import { Icon } from "../shared/icon";
import { SpeakerTag, speakerColour } from "../shared/speaker_tag";
import type { ClipPlayer } from "./clip_player";
import {
  clipBox,
  clipStateText,
  cueLengthText,
  cueStatusText,
  fitMeter,
  fixOptions,
  followScroll,
  formatClock,
  formatSpeed,
  inWindow,
  isVoiced,
  labelWidth,
  ppsAt,
  tagNumber,
  tickLabel,
  tickStep,
  ticksIn,
  timelineWidth,
  visibleWindow,
  wavePath,
  zoomedOffset,
  type FixOption,
  type TimeWindow,
} from "./voice_model";

// ---- Transport --------------------------------------------------------------------------------

/** The player's position as "hh:mm:ss.t", written by the player's listener without a redraw. */
export function PlayheadClock({ player }: { player: ClipPlayer }) {
  const ref = useRef<HTMLSpanElement>(null);
  useEffect(
    () =>
      player.subscribe((ms) => {
        if (ref.current) ref.current.textContent = formatClock(ms);
      }),
    [player],
  );
  return <span ref={ref} className="mono transport-clock" aria-label="Playhead time" />;
}

export function Transport({
  player,
  trackPlaying,
  trackExists,
  totalMs,
  zoom,
  onToggle,
  onZoom,
}: {
  player: ClipPlayer;
  trackPlaying: boolean;
  trackExists: boolean;
  totalMs: number;
  zoom: number;
  onToggle: () => void;
  onZoom: (zoom: number) => void;
}) {
  return (
    <div className="transport">
      <button
        type="button"
        className="round-btn play-btn"
        aria-label={trackPlaying ? "Pause" : "Play the track"}
        title={trackExists ? "Space plays and pauses" : "Nothing to play yet"}
        onClick={onToggle}
      >
        <Icon name={trackPlaying ? "pause" : "play"} size={14} stroke={2.6} />
      </button>
      <PlayheadClock player={player} />
      <span className="mono muted-12">/ {formatDuration(totalMs / 1000)}</span>
      <span className="muted-12">Audio only. No video is needed for this tool.</span>
      <label className="transport-zoom">
        Zoom
        <input type="range" min={1} max={10} step={0.5} value={zoom} aria-label="Timeline zoom" onChange={(e) => onZoom(Number(e.target.value))} />
      </label>
    </div>
  );
}

// ---- Timeline ---------------------------------------------------------------------------------

/**
 * Whether two rows of the same cue look the same: a refreshed view brings new row objects, and
 * only the rows that changed are drawn again.
 */
export function sameRow(a: ClipRow, b: ClipRow): boolean {
  return (
    a === b ||
    (a.n === b.n &&
      a.start_ms === b.start_ms &&
      a.end_ms === b.end_ms &&
      a.speaker === b.speaker &&
      a.text === b.text &&
      a.state === b.state &&
      a.voice_ms === b.voice_ms &&
      a.speed === b.speed &&
      a.over_ms === b.over_ms &&
      a.clip === b.clip &&
      a.reason === b.reason &&
      a.peaks.length === b.peaks.length &&
      a.peaks.every((p, i) => p === b.peaks[i]))
  );
}

function sameProps<P extends { cue: ClipRow }>(a: P, b: P): boolean {
  for (const key of Object.keys(a) as (keyof P)[]) {
    if (key === "cue") {
      if (!sameRow(a.cue, b.cue)) return false;
    } else if (a[key] !== b[key]) return false;
  }
  return true;
}

const TimelineClip = memo(function TimelineClip({
  cue,
  text,
  pps,
  selected,
  onSelect,
}: {
  cue: ClipRow;
  text: string;
  pps: number;
  selected: boolean;
  onSelect: (n: number) => void;
}) {
  const box = clipBox(cue, pps);
  const state = clipStateText[cue.state];
  return (
    <button
      type="button"
      tabIndex={-1}
      className="clip"
      data-state={cue.state}
      data-current={selected ? "" : undefined}
      data-spk={cue.speaker === null ? undefined : speakerColour(cue.speaker)}
      style={{ left: box.left, width: box.width }}
      title={`Cue ${cue.n} · ${state}\n${text}`}
      aria-label={`Cue ${cue.n}, ${state}`}
      onPointerDown={() => onSelect(cue.n)}
    >
      {box.showWave ? (
        <svg className="clip-wave" viewBox={`0 0 ${cue.peaks.length} 12`} preserveAspectRatio="none" aria-hidden="true">
          <path d={wavePath(cue.peaks)} />
        </svg>
      ) : null}
      {box.showText ? <span className="clip-km khmer">{text}</span> : null}
      {box.over > 0 ? (
        <span
          className="clip-over"
          style={{ width: box.over }}
          title={cue.state === "into_gap" ? "Runs into the silence after its cue" : "Voice runs past its cue"}
        />
      ) : null}
    </button>
  );
}, sameProps);

function rowName(view: VoiceView, tag: string): string {
  if (tag === "all") return "All lines";
  return view.speakers[tag]?.name || `Speaker ${tag.slice(1)}`;
}

export function VoiceTimeline({
  view,
  texts,
  selected,
  zoom,
  player,
  onSelect,
  onSeek,
}: {
  view: VoiceView;
  texts: Record<string, string>;
  selected: number | null;
  zoom: number;
  player: ClipPlayer;
  onSelect: (n: number) => void;
  onSeek: (ms: number) => void;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const playhead = useRef<HTMLDivElement>(null);
  const ruler = useRef<HTMLDivElement>(null);
  const pps = ppsAt(zoom);
  const width = timelineWidth(view.total_ms, pps);
  const [win, setWin] = useState<TimeWindow>({ start: 0, end: 60_000 });

  const measure = () => {
    const el = scroller.current;
    if (!el) return;
    const next = visibleWindow(el.scrollLeft, el.clientWidth, ppsAt(zoomRef.current));
    setWin((w) => (w.start === next.start && w.end === next.end ? w : next));
  };
  const zoomRef = useRef(zoom);

  // A zoom change keeps the playhead in its screen column.
  const lastPps = useRef(pps);
  useLayoutEffect(() => {
    zoomRef.current = zoom;
    const el = scroller.current;
    if (el && lastPps.current !== pps) el.scrollLeft = Math.max(0, zoomedOffset(player.position, lastPps.current, pps, el.scrollLeft));
    lastPps.current = pps;
    measure();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pps, view.total_ms]);

  // Scrolling recomputes the window at most once a frame.
  const frame = useRef<number | null>(null);
  const onScroll = () => {
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      measure();
    });
  };
  useEffect(() => () => void (frame.current !== null && cancelAnimationFrame(frame.current)), []);

  // The playhead follows the player directly, and keeps itself in view while anything plays.
  const ppsRef = useRef(pps);
  ppsRef.current = pps;
  useEffect(
    () =>
      player.subscribe((ms) => {
        const x = (ms / 1000) * ppsRef.current;
        if (playhead.current) playhead.current.style.transform = `translateX(${x}px)`;
        if (ruler.current) ruler.current.setAttribute("aria-valuenow", String(Math.floor(ms / 1000)));
        const el = scroller.current;
        if (el && player.playing !== null) {
          const to = followScroll(x, el.scrollLeft, el.clientWidth, false);
          if (to !== null) el.scrollLeft = Math.max(0, to);
        }
      }),
    [player],
  );
  useEffect(() => {
    const ms = player.position;
    if (playhead.current) playhead.current.style.transform = `translateX(${(ms / 1000) * pps}px)`;
  }, [pps, player]);

  // A new selection scrolls its cue into view.
  useEffect(() => {
    if (selected === null) return;
    const cue = view.cues.find((c) => c.n === selected);
    const el = scroller.current;
    if (!cue || !el) return;
    const to = followScroll((cue.start_ms / 1000) * ppsRef.current, el.scrollLeft, el.clientWidth, true);
    if (to !== null) el.scrollLeft = Math.max(0, to);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selected]);

  const lanes = useMemo(() => {
    const byTag = new Map<string, ClipRow[]>(view.tags.map((tag) => [tag, []]));
    for (const cue of view.cues) byTag.get(cue.speaker === null ? "all" : `S${cue.speaker}`)?.push(cue);
    return byTag;
  }, [view]);

  const step = tickStep(pps);
  const ticks = ticksIn(win, step, view.total_ms);
  const totalS = Math.floor(view.total_ms / 1000);

  const seekAt = (clientX: number) => {
    const el = ruler.current;
    if (!el) return;
    const ms = Math.trunc(((clientX - el.getBoundingClientRect().left) / pps) * 1000);
    onSeek(Math.min(view.total_ms, Math.max(0, ms)));
  };
  const onRulerKey = (event: ReactKeyboardEvent) => {
    if (event.key !== "ArrowRight" && event.key !== "ArrowLeft") return;
    event.preventDefault();
    const by = event.key === "ArrowRight" ? 5000 : -5000;
    onSeek(Math.min(view.total_ms, Math.max(0, player.position + by)));
  };

  return (
    <div className="tl" ref={scroller} onScroll={onScroll} style={{ maxHeight: 22 + 4 * 50 + 12 }}>
      <div className="tl-grid" style={{ gridTemplateColumns: `${labelWidth}px ${width}px`, gridTemplateRows: `22px repeat(${view.tags.length}, 50px)` }}>
        <div className="tl-corner" style={{ gridColumn: 1, gridRow: 1 }} />
        <div
          ref={ruler}
          className="tl-ruler mono"
          style={{ gridColumn: 2, gridRow: 1 }}
          role="slider"
          tabIndex={0}
          aria-label="Playhead"
          aria-valuemin={0}
          aria-valuemax={totalS}
          aria-valuenow={Math.floor(player.position / 1000)}
          onPointerDown={(e) => seekAt(e.clientX)}
          onKeyDown={onRulerKey}
        >
          {ticks.map((s) => (
            <span key={s} className="tl-tick" style={{ left: s * pps }}>
              {tickLabel(s)}
            </span>
          ))}
        </div>
        {view.tags.map((tag, i) => {
          const n = tagNumber(tag);
          const colour = n === null ? undefined : speakerColour(n);
          return (
            <div key={tag} className="tl-row">
              <div className="tl-label" data-spk={colour} style={{ gridColumn: 1, gridRow: i + 2 }}>
                <span className="tl-tag">{tag === "all" ? "All" : tag}</span>
                <span className="tl-name ellipsis">{rowName(view, tag)}</span>
              </div>
              <div className="tl-lane" data-spk={colour} style={{ gridColumn: 2, gridRow: i + 2 }}>
                {(lanes.get(tag) ?? [])
                  .filter((cue) => inWindow(cue, win))
                  .map((cue) => (
                    <TimelineClip key={cue.n} cue={cue} text={texts[String(cue.n)] ?? cue.text} pps={pps} selected={cue.n === selected} onSelect={onSelect} />
                  ))}
              </div>
            </div>
          );
        })}
        <div className="tl-heads" style={{ gridColumn: 2, gridRow: `1 / ${view.tags.length + 2}` }}>
          <div ref={playhead} className="tl-playhead" />
        </div>
      </div>
    </div>
  );
}

export function Legend() {
  return (
    <div className="legend" aria-hidden="true">
      <span className="legend-item" data-kind="selected">
        Selected
      </span>
      <span className="legend-item" data-kind="over">
        Runs past its cue
      </span>
      <span className="legend-item" data-kind="failed">
        Failed
      </span>
      <span className="legend-item" data-kind="waiting">
        Waiting for its voice
      </span>
      <span className="legend-hint">Click a clip to open it on the right</span>
    </div>
  );
}

// ---- Cue list ---------------------------------------------------------------------------------

export const CueRow = memo(function CueRow({
  cue,
  text,
  selected,
  changed,
  playing,
  canPlayOriginal,
  canPlayAnyway,
  position,
  count,
  onRow,
  onPlay,
}: {
  cue: ClipRow;
  /** Where the row stands in the list shown, from 1, and how many rows that list has. */
  position: number;
  count: number;
  text: string;
  selected: boolean;
  changed: boolean;
  playing: boolean;
  canPlayOriginal: boolean;
  /** Outside the window every cue plays, silently. */
  canPlayAnyway: boolean;
  onRow: (n: number) => void;
  onPlay: (cue: ClipRow) => void;
}) {
  const hasClip = cue.clip !== null;
  return (
    <div
      id={`vcue-${cue.n}`}
      role="option"
      aria-selected={selected}
      aria-posinset={position}
      aria-setsize={count}
      className="vcue"
      data-n={cue.n}
      data-state={cue.state}
      onClick={() => onRow(cue.n)}
    >
      <button
        type="button"
        className="round-btn"
        aria-label={hasClip ? `Play the Khmer voice of cue ${cue.n}` : `Play the original sound of cue ${cue.n}`}
        title={hasClip ? "Plays the Khmer voice" : "Not voiced yet: plays the original line in the video on the left"}
        disabled={!hasClip && !canPlayOriginal && !canPlayAnyway}
        onClick={(event) => {
          event.stopPropagation();
          onPlay(cue);
        }}
      >
        <Icon name={playing ? "pause" : "play"} size={10} />
      </button>
      <span className="mono vcue-n">{cue.n}</span>
      {cue.speaker === null ? <span className="spk-tag spk-none">All</span> : <SpeakerTag n={cue.speaker} />}
      <span className="khmer vcue-km">{text}</span>
      <span className="mono vcue-len">{cueLengthText(cue)}</span>
      <span className="vcue-state">{cueStatusText(cue, changed)}</span>
    </div>
  );
}, sameProps);

// ---- Selected cue -----------------------------------------------------------------------------

export function FitMeter({ cue }: { cue: ClipRow }) {
  const m = fitMeter(cue);
  const pct = (v: number) => `${(v / m.scale) * 100}%`;
  return (
    <div className="fit-meter" data-over={m.long ? "" : undefined}>
      <div className="fit-head">
        <span>Fit in the cue</span>
        <span className="fit-verdict">{m.verdict}</span>
      </div>
      <div className="fit-bar" aria-hidden="true" data-spk={cue.speaker === null ? undefined : cue.speaker >= 1 && cue.speaker <= 12 ? cue.speaker : undefined}>
        <span className="fit-voice" style={{ width: pct(Math.min(m.fitted, m.slot)) }} />
        {m.fitted > m.slot ? <span className="fit-over" style={{ left: pct(m.slot), width: pct(m.fitted - m.slot) }} /> : null}
        <span className="fit-end" style={{ left: pct(m.slot) }} />
      </div>
      <div className="fit-foot mono">{m.foot}</div>
    </div>
  );
}

export function CueTextField({
  n,
  text,
  fileName,
  disabled,
  onCommit,
}: {
  n: number;
  text: string;
  fileName: string;
  disabled: boolean;
  onCommit: (n: number, text: string) => void;
}) {
  // Keyed by its cue, so a change still held when another cue is picked (a clip, a row, a key)
  // is written to the cue it was typed for.
  const field = useCueDraft(text, (typed) => {
    const trimmed = typed.trim();
    if (trimmed !== "" && trimmed !== text) onCommit(n, trimmed);
    else field.reset();
  });
  const noteId = `vtext-note-${n}`;
  return (
    <label className="field vtext-field">
      Text to speak · edits are saved back to {fileName}
      <textarea
        className="khmer vtext"
        rows={2}
        value={field.draft}
        disabled={disabled}
        aria-describedby={noteId}
        onChange={(e) => field.type(e.target.value)}
        onBlur={field.commit}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.shiftKey) {
            e.preventDefault();
            field.commit();
          } else if (e.key === "Escape") {
            e.preventDefault();
            field.reset();
          }
        }}
      />
      <span id={noteId} className="note">
        Enter saves. The line is voiced again on the next run.
      </span>
    </label>
  );
}

/** A slider that changes its value only when let go, and only when it moved. */
export function ValueSlider({
  label,
  value,
  min,
  max,
  step,
  show,
  disabled,
  onCommit,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  show: (v: number) => string;
  disabled?: boolean;
  onCommit: (v: number) => void;
}) {
  const [drag, setDrag] = useState<number | null>(null);
  const shown = drag ?? value;
  const letGo = () => {
    if (drag !== null && drag !== value) onCommit(drag);
    setDrag(null);
  };
  return (
    <label className="slider">
      <span>{label}</span>
      <input
        type="range"
        min={min}
        max={max}
        step={step}
        value={shown}
        disabled={disabled}
        onChange={(e) => setDrag(Number(e.target.value))}
        onPointerUp={letGo}
        onKeyUp={letGo}
        onBlur={letGo}
      />
      <span className="mono">{show(shown)}</span>
    </label>
  );
}

export function SelectedCue({
  cue,
  text,
  fileName,
  changed,
  locked,
  playing,
  canPlayClip,
  hasSource,
  onOriginal,
  onToggle,
  onText,
  onSpeed,
  onFix,
}: {
  cue: ClipRow;
  text: string;
  fileName: string;
  changed: boolean;
  locked: boolean;
  playing: boolean;
  canPlayClip: boolean;
  hasSource: boolean;
  onOriginal: () => void;
  onToggle: () => void;
  onText: (n: number, text: string) => void;
  onSpeed: (v: number) => void;
  onFix: (option: FixOption) => void;
}) {
  const fixes = cue.state === "too_long" ? fixOptions(cue) : [];
  return (
    <section className="side-section vsel">
      <div className="vsel-head">
        {cue.speaker === null ? <span className="spk-tag spk-none">All</span> : <SpeakerTag n={cue.speaker} />}
        <h2>Cue {cue.n}</h2>
        <span className="mono vsel-time">
          {formatSrtTime(cue.start_ms)} → {formatSrtTime(cue.end_ms).slice(6)}
        </span>
      </div>
      <FitMeter cue={cue} />
      <div className="vsel-play">
        <Button disabled={!hasSource} title="Plays this line's original sound in the video on the left" onClick={onOriginal}>
          Hear the original
        </Button>
        <Button disabled={!canPlayClip} onClick={onToggle}>
          {playing ? (
            <>
              <Icon name="pause" size={12} stroke={2.4} /> Stop
            </>
          ) : (
            <>
              <Icon name="play" size={12} stroke={2.4} /> Play this cue
            </>
          )}
        </Button>
      </div>
      <CueTextField key={cue.n} n={cue.n} text={text} fileName={fileName} disabled={locked} onCommit={onText} />
      <ValueSlider label="Speed limit" value={cue.max_speed} min={1} max={1.3} step={0.01} show={formatSpeed} disabled={locked} onCommit={onSpeed} />
      {fixes.length > 0 ? (
        <div className="vfixes">
          <p className="note">Fix it, best option first</p>
          {fixes.map((option, i) => (
            <button
              key={option.id}
              type="button"
              className="fix"
              data-best={i === 0 ? "" : undefined}
              disabled={option.disabled || locked}
              onClick={() => onFix(option)}
            >
              {option.id === "regenerate" ? option.label : `${i + 1} · ${option.label}`}
              {i === 0 ? <span className="fix-badge">Recommended</span> : null}
            </button>
          ))}
          <p className="note">Speeding up and running into the gap take effect when the track is updated, without voicing anything again.</p>
        </div>
      ) : null}
      {cue.state === "failed" ? (
        <div className="vfail">
          Failed: {cue.reason ?? "no reason given"}
          <p className="note">The next run tries this line again.</p>
        </div>
      ) : null}
      {cue.state === "waiting" ? (
        <p className="note">{changed ? "The text changed, so this line is voiced again on the next run." : "Waiting for its voice."}</p>
      ) : null}
    </section>
  );
}

export const isPlayableHere = (cue: ClipRow, inApp: boolean) => !inApp || (cue.clip !== null && isVoiced(cue));
