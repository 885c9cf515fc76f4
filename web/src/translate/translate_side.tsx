// The translate screen's right panel: the cue in focus with its time to say and its saved form,
// the cues picked together, the Khmer as it comes in, or what the run makes.

import { emptySelection, selectOne } from "./editor_model";
import { OutputPanel, PickedPanel, SelectHint, TranslationCuePanel } from "./cue_panel";
import type { Translate } from "./translate_state";

export function TranslateSide({ screen }: { screen: Translate }) {
  const { doc, editor, editorPace, progress, livePace, jobActive, sourceName } = screen;
  const focus = editor.selection.focus;
  if (screen.live && screen.liveJob !== null && progress !== null && livePace !== null) {
    const liveFocused = focus !== null ? (progress.lines.find((line) => line.n === focus) ?? null) : null;
    return liveFocused ? (
      <TranslationCuePanel pace={livePace} line={liveFocused} locked alternatives={null} />
    ) : (
      <section className="side-section">
        <h2>Khmer as it comes in</h2>
        <p className="muted">
          Each batch's Khmer shows here the moment it is finished, and the list follows the batch being translated. Scroll to look around; Follow brings you
          back.
        </p>
        <p className="muted">Editing opens when the translation is done. Closing the app pauses it; finished batches are kept.</p>
      </section>
    );
  }
  const picked = doc ? editor.shown.filter((line) => editor.selection.picked.has(line.n)) : [];
  const focused = doc && focus !== null ? (doc.lines.find((line) => line.n === focus) ?? null) : null;
  if (!doc || !editorPace) {
    return (
      <section className="side-section">
        <h2>What you get</h2>
        <p className="muted">A .km.srt with every cue, time and speaker tag exactly as they came in, and Khmer text, like</p>
        <pre className="srt-preview">
          {"612\n00:41:10,800 --> 00:41:14,700\n[S1] "}
          <span className="khmer">យើងគួរចាកចេញមុនទឹកឡើង</span>
        </pre>
        <p className="muted">Each line shows how long it takes to say against its cue, so lines that will not fit can be shortened before 4 Voice.</p>
      </section>
    );
  }
  if (picked.length > 1) {
    return (
      <PickedPanel
        lines={picked}
        focus={focus}
        locked={jobActive}
        onRetranslate={() => screen.retranslate(picked.map((line) => line.n))}
        onKeepOnly={() => editor.setSelection(focus !== null ? selectOne(focus) : emptySelection)}
      />
    );
  }
  if (!focused) return <SelectHint />;
  return (
    <>
      <TranslationCuePanel
        key={focused.n}
        pace={editorPace}
        line={focused}
        locked={jobActive}
        alternatives={editor.alternatives}
        onText={editor.setLineText}
        onAsk={screen.askAlternatives}
        onRetranslate={(n) => screen.retranslate([n])}
      />
      <OutputPanel line={focused} sourceName={sourceName} />
    </>
  );
}
