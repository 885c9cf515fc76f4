// The transcript review: who speaks when, the cue list with its keys, the speakers and the saved
// form of a cue. It holds one whole transcript, edits it by value and saves it by itself.

import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { appStore } from "../lib/app_store";
import { api } from "../lib/commands";
import {
  canRedo,
  canUndo,
  pushHistory,
  redoHistory,
  startHistory,
  undoHistory,
  useUndoKeys,
  type EditHistory,
} from "../shared/editing/edit_history";
import { errorText } from "../lib/errors";
import { formatCount, formatDuration, formatSrtTime } from "../lib/format";
import { sameItems } from "../lib/store";
import { testBuild } from "../lib/test_build";
import type { FilmView, Job, Transcript, TranscriptLine } from "../lib/types";
import { Button } from "../shared/button";
import { FilterChip } from "../shared/filter_chip";
import { Icon } from "../shared/icon";
import { SpeakerTag, speakerColour } from "../shared/speaker_tag";
import { createAutosave, type SaveState } from "../shared/editing/autosave";
import { TranscriptPlayer } from "./player";
import { rowPieces, rowRange, useRowWindow } from "../shared/editing/row_window";
import {
  confirmLine,
  cuesToCheck,
  filterCounts,
  flagTexts,
  mapTotalMs,
  mergeSpeakers,
  nextAfterConfirm,
  renameSpeaker,
  reviewFilters,
  rulesNote,
  sampleLine,
  setLineSpeaker,
  setLineText,
  settleFilter,
  shownLines,
  speakerLanes,
  speakerNumbers,
  splitLine,
  splitPosition,
  srtPreview,
  stepSelection,
  needsCheck,
  type ActiveFilter,
  type SpeakerLane,
} from "./review_model";

export interface RowActions {
  select: (n: number, play: boolean) => void;
  setSpeaker: (n: number, s: number) => void;
  setText: (n: number, text: string) => void;
  split: (n: number, position?: number) => void;
  confirm: (n: number) => void;
}

export interface Review {
  transcript: Transcript | null;
  saveState: SaveState;
  selected: number | null;
  filter: ActiveFilter;
  search: string;
  playing: number | null;
  player: TranscriptPlayer | null;
  numbers: number[];
  shown: TranscriptLine[];
  counts: ReturnType<typeof filterCounts>;
  actions: RowActions;
  setFilter: (f: ActiveFilter) => void;
  setSearch: (s: string) => void;
  rename: (key: string, name: string) => void;
  merge: (from: number, to: number) => void;
  togglePlay: (id: number, start: number, end: number) => void;
}

const emptyCounts = { speaker: 0, low_confidence: 0, very_short: 0 };

