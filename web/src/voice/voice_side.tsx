// The voice screen's right panel: the selected cue with how its voice fits, its text and its
// fixes, and what the run writes.

import type { ReactNode } from "react";
import { appStore } from "../lib/app_store";
import { inApp } from "../lib/bridge";
import { formatDuration } from "../lib/format";
import { handCueToTranslate } from "../lib/tools";
import { applyFixOption, setFix, setText, type FixOption } from "./voice_model";
import type { Voice } from "./voice_state";
import { SelectedCue } from "./voice_timeline";

export function VoiceSide({ screen }: { screen: Voice }) {
  const { film, loaded, history, texts, draft, selected, srtName, running, playing, source, labels } = screen;
  const { playOriginal, toggleCue, change, changeDraft } = screen;
  let right: ReactNode;
  if (loaded && history && texts && draft) {
    const cue = selected !== null ? (loaded.cues.find((c) => c.n === selected) ?? null) : null;
    const length = formatDuration(loaded.total_ms / 1000);
    right = (
      <>
        {cue ? (
          <SelectedCue
            cue={cue}
            text={texts[String(cue.n)] ?? cue.text}
            fileName={srtName}
            changed={loaded.changed.includes(cue.n)}
            locked={running}
            playing={playing === `cue-${cue.n}`}
            canPlayClip={!inApp || cue.clip !== null}
            hasSource={source !== null}
            onOriginal={() => playOriginal(cue)}
            onToggle={() => toggleCue(cue)}
            onText={(n, text) => change((doc) => ({ ...doc, texts: setText(doc.texts, n, text) }))}
            onSpeed={(v) => changeDraft((d) => setFix(d, cue.n, { max_speed: v }))}
            onFix={(option: FixOption) => {
              if (option.id === "shorter") {
                handCueToTranslate(loaded.srt, cue.n);
                appStore.go("translate");
                return;
              }
              changeDraft((d) => applyFixOption(d, cue.n, option));
            }}
          />
        ) : (
          <section className="side-section vsel">
            <h2>Selected cue</h2>
            <p className="muted">Click a clip or a cue to see how its voice fits, change its text, or fix a line that is too long.</p>
          </section>
        )}
        <section className="side-section vout">
          <h2>Output file</h2>
          <p className="note">
            One track, the same length as {film?.facts ? `the video (${length})` : `the cue timeline (${length})`}, silent between lines. It lines up with any video
            those cues came from.
          </p>
          <label className="check">
            <input
              type="checkbox"
              checked={draft.per_speaker}
              disabled={running || !labels}
              onChange={(e) => changeDraft((d) => ({ ...d, per_speaker: e.target.checked }))}
            />
            Also save one track per speaker
          </label>
          <label className="check">
            <input type="checkbox" checked={draft.clips} disabled={running} onChange={(e) => changeDraft((d) => ({ ...d, clips: e.target.checked }))} />
            Also save every cue as its own clip
          </label>
        </section>
      </>
    );
  } else {
    right = (
      <section className="side-section">
        <h2>What you get</h2>
        <p className="muted">A 48 kHz .km.wav as long as the film, with every line starting on its cue time. 5 Combine lays it over the video as it is.</p>
      </section>
    );
  }
  return right;
}
