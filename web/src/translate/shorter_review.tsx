// The review of a shorter-lines run: each proposal beside the present line, ticked when it is
// quicker to say, and taken into the document as one change.

import { useMemo, useState } from "react";
import type { TranslatedLine } from "../lib/types";
import { Button } from "../shared/button";
import { SpeakerTag } from "../shared/speaker_tag";
import { sayEstimate, timeToSay, type Pace } from "./editor_model";

export function ShorterReview({
  pace,
  lines,
  proposals,
  onUse,
  onDiscard,
}: {
  pace: Pace;
  lines: TranslatedLine[];
  proposals: Record<string, string>;
  onUse: (texts: ReadonlyMap<number, string>) => void;
  onDiscard: () => void;
}) {
  const rows = useMemo(
    () =>
      lines
        .filter((line) => proposals[String(line.n)] !== undefined)
        .map((line) => {
          const proposal = proposals[String(line.n)];
          return { line, proposal, now: timeToSay(pace, line, line.text), then: timeToSay(pace, line, proposal) };
        }),
    [lines, proposals, pace],
  );
  const [ticked, setTicked] = useState<ReadonlySet<number>>(() => new Set(rows.filter((r) => r.then.say < r.now.say).map((r) => r.line.n)));
  const stillLong = rows.filter((r) => r.then.tooLong).length;
  const count = rows.filter((r) => ticked.has(r.line.n)).length;
  return (
    <div className="review">
      <div className="review-head">
        <h2>Shorter lines to review</h2>
        <p className="note">
          {rows.length} proposals. Tick the ones to use; nothing in the file changes until you press Use. {stillLong > 0 ? `${stillLong} are still too long.` : ""}
        </p>
        <Button variant="quiet" onClick={onDiscard}>
          Discard all
        </Button>
        <Button
          variant="primary"
          disabled={count === 0}
          onClick={() => onUse(new Map(rows.filter((r) => ticked.has(r.line.n)).map((r) => [r.line.n, r.proposal])))}
        >
          Use {count} ticked
        </Button>
      </div>
      <div className="review-list">
        {rows.map(({ line, proposal, now, then }) => (
          <label key={line.n} className="review-row" data-on={ticked.has(line.n) ? "" : undefined}>
            <input
              type="checkbox"
              aria-label={`Use the shorter line for cue ${line.n}`}
              checked={ticked.has(line.n)}
              onChange={(event) => {
                const next = new Set(ticked);
                if (event.target.checked) next.add(line.n);
                else next.delete(line.n);
                setTicked(next);
              }}
            />
            <span className="mono tr-n">{line.n}</span>
            <SpeakerTag n={line.speaker} />
            <div className="review-pair">
              <span className="khmer review-old">{line.text}</span>
              <span className="review-fit" data-long="">
                Now {sayEstimate(now)}
              </span>
              <span className="khmer">{proposal}</span>
              <span className="review-fit" data-long={then.tooLong ? "" : undefined}>
                Shorter {sayEstimate(then)}
              </span>
            </div>
          </label>
        ))}
      </div>
    </div>
  );
}