/** Opens the transcript at `path`, keeps its history and saves every change by itself. */
export function useTranscriptReview(path: string | null, film: FilmView | null, job: Job | null): Review {
  const [history, setHistory] = useState<EditHistory<Transcript> | null>(null);
  const [saveState, setSaveState] = useState<SaveState>("saved");
  const [selected, setSelected] = useState<number | null>(null);
  const [filter, setFilter] = useState<ActiveFilter>("all");
  const [search, setSearch] = useState("");
  const [playing, setPlaying] = useState<number | null>(null);
  const [player, setPlayer] = useState<TranscriptPlayer | null>(null);

  const saver = useMemo(
    () =>
      createAutosave<Transcript>({
        save: (p, t) => api.saveTranscript(p, t).then(() => undefined),
        onState: setSaveState,
        onError: (reason) => appStore.setError(`Could not save the transcript. ${errorText(reason)}`),
      }),
    [],
  );

  // A finished rerun reopens the transcript even when its path stays the same.
  const rerun = job !== null && job.state === "done" ? job.updated_at : null;
  const opening = useRef(0);
  useEffect(() => {
    const token = ++opening.current;
    setHistory(null);
    setSelected(null);
    if (path === null) return undefined;
    api.openTranscript(path).then(
      (t) => {
        if (token !== opening.current) return;
        saver.opened(path, t);
        setSaveState("saved");
        setHistory(startHistory(t));
      },
      (reason) => {
        if (token === opening.current) appStore.setError(`Could not open the transcript. ${errorText(reason)}`);
      },
    );
    // A change still waiting when the path changes or the screen closes is written at once.
    return () => void saver.flush();
  }, [path, rerun, saver]);

  const transcript = history?.present ?? null;
  useEffect(() => {
    if (transcript !== null) saver.changed(transcript);
  }, [transcript, saver]);

  // The player follows the transcript's sound.
  const audio = transcript?.audio ?? null;
  const hasTranscript = transcript !== null;
  useEffect(() => {
    if (!hasTranscript) return undefined;
    const made: TranscriptPlayer = new TranscriptPlayer(audio, () => setPlaying(made.playing));
    setPlayer(made);
    return () => {
      made.close();
      setPlaying(null);
      setPlayer(null);
    };
  }, [audio, hasTranscript]);

  const undo = useCallback(() => setHistory((h) => (h === null ? h : undoHistory(h))), []);
  const redo = useCallback(() => setHistory((h) => (h === null ? h : redoHistory(h))), []);
  useUndoKeys(history !== null, undo, redo);
  const undoable = canUndo(history);
  const redoable = canRedo(history);
  useEffect(() => {
    appStore.set({ history: hasTranscript ? { canUndo: undoable, canRedo: redoable, undo, redo } : null });
  }, [hasTranscript, undoable, redoable, undo, redo]);
  useEffect(() => () => appStore.set({ history: null }), []);

  // The same numbers keep their identity, so an edit that changes none draws only its own row.
  const lastNumbers = useRef<number[]>([]);
  const numbers = useMemo(() => {
    const next = transcript ? speakerNumbers(transcript) : [];
    if (!sameItems(next, lastNumbers.current)) lastNumbers.current = next;
    return lastNumbers.current;
  }, [transcript]);
  const lines = transcript?.lines;
  const counts = useMemo(() => (lines ? filterCounts(lines) : emptyCounts), [lines]);
  const shown = useMemo(() => (lines ? shownLines(lines, filter, search) : []), [lines, filter, search]);

  useEffect(() => {
    const settled = settleFilter(filter, counts, shown, selected);
    if (settled !== filter) setFilter(settled);
  }, [counts, filter, shown, selected]);

  const dir = film?.dir ?? null;
  const toCheck = transcript ? cuesToCheck(transcript) : null;
  useEffect(() => {
    if (dir === null || toCheck === null) return;
    appStore.set((s) => (s.toCheck[dir] === toCheck ? {} : { toCheck: { ...s.toCheck, [dir]: toCheck } }));
  }, [dir, toCheck]);

  // Row actions keep one identity; they read the current state through this reference.
  const now = useRef({ transcript, shown, player });
  now.current = { transcript, shown, player };
  const actions = useMemo<RowActions>(() => {
    const edit = (operation: (t: Transcript) => Transcript) =>
      setHistory((h) => (h === null ? h : pushHistory(h, operation(h.present))));
    return {
      select(n, play) {
        setSelected(n);
        const line = now.current.transcript?.lines.find((l) => l.n === n);
        if (play && line) now.current.player?.play(n, line.start_ms, line.end_ms);
      },
      setSpeaker: (n, s) => edit((t) => setLineSpeaker(t, n, s)),
      setText: (n, text) => edit((t) => setLineText(t, n, text)),
      split: (n, position) => edit((t) => splitLine(t, n, position)),
      confirm(n) {
        const before = now.current.shown;
        edit((t) => confirmLine(t, n));
        setSelected(nextAfterConfirm(before, n));
      },
    };
  }, []);

  const rename = useCallback((key: string, name: string) => setHistory((h) => (h === null ? h : pushHistory(h, renameSpeaker(h.present, key, name)))), []);
  const merge = useCallback((from: number, to: number) => setHistory((h) => (h === null ? h : pushHistory(h, mergeSpeakers(h.present, from, to)))), []);
  const togglePlay = useCallback(
    (id: number, start: number, end: number) => {
      if (!player) return;
      if (player.playing === id) player.stop();
      else player.play(id, start, end);
    },
    [player],
  );

  return { transcript, saveState, selected, filter, search, playing, player, numbers, shown, counts, actions, setFilter, setSearch, rename, merge, togglePlay };
}

function isField(target: EventTarget | null): boolean {
  const tag = (target as HTMLElement | null)?.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "BUTTON";
}

