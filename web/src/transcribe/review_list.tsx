// The review's cue list: the rows with their keys, the open editor and the saved form of a cue,
// drawn over the review's state.

import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { formatSrtTime } from "../lib/format";
import { testBuild } from "../lib/test_build";
import type { FilmView, Transcript, TranscriptLine } from "../lib/types";
import { Button } from "../shared/button";
import { FilterChip } from "../shared/filter_chip";
import { Icon } from "../shared/icon";
import { SpeakerTag } from "../shared/speaker_tag";
import { rowRange, useRowWindow } from "../shared/editing/row_window";
import { WindowRows } from "../shared/editing/window_rows";
import { flagTexts, reviewFilters, rulesNote, splitPosition, stepSelection, needsCheck } from "./review_model";
import type { Review, RowActions } from "./review";
import { SpeakerMap } from "./speaker_map";

function isField(target: EventTarget | null): boolean {
  const tag = (target as HTMLElement | null)?.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "BUTTON";
}

export function ReviewCenter({ review, film }: { review: Review; film: FilmView | null }) {
  const t = review.transcript!;
  const [editing, setEditing] = useState<number | null>(null);

  useEffect(() => {
    if (editing !== null && editing !== review.selected) setEditing(null);
  }, [editing, review.selected]);

  // Only the rows in view are drawn, with the selected and the edited one.
  const keys = useMemo(() => review.shown.map((l) => l.n), [review.shown]);
  const win = useRowWindow(keys, ".cue");
  const { scrollRef, listRef, offsetsNow, listTop, view, readView } = win;

  // The selected row is brought into view; one far from the drawn rows is scrolled to first.
  const reveal = useRef<number | null>(null);
  useLayoutEffect(() => {
    const n = review.selected;
    if (n === null) return;
    const row = document.getElementById(`cue-${n}`);
    const scroll = scrollRef.current;
    // The list as drawn now: a change of the list alone does not move the view.
    const at = review.shown.findIndex((l) => l.n === n);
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

  const onKey = (event: ReactKeyboardEvent) => {
    if (isField(event.target)) return;
    if (review.transcript === null) return;
    const sel = review.selected;
    const line = review.shown.find((l) => l.n === sel) ?? null;
    const key = event.key;
    if (key === "ArrowDown" || key === "ArrowUp") {
      const next = stepSelection(review.shown, line ? sel : null, key === "ArrowDown" ? 1 : -1);
      if (next !== null) review.actions.select(next, false);
    } else if (key === " ") {
      if (line) review.togglePlay(line.n, line.start_ms, line.end_ms);
    } else if (/^[1-9]$/.test(key) && !event.ctrlKey && !event.metaKey) {
      if (sel !== null) review.actions.setSpeaker(sel, Number(key));
    } else if (key === "Enter") {
      if (sel !== null) review.actions.confirm(sel);
    } else if (key === "e" || key === "F2") {
      if (sel !== null) setEditing(sel);
    } else if (key === "Escape") {
      review.player?.stop();
    } else {
      return;
    }
    event.preventDefault();
  };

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
          <WindowRows
            win={win}
            items={review.shown}
            pinned={[keys.indexOf(review.selected ?? -1), keys.indexOf(editing ?? -1)]}
            spaceClass="cue-space"
            row={(line) => (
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
            )}
          />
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
