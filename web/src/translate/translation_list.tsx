// The cue list of the translation: every cue with its source, its Khmer and the time it takes to
// say, picked by pointer and keys, edited in place, and in the live view following the batch.

import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import type { TranslatedLine } from "../lib/types";
import { SpeakerTag } from "../shared/speaker_tag";
import { useRowWindow } from "../shared/editing/row_window";
import { WindowRows } from "../shared/editing/window_rows";
import {
  clockText,
  fitFill,
  fitMarkPercent,
  keepFocused,
  moveFocus,
  pickRow,
  sayOfSlot,
  selectAll,
  timeToSay,
  toggleOne,
  type Pace,
  type RowSelection,
} from "./editor_model";

export function SayFitBar({ pace, line, text }: { pace: Pace; line: TranslatedLine; text: string }) {
  const t = timeToSay(pace, line, text);
  return (
    <div className="fit" data-long={t.tooLong ? "" : undefined}>
      <div className="fit-bar" aria-hidden="true">
        <span className="fit-fill" style={{ width: `${fitFill(t)}%` }} />
        <span className="fit-mark" style={{ left: `${fitMarkPercent}%` }} />
      </div>
      <span className="mono fit-label">
        {sayOfSlot(t)}
        {t.tooLong ? <span className="sr-only"> (too long)</span> : null}
      </span>
    </div>
  );
}

interface RowActions {
  pick: (n: number, range: boolean, toggle: boolean) => void;
  toggle: (n: number) => void;
  setText: (n: number, text: string) => void;
  edit: (n: number | null) => void;
}

const TranslationRow = memo(function TranslationRow({
  pace,
  line,
  picked,
  focused,
  pending,
  locked,
  editing,
  actions,
}: {
  pace: Pace;
  line: TranslatedLine;
  picked: boolean;
  focused: boolean;
  pending: string | null;
  locked: boolean;
  editing: boolean;
  actions: RowActions;
}) {
  return (
    <div
      id={`tr-${line.n}`}
      data-n={line.n}
      className="tr-row"
      role="option"
      aria-selected={picked}
      data-focus={focused ? "" : undefined}
      data-failed={line.failed !== null ? "" : undefined}
      data-pending={pending !== null ? "" : undefined}
      data-edit={editing ? "" : undefined}
      onMouseDown={(event) => {
        if (event.button !== 0 || editing) return;
        if ((event.target as HTMLElement).closest(".tr-check")) return;
        if (event.shiftKey) event.preventDefault();
        actions.pick(line.n, event.shiftKey, event.ctrlKey || event.metaKey);
      }}
    >
      <span
        className="tr-check"
        aria-hidden="true"
        onMouseDown={(event) => {
          if (event.button !== 0) return;
          event.preventDefault();
          actions.toggle(line.n);
        }}
      />
      <span className="mono tr-n">{line.n}</span>
      <span className="mono tr-time">{clockText(line.start_ms)}</span>
      <SpeakerTag n={line.speaker} />
      <div className="tr-src">
        {line.source !== null ? line.source : <span className="muted">Not in the source</span>}
        {line.stale ? (
          <span className="chip tr-chip" data-tone="warn">
            Changed since translated
          </span>
        ) : null}
      </div>
      <div
        className="khmer tr-km"
        title={locked ? "Editing waits for the running translation" : "Double-click to edit"}
        onDoubleClick={() => {
          if (!locked) actions.edit(line.n);
        }}
      >
        {editing ? (
          <InPlaceEditor line={line} actions={actions} />
        ) : (
          <>
            {line.text !== "" ? line.text : pending !== null ? <span className="tr-pending">{pending}</span> : null}
            {line.failed !== null ? <span className="tr-failed">Failed: {line.failed}</span> : null}
            {line.edited ? <span className="sr-only"> (edited by you)</span> : null}
          </>
        )}
      </div>
      {line.text !== "" ? <SayFitBar pace={pace} line={line} text={line.text} /> : <span />}
    </div>
  );
});