export function ReviewCenter({ review, film }: { review: Review; film: FilmView | null }) {
  const t = review.transcript!;
  const [editing, setEditing] = useState<number | null>(null);
  const state = useRef(review);
  state.current = review;

  useEffect(() => {
    if (editing !== null && editing !== review.selected) setEditing(null);
  }, [editing, review.selected]);

  // Only the rows in view are drawn, with the selected and the edited one.
  const keys = useMemo(() => review.shown.map((l) => l.n), [review.shown]);
  const win = useRowWindow(keys, ".cue");
  const { scrollRef, listRef, offsets, range, offsetsNow, listTop, view, readView } = win;

  // The selected row is brought into view; one far from the drawn rows is scrolled to first.
  const reveal = useRef<number | null>(null);
  useLayoutEffect(() => {
    const n = review.selected;
    if (n === null) return;
    const row = document.getElementById(`cue-${n}`);
    const scroll = scrollRef.current;
    const at = state.current.shown.findIndex((l) => l.n === n);
    if (scroll !== null && at >= 0) {
      const o = offsetsNow();
      const r = rowRange(o, view().top, view().bottom, 0);
      if (row === null || at < r.first || at >= r.last) {
        scroll.scrollTop = Math.max(0, listTop() + o[at] - scroll.clientHeight / 3);
        readView();
        reveal.current = n;
        return;
      }
    }
    row?.scrollIntoView({ block: "nearest" });
  }, [review.selected, scrollRef, offsetsNow, view, listTop, readView]);
  useLayoutEffect(() => {
    if (reveal.current === null) return;
    const row = document.getElementById(`cue-${reveal.current}`);
    reveal.current = null;
    row?.scrollIntoView({ block: "nearest" });
  });

  const onKey = useCallback((event: ReactKeyboardEvent) => {
    if (isField(event.target)) return;
    const r = state.current;
    if (r.transcript === null) return;
    const sel = r.selected;
    const line = r.shown.find((l) => l.n === sel) ?? null;
    const key = event.key;
    if (key === "ArrowDown" || key === "ArrowUp") {
      const next = stepSelection(r.shown, line ? sel : null, key === "ArrowDown" ? 1 : -1);
      if (next !== null) r.actions.select(next, false);
    } else if (key === " ") {
      if (line) r.togglePlay(line.n, line.start_ms, line.end_ms);
    } else if (/^[1-9]$/.test(key) && !event.ctrlKey && !event.metaKey) {
      if (sel !== null) r.actions.setSpeaker(sel, Number(key));
    } else if (key === "Enter") {
      if (sel !== null) r.actions.confirm(sel);
    } else if (key === "e" || key === "F2") {
      if (sel !== null) setEditing(sel);
    } else if (key === "Escape") {
      r.player?.stop();
    } else {
      return;
    }
    event.preventDefault();
  }, []);

  const keysHint = review.numbers.length === 0 ? "1" : review.numbers.filter((n) => n <= 9).join(" ");
  const note = rulesNote(t.rules);
  return (
    <div className="review">
      <SpeakerMap review={review} film={film} />
      <div className="filter-bar">
        <label className="search">
          <Icon name="search" size={13} />
          <span className="sr-only">Search cues</span>
          <input type="search" placeholder="Search cues" value={review.search} onChange={(event) => review.setSearch(event.target.value)} />
        </label>
        <FilterChip label="All" count={t.lines.length} on={review.filter === "all"} onClick={() => review.setFilter("all")} />
        {reviewFilters
          .filter((f) => review.counts[f.id] > 0 || review.filter === f.id)
          .map((f) => (
            <FilterChip key={f.id} label={f.label} count={review.counts[f.id]} on={review.filter === f.id} onClick={() => review.setFilter(f.id)} />
          ))}
        <span className="hint">Click a cue to play it · {keysHint} sets its speaker · Enter confirms</span>
      </div>
      {note || !review.player?.canPlay ? (
        <div className="rules-note">
          {note ? <p>{note}</p> : null}
          {review.player && !review.player.canPlay ? (
            <p>The extracted sound is gone (the .work folder was cleared), so cues cannot play. Run again to hear them.</p>
          ) : null}
        </div>
      ) : null}
      <div className="cue-scroll" ref={scrollRef}>
        <div className="cue-head" aria-hidden="true">
          <span>#</span>
          <span>Start → end</span>
          <span>Speaker</span>
          <span>Text</span>
        </div>
        <div
          ref={listRef}
          className="cue-list"
          role="listbox"
          aria-label="Cues"
          tabIndex={0}
          aria-activedescendant={review.selected !== null ? `cue-${review.selected}` : undefined}
          onKeyDown={onKey}
        >
          {review.shown.length === 0 ? <p className="empty-line">No cues match.</p> : null}
          {rowPieces(offsets, range, [keys.indexOf(review.selected ?? -1), keys.indexOf(editing ?? -1)]).flatMap((piece, k) =>
            "space" in piece
              ? [<div key={`space-${k}`} className="cue-space" aria-hidden="true" style={{ height: piece.space }} />]
              : review.shown.slice(piece.rows[0], piece.rows[1]).map((line) => (
                  <ReviewCue
                    key={line.n}
                    line={line}
                    selected={line.n === review.selected}
                    playing={line.n === review.playing}
                    editing={line.n === editing}
                    speakers={t.speakers}
                    numbers={review.numbers}
                    actions={review.actions}
                    setEditing={setEditing}
                  />
                )),
          )}
        </div>
      </div>
    </div>
  );
}

