// The review's right panel: the speakers with their names and cue counts, and the saved form of
// the selected cue.

import { useEffect, useMemo, useState } from "react";
import { formatCount } from "../lib/format";
import { Button } from "../shared/button";
import { Icon } from "../shared/icon";
import { SpeakerTag } from "../shared/speaker_tag";
import { flagTexts, sampleLine, srtPreview } from "./review_model";
import type { Review } from "./review";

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