function InPlaceEditor({ line, actions }: { line: TranslatedLine; actions: RowActions }) {
  const area = useRef<HTMLTextAreaElement>(null);
  // Set when the edit has ended, so the blur that follows does not commit again.
  const ended = useRef(false);
  useLayoutEffect(() => {
    const el = area.current;
    if (el === null) return undefined;
    ended.current = false;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
    // An edit ended from outside (the list became locked) drops the change: the blur that
    // removing the area may cause must not commit it.
    return () => {
      ended.current = true;
    };
  }, []);
  const commit = (value: string) => {
    if (ended.current) return;
    ended.current = true;
    if (value.trim() !== line.text) actions.setText(line.n, value);
    actions.edit(null);
  };
  return (
    <textarea
      ref={area}
      className="tr-edit khmer"
      rows={2}
      aria-label={`Khmer of cue ${line.n}`}
      defaultValue={line.text}
      onMouseDown={(event) => event.stopPropagation()}
      onKeyDown={(event) => {
        event.stopPropagation();
        if (event.key === "Enter" && !event.shiftKey) {
          event.preventDefault();
          commit(event.currentTarget.value);
        } else if (event.key === "Escape") {
          event.preventDefault();
          ended.current = true;
          actions.edit(null);
        }
      }}
      onBlur={(event) => commit(event.currentTarget.value)}
    />
  );
}

export interface LiveList {
  working: ReadonlySet<number>;
  running: boolean;
  follow: boolean;
  stopFollow: () => void;
}

/** A one-line row with the space below it, for rows never measured. */
const rowHeight = 49;

const followKeys = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " "]);

function isField(target: EventTarget | null): boolean {
  const tag = (target as HTMLElement | null)?.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "BUTTON";
}