// How often each row has drawn, by cue number: kept in the test build only, where a test reads
// it to see which rows drew again.
export const renderCounts = new Map<number, number>();

const ReviewCue = memo(function ReviewCue({
  line,
  selected,
  playing,
  editing,
  speakers,
  numbers,
  actions,
  setEditing,
}: {
  line: TranscriptLine;
  selected: boolean;
  playing: boolean;
  editing: boolean;
  speakers: Transcript["speakers"];
  numbers: number[];
  actions: RowActions;
  setEditing: (n: number | null) => void;
}) {
  if (testBuild) renderCounts.set(line.n, (renderCounts.get(line.n) ?? 0) + 1);
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    if (editing) area.current?.focus();
  }, [editing]);
  // After "Split at the cursor" the open editor holds the first part, the caret at its end.
  useEffect(() => {
    const field = area.current;
    if (field !== null && field.value !== line.text && field.value.trim().startsWith(line.text)) {
      field.value = line.text;
      field.setSelectionRange(line.text.length, line.text.length);
    }
  }, [line.text]);
  const name = line.speaker === null ? "No speaker label" : speakers[`S${line.speaker}`]?.name ?? "";
  const flagged = needsCheck(line);

  const finish = (value: string) => {
    setEditing(null);
    const text = value.trim();
    if (text !== "" && text !== line.text) actions.setText(line.n, text);
  };

  return (
    <div
      id={`cue-${line.n}`}
      data-n={line.n}
      className="cue"
      role="option"
      aria-selected={selected}
      data-flagged={flagged ? "" : undefined}
      data-playing={playing ? "" : undefined}
      onPointerDown={(event) => {
        if (event.button !== 0 || editing) return;
        if ((event.target as HTMLElement).closest(".cue-tools")) return;
        actions.select(line.n, true);
      }}
    >
      <div className="cue-main">
        <span className="cue-n mono">
          {playing ? <span className="cue-playing">▶ </span> : null}
          {line.n}
        </span>
        <span className="cue-time mono">
          {formatSrtTime(line.start_ms)} → {formatSrtTime(line.end_ms)}
        </span>
        <span className="cue-speaker">
          <SpeakerTag n={line.speaker} /> <span className="cue-speaker-name">{name}</span>
        </span>
        {editing ? (
          <textarea
            ref={area}
            className="cue-edit"
            rows={2}
            aria-label={`Text of cue ${line.n}`}
            defaultValue={line.text}
            onKeyDown={(event) => {
              event.stopPropagation();
              if (event.key === "Enter" && !event.shiftKey) {
                event.preventDefault();
                finish(event.currentTarget.value);
              } else if (event.key === "Escape") {
                event.preventDefault();
                setEditing(null);
              }
            }}
            onBlur={(event) => {
              if (event.currentTarget.isConnected) finish(event.currentTarget.value);
            }}
          />
        ) : (
          <span className="cue-text" onDoubleClick={() => setEditing(line.n)}>
            {line.text}
            {flagged ? <span className="cue-flag-dot" role="img" aria-label="To check" /> : null}
          </span>
        )}
      </div>
      {selected ? (
        <div className="cue-tools">
          {line.flags.map((flag) => (
            <span key={flag} className="chip" data-tone={line.checked ? "ok" : "warn"}>
              {flagTexts[flag]}
              {flag === "low_confidence" && line.confidence !== null ? ` (lowest ${Math.round(line.confidence * 100)}%)` : ""}
            </span>
          ))}
          <span className="note">Speaker</span>
          {numbers.slice(0, 9).map((n) => (
            <button key={n} type="button" className="spk-choice" aria-pressed={line.speaker === n} title={`Key ${n}`} onClick={() => actions.setSpeaker(line.n, n)}>
              <SpeakerTag n={n} /> {speakers[`S${n}`]?.name ?? ""}
            </button>
          ))}
          {editing ? (
            <Button
              
              onPointerDown={(event) => event.preventDefault()}
              onClick={() => {
                actions.split(line.n, area.current?.selectionStart ?? undefined);
                area.current?.focus();
              }}
            >
              Split at the cursor
            </Button>
          ) : (
            <>
              <Button
                
                disabled={splitPosition(line.text) < 0}
                title={splitPosition(line.text) < 0 ? "One word cannot be split" : undefined}
                onClick={() => actions.split(line.n)}
              >
                Split cue
              </Button>
              <Button onClick={() => setEditing(line.n)}>
                Edit text
              </Button>
            </>
          )}
          {flagged ? (
            <Button variant="quiet" onClick={() => actions.confirm(line.n)}>
              Looks right ↵
            </Button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
});

// The bars change only with the transcript, never with the selection or the playhead; a lane
// draws again only when its own bars changed, so setting one cue's speaker redraws two lanes.
function sameBars(a: SpeakerLane["bars"], b: SpeakerLane["bars"]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i].start !== b[i].start || a[i].end !== b[i].end) return false;
  return true;
}

// A lane is drawn on a canvas of its own, in its speaker's colour: a film of thousands of cues
// paints a handful of pictures, not thousands of boxes, and a changed lane is drawn again
// without laying out anything. The shortest line stays a pixel wide.
const MapLane = memo(
  function MapLane({ lane, total }: { lane: SpeakerLane; total: number }) {
    const canvas = useRef<HTMLCanvasElement>(null);
    useLayoutEffect(() => {
      const c = canvas.current;
      if (c === null) return undefined;
      // The observer reports the canvas's size once it is laid out, and again whenever it changes.
      const resized = new ResizeObserver(([entry]) => {
        const ratio = window.devicePixelRatio || 1;
        const box = entry.contentBoxSize?.[0];
        const width = Math.round((box?.inlineSize ?? c.clientWidth) * ratio);
        const height = Math.round((box?.blockSize ?? c.clientHeight) * ratio);
        if (c.width !== width) c.width = width;
        if (c.height !== height) c.height = height;
        const g = c.getContext("2d");
        if (g === null) return;
        g.clearRect(0, 0, width, height);
        g.fillStyle = getComputedStyle(c).color;
        const scale = width / total;
        for (const bar of lane.bars) g.fillRect(bar.start * scale, 0, Math.max(ratio, (bar.end - bar.start) * scale), height);
      });
      resized.observe(c);
      return () => resized.disconnect();
    }, [lane, total]);
    return (
      <div className="map-lane">
        <SpeakerTag n={lane.n === 0 ? null : lane.n} />
        <canvas ref={canvas} className="map-track" data-spk={lane.n === 0 ? undefined : speakerColour(lane.n)} aria-hidden="true" />
      </div>
    );
  },
  (a, b) => a.total === b.total && a.lane.n === b.lane.n && sameBars(a.lane.bars, b.lane.bars),
);

function MapLanes({ lanes, total }: { lanes: SpeakerLane[]; total: number }) {
  return (
    <>
      {lanes.map((lane) => (
        <MapLane key={lane.n} lane={lane} total={total} />
      ))}
    </>
  );
}

function SpeakerMap({ review, film }: { review: Review; film: FilmView | null }) {
  const t = review.transcript!;
  const total = mapTotalMs(t, film?.facts?.duration_s);
  const lanes = useMemo(() => speakerLanes(t, review.numbers), [t, review.numbers]);
  const head = useRef<HTMLDivElement>(null);
  const selectedLine = t.lines.find((l) => l.n === review.selected) ?? null;

  const place = useCallback((ms: number) => head.current?.style.setProperty("--at", `${Math.min(100, (100 * ms) / total)}%`), [total]);
  useEffect(() => {
    if (selectedLine) place(selectedLine.start_ms);
  });
  useEffect(() => review.player?.subscribe(place), [review.player, place]);

  return (
    <div className="speaker-map">
      <div className="map-head">
        <span>Who speaks when · whole film</span>
        <span>00:00:00 — {formatDuration(total / 1000)}</span>
      </div>
      <div className="map-lanes">
        <MapLanes lanes={lanes} total={total} />
        <div className="map-head-layer">
          <div ref={head} className="map-playhead" />
        </div>
      </div>
    </div>
  );
}

export function ReviewSide({ review }: { review: Review }) {
  const t = review.transcript!;
  const numbers = review.numbers;
  const lineCounts = useMemo(() => {
    const counts = new Map<number, number>();
    for (const line of t.lines) if (line.speaker !== null) counts.set(line.speaker, (counts.get(line.speaker) ?? 0) + 1);
    return counts;
  }, [t.lines]);
  const [merging, setMerging] = useState(false);
  const [from, setFrom] = useState(0);
  const [to, setTo] = useState(0);
  const selectedLine = t.lines.find((l) => l.n === review.selected) ?? null;
  const canPlay = review.player?.canPlay === true;

  return (
    <>
      <section className="side-section">
        <div className="side-head">
          <h2>Speakers</h2>
          {numbers.length >= 2 ? (
            <Button
              
              aria-expanded={merging}
              onClick={() => {
                setFrom(numbers[1]);
                setTo(numbers[0]);
                setMerging((m) => !m);
              }}
            >
              Merge two
            </Button>
          ) : null}
        </div>
        {numbers.length === 0 ? (
          <p className="note">
            This file has no speaker labels, so every line counts as one voice. Transcribe the film here to label each speaker.
          </p>
        ) : null}
        {merging ? (
          <form
            className="merge"
            onSubmit={(event) => {
              event.preventDefault();
              if (from !== to) review.merge(from, to);
              setMerging(false);
            }}
          >
            <label className="field">
              Move every line of
              <select className="select" value={from} onChange={(event) => setFrom(Number(event.target.value))}>
                {numbers.map((n) => (
                  <option key={n} value={n}>{`S${n} · ${t.speakers[`S${n}`]?.name ?? ""}`}</option>
                ))}
              </select>
            </label>
            <label className="field">
              to
              <select className="select" value={to} onChange={(event) => setTo(Number(event.target.value))}>
                {numbers.map((n) => (
                  <option key={n} value={n}>{`S${n} · ${t.speakers[`S${n}`]?.name ?? ""}`}</option>
                ))}
              </select>
            </label>
            <Button type="submit" disabled={from === to}>{`Merge S${from} into S${to}`}</Button>
          </form>
        ) : null}
        <ul className="speaker-list">
          {numbers.map((n) => {
            const sample = sampleLine(t, n);
            const playingSample = review.playing === -n;
            return (
              <li key={n}>
                <SpeakerTag n={n} size="lg" />
                <NameField n={n} name={t.speakers[`S${n}`]?.name ?? ""} onRename={review.rename} />
                <span className="note speaker-count" title="Lines">
                  {formatCount(lineCounts.get(n) ?? 0)}
                </span>
                <button
                  type="button"
                  className="round-btn"
                  aria-label={playingSample ? `Stop S${n}` : `Play a sample of S${n}`}
                  disabled={!canPlay || sample === null}
                  onClick={() => sample && review.togglePlay(-n, sample.start_ms, sample.end_ms)}
                >
                  <Icon name={playingSample ? "pause" : "play"} size={13} />
                </button>
              </li>
            );
          })}
        </ul>
      </section>
      <section className="side-section">
        <h2>Output file</h2>
        <p className="note">Each cue starts with its speaker tag. Tools 3 and 4 keep the tags, numbers and timecodes exactly.</p>
        <pre className="srt-preview" aria-label="The selected cue as it is saved">
          {srtPreview(t, review.selected)}
        </pre>
        {selectedLine && selectedLine.flags.length > 0 ? (
          <ul className="flag-list">
            {selectedLine.flags.map((flag) => (
              <li key={flag}>{flagTexts[flag]}</li>
            ))}
          </ul>
        ) : null}
      </section>
    </>
  );
}

function NameField({ n, name, onRename }: { n: number; name: string; onRename: (key: string, name: string) => void }) {
  const [typed, setTyped] = useState(name);
  // After an undo or redo the field shows the name again.
  useEffect(() => setTyped(name), [name]);
  return (
    <input
      className="input input-sm"
      aria-label={`Name for S${n}`}
      value={typed}
      onChange={(event) => setTyped(event.target.value)}
      onKeyDown={(event) => {
        if (event.key === "Enter") event.currentTarget.blur();
      }}
      onBlur={() => {
        const value = typed.trim();
        if (value !== name) onRename(`S${n}`, value);
      }}
    />
  );
}
