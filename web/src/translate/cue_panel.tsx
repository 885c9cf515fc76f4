// The right panel of the translation editor: the picked cues, one cue with its time to say and its
// alternatives, and the cue as the Khmer file holds it.

import { formatCount, formatSrtTime } from "../lib/format";
import type { TranslatedLine } from "../lib/types";
import { Button } from "../shared/button";
import { useCueDraft } from "../shared/editing/cue_draft";
import { SpeakerTag } from "../shared/speaker_tag";
import { sayEstimate, timeToSay, type Pace } from "./editor_model";
import type { AlternativesState } from "./translation_editor";

export function TranslationCuePanel({
  pace,
  line,
  locked,
  alternatives,
  onText,
  onAsk,
  onRetranslate,
}: {
  pace: Pace;
  line: TranslatedLine;
  locked: boolean;
  alternatives: AlternativesState | null;
  onText?: (n: number, text: string) => void;
  onAsk?: (n: number) => void;
  onRetranslate?: (n: number) => void;
}) {
  // The panel shows one cue for its whole life (its key is the cue's number), so a draft still
  // held when another cue is picked is written to the cue it was typed for.
  const n = line.n;
  const { draft, type, commit, reset } = useCueDraft(line.text, (typed) => {
    if (typed.trim() !== line.text) onText?.(n, typed);
  });
  const slot = Math.max(0, line.end_ms - line.start_ms) / 1000;
  const t = timeToSay(pace, line, draft);
  const alts = alternatives !== null && alternatives.n === line.n ? alternatives : null;
  return (
    <section className="side-section cue-panel">
      <div className="cue-panel-head">
        <SpeakerTag n={line.speaker} />
        <h2>Cue {line.n}</h2>
        <span className="note">{slot.toFixed(1)} s available</span>
      </div>
      {line.source ? <p className="muted tr-quote">“{line.source}”</p> : null}
      {line.failed !== null ? (
        <div className="fail-box" role="alert">
          Failed: {line.failed}. Retranslate this cue, or type the Khmer yourself.
        </div>
      ) : null}
      <label className="field">
        Khmer
        <textarea
          className="tr-panel-edit khmer"
          rows={3}
          value={draft}
          disabled={locked}
          onChange={(event) => type(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.shiftKey) {
              event.preventDefault();
              commit();
            } else if (event.key === "Escape") {
              event.preventDefault();
              reset();
            }
          }}
          onBlur={commit}
        />
      </label>
      <div className="fit-line" data-long={draft.trim() !== "" && t.tooLong ? "" : undefined}>
        {draft.trim() !== "" ? (
          <>
            <span>Spoken at a normal pace</span>
            <span className="mono">{sayEstimate(t)}</span>
          </>
        ) : (
          <span>No Khmer yet</span>
        )}
      </div>
      {onAsk ? (
        <>
          <span className="field">Other ways to say it</span>
          {alts?.alts ? (
            (["shorter", "closer"] as const).map((kind) => {
              const text = alts.alts![kind];
              const at = timeToSay(pace, line, text);
              return (
                <div key={kind} className="alt-card">
                  <p className="khmer alt-km">{text}</p>
                  <div className="alt-foot">
                    <span>{kind === "shorter" ? "Shorter" : "Closer to the source"}</span>
                    <span className="mono" data-long={at.tooLong ? "" : undefined}>
                      {sayEstimate(at)}
                    </span>
                    <Button disabled={locked || line.text === text} onClick={() => onText?.(line.n, text)}>
                      Use
                    </Button>
                  </div>
                </div>
              );
            })
          ) : (
            <Button
              disabled={locked || alts?.busy === true || line.text === ""}
              title={line.text === "" ? "Translate the cue first" : undefined}
              onClick={() => onAsk(line.n)}
            >
              {alts?.busy ? "Asking…" : "Ask for a shorter and a closer line"}
            </Button>
          )}
          {alts?.error ? (
            <p className="field-error" role="alert">
              {alts.error}
            </p>
          ) : null}
        </>
      ) : null}
      {onRetranslate ? (
        <Button disabled={locked} onClick={() => onRetranslate(line.n)}>
          Retranslate this cue
        </Button>
      ) : null}
    </section>
  );
}

export function PickedPanel({
  lines,
  focus,
  locked,
  onRetranslate,
  onKeepOnly,
}: {
  lines: TranslatedLine[];
  focus: number | null;
  locked: boolean;
  onRetranslate: () => void;
  onKeepOnly: () => void;
}) {
  const failed = lines.filter((line) => line.failed !== null).length;
  const edited = lines.filter((line) => line.edited).length;
  const parts = [failed > 0 ? `${failed} failed` : null, edited > 0 ? `${edited} edited by you` : null].filter(Boolean);
  const count = formatCount(lines.length);
  return (
    <section className="side-section tr-picked">
      <h2>{count} cues selected</h2>
      <p className="muted">{parts.length > 0 ? parts.join(" · ") : "None failed or edited by you."}</p>
      <Button disabled={locked} onClick={onRetranslate}>
        Translate {count} cues again
      </Button>
      {edited > 0 ? (
        <p className="note">
          {edited === 1 ? "Your edit among them will be replaced. You are asked first." : `Your ${edited} edits among them will be replaced. You are asked first.`}
        </p>
      ) : null}
      <button type="button" className="link-btn" onClick={onKeepOnly}>
        Keep only cue {focus ?? ""}
      </button>
      <p className="note">
        Shift-click picks a range, Ctrl-click or the box at the start of a row adds or removes one. Space does the same from the keyboard, Ctrl+A picks every
        row shown.
      </p>
    </section>
  );
}

/** The cue as the Khmer file holds it. */
export function OutputPanel({ line, sourceName }: { line: TranslatedLine; sourceName: string }) {
  return (
    <section className="side-section">
      <h2>Output file</h2>
      <pre className="srt-preview" aria-label="The selected cue as it is saved">
        {`${line.n}\n${formatSrtTime(line.start_ms)} --> ${formatSrtTime(line.end_ms)}\n${line.speaker !== null ? `[S${line.speaker}] ` : ""}`}
        <span className="khmer">{line.text}</span>
      </pre>
      <p className="note">Number, times and tag are copied from {sourceName}; only the text is Khmer.</p>
    </section>
  );
}

export function SelectHint() {
  return (
    <section className="side-section">
      <h2>Select a cue</h2>
      <p className="muted">Click a row to see its time to say, edit the Khmer, ask for a shorter line or retranslate it. ↑ and ↓ move, Enter edits in place.</p>
      <p className="muted">To translate several cues again, Shift-click a range or Ctrl-click each one.</p>
    </section>
  );
}