export function TranslationList({
  pace,
  lines,
  selection,
  onSelection,
  locked,
  setText,
  live,
}: {
  pace: Pace;
  lines: TranslatedLine[];
  selection: RowSelection;
  onSelection: (selection: RowSelection) => void;
  locked: boolean;
  setText: (n: number, text: string) => void;
  live?: LiveList;
}) {
  const [editing, setEditing] = useState<number | null>(null);
  const order = useMemo(() => lines.map((line) => line.n), [lines]);
  // Only the rows in view are drawn, with the focused and the edited one; the others are stood
  // in for by space of their last measured height, so the scroll bar stays true.
  const win = useRowWindow(order, ".tr-row", rowHeight);
  const { scrollRef, listRef, listTop, offsetsNow } = win;
  const now = useRef({ order, selection, onSelection, locked });
  now.current = { order, selection, onSelection, locked };

  // Locking ends an edit in place without committing it.
  useEffect(() => {
    if (locked) setEditing(null);
  }, [locked]);

  const actions = useMemo<RowActions>(
    () => ({
      pick: (n, range, toggle) => now.current.onSelection(pickRow(now.current.selection, now.current.order, n, range, toggle)),
      toggle: (n) => now.current.onSelection(toggleOne(now.current.selection, n)),
      setText,
      edit: (n) => {
        setEditing(n !== null && now.current.locked ? null : n);
        // Back on the list once the edit ends, so the keys go on working.
        if (n === null) requestAnimationFrame(() => scrollRef.current?.querySelector<HTMLElement>(".tr-list")?.focus({ preventScroll: true }));
      },
    }),
    [setText],
  );

  /** Where the list must be scrolled for row `at` to sit in the middle of the area. */
  const centreOf = useCallback(
    (at: number) => {
      const scroll = scrollRef.current!;
      const o = offsetsNow();
      return listTop() + o[at] - (scroll.clientHeight - (o[at + 1] - o[at])) / 2;
    },
    [scrollRef, listTop, offsetsNow],
  );

  // The focused row is kept in view by the least movement; one not drawn is scrolled to first.
  const focus = selection.focus;
  const reveal = useRef<number | null>(null);
  useLayoutEffect(() => {
    if (focus === null) return;
    const el = document.getElementById(`tr-${focus}`);
    const at = now.current.order.indexOf(focus);
    const scroll = scrollRef.current;
    const list = listRef.current;
    if (scroll !== null && list !== null && at >= 0) {
      const o = offsetsNow();
      const top = listTop() + o[at];
      if (top < scroll.scrollTop - scroll.clientHeight || top > scroll.scrollTop + 2 * scroll.clientHeight) {
        scroll.scrollTop = Math.max(0, top - scroll.clientHeight / 3);
        reveal.current = focus;
        return;
      }
    }
    el?.scrollIntoView({ block: "nearest" });
  }, [focus]);
  useLayoutEffect(() => {
    if (reveal.current === null) return;
    const el = document.getElementById(`tr-${reveal.current}`);
    if (el === null) return;
    reveal.current = null;
    el.scrollIntoView({ block: "nearest" });
  });

  // Following: the first working cue is kept in the middle of the list.
  const followed = live && live.follow ? (lines.find((line) => live.working.has(line.n))?.n ?? null) : null;
  useEffect(() => {
    const scroll = scrollRef.current;
    const at = followed === null ? -1 : now.current.order.indexOf(followed);
    if (at < 0 || scroll === null || listRef.current === null) return undefined;
    const target = centreOf(at);
    const far = Math.abs(target - scroll.scrollTop) > 3 * scroll.clientHeight;
    const reduced = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
    if (far || reduced) {
      scroll.scrollTo({ top: target, behavior: "instant" });
      return undefined;
    }
    // Once the smooth scroll ends the row is centred again, its neighbours now measured.
    const settle = () => {
      if (listRef.current !== null) scroll.scrollTo({ top: centreOf(at), behavior: "instant" });
    };
    scroll.addEventListener("scrollend", settle, { once: true });
    scroll.scrollTo({ top: target, behavior: "smooth" });
    return () => scroll.removeEventListener("scrollend", settle);
  }, [followed, centreOf]);

  const stopFollow = live?.stopFollow;
  const onManual = useCallback(() => stopFollow?.(), [stopFollow]);

  const onKey = useCallback((event: ReactKeyboardEvent) => {
    if (isField(event.target)) return;
    if (followKeys.has(event.key)) onManual();
    const { order: o, selection: sel, onSelection: change, locked: isLocked } = now.current;
    const key = event.key;
    if (key === "ArrowDown" || key === "ArrowUp") change(moveFocus(sel, o, key === "ArrowDown" ? 1 : -1, event.shiftKey));
    else if (key === " ") {
      if (sel.focus === null) return;
      change(toggleOne(sel, sel.focus));
    } else if ((key === "a" || key === "A") && (event.ctrlKey || event.metaKey)) change(selectAll(sel, o));
    else if (key === "Escape") {
      if (sel.picked.size <= 1) return;
      change(keepFocused(sel));
    } else if (key === "Enter" || key === "F2") {
      if (isLocked || sel.focus === null || !o.includes(sel.focus)) return;
      setEditing(sel.focus);
    } else return;
    event.preventDefault();
  }, [onManual]);

  const pendingText = live ? (live.running ? "Translating…" : "Not translated yet") : null;
  return (
    <div
      className="tr-scroll"
      ref={scrollRef}
      data-live={live ? "" : undefined}
      onWheel={onManual}
      onTouchMove={onManual}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onManual();
      }}
    >
      <div className="tr-head" aria-hidden="true">
        <span />
        <span>#</span>
        <span>Start</span>
        <span>Who</span>
        <span>Source</span>
        <span>Khmer</span>
        <span>Time to say it</span>
      </div>
      <div
        ref={listRef}
        className="tr-list"
        role="listbox"
        aria-label="Cues"
        aria-multiselectable="true"
        tabIndex={0}
        aria-activedescendant={focus !== null && order.includes(focus) ? `tr-${focus}` : undefined}
        onKeyDown={onKey}
      >
        {lines.length === 0 ? <p className="empty-line">No cues match.</p> : null}
        <WindowRows
          win={win}
          items={lines}
          pinned={[order.indexOf(focus ?? -1), order.indexOf(editing ?? -1)]}
          spaceClass="tr-space"
          row={(line) => (
            <TranslationRow
              key={line.n}
              pace={pace}
              line={line}
              picked={selection.picked.has(line.n)}
              focused={focus === line.n}
              pending={pendingText !== null && line.text === "" && live!.working.has(line.n) ? pendingText : null}
              locked={locked}
              editing={editing === line.n && !locked}
              actions={actions}
            />
          )}
        />
      </div>
    </div>
  );
}
