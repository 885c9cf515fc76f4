// The translate screen's left panel: the languages, the engine and its model, the register, the
// options of the next run, the glossary and what the run costs.

import { appStore } from "../lib/app_store";
import { Segmented } from "../shared/segmented";
import { GlossaryEditor } from "./glossary_editor";
import { costLineAmount } from "./translate_model";
import type { Translate } from "./translate_state";

const engines = [
  { value: "gemini" as const, label: "Gemini · key" },
  { value: "claude" as const, label: "Claude · subscription" },
];
const registers = [
  { value: "spoken" as const, label: "Spoken" },
  { value: "formal" as const, label: "Formal" },
  { value: "literal" as const, label: "Literal" },
];

export function TranslateSettings({ screen }: { screen: Translate }) {
  const { film, view, doc, options, jobActive, isTest, isClaude, quote, state } = screen;
  const set = screen.setOptions;
  return (
    <div className="settings-panel">
      <div className="two-up tr-langs">
        <label className="field">
          From
          <select className="select" value={options.from} disabled={jobActive} onChange={(event) => set({ from: event.target.value === "zh" ? "zh" : "en" })}>
            <option value="en">English</option>
            <option value="zh">Chinese</option>
          </select>
        </label>
        <label className="field">
          To
          <select className="select" disabled value="km">
            <option value="km">Khmer</option>
          </select>
        </label>
      </div>
      <div className="field-block">
        <span className="field">Engine</span>
        <Segmented
          label="Translation engine"
          options={engines}
          value={isClaude ? "claude" : "gemini"}
          disabled={jobActive || isTest}
          onChange={(engine) => void screen.chooseEngine(engine)}
        />
        {isClaude ? <p className="note">Runs the claude command with your Claude login. No key and no price per run; it uses your plan's usage limits.</p> : null}
      </div>
      <div className="field-block">
        <div className="side-head">
          <span className="field">Translation model</span>
          <button type="button" className="link-btn model-link" onClick={() => appStore.go("settings")}>
            Change in Settings
          </button>
        </div>
        {(() => {
          const model = isClaude ? "Claude · subscription" : (view?.engine ?? "Gemini");
          return (
            <div className="model-row mono ellipsis" title={model}>
              {model}
            </div>
          );
        })()}
      </div>
      <div className="field-block">
        <span className="field">Register</span>
        <Segmented label="Register" options={registers} value={options.register} disabled={jobActive} onChange={(register) => set({ register })} />
      </div>
      <label className="row-setting">
        <div>
          <b>Fit length for dubbing</b>
          <span className="note">Keeps each Khmer line speakable inside its cue.</span>
        </div>
        <input type="checkbox" checked={options.fit_length} disabled={jobActive} onChange={(event) => set({ fit_length: event.target.checked })} />
      </label>
      <label className="row-setting">
        <div>
          <b>Read the whole scene</b>
          <span className="note">Uses the lines before each batch and who is speaking, for tone.</span>
        </div>
        <input type="checkbox" checked={options.whole_scene} disabled={jobActive} onChange={(event) => set({ whole_scene: event.target.checked })} />
      </label>
      <div className="row-setting">
        <div>
          <b>Timecodes and speaker labels</b>
          <span className="note">Always copied unchanged, so 4 Voice can read them.</span>
        </div>
        <span className="chip">Locked</span>
      </div>
      {film && view ? <GlossaryEditor key={film.dir} glossary={view.glossary} onChange={screen.changeGlossary} /> : null}
      {quote && state !== "no-file" ? (
        <div className="cost-line">
          <span>{doc ? "Translating again costs about" : "This run costs about"}</span>
          <span className="cost-amount">{costLineAmount(quote, isClaude)}</span>
        </div>
      ) : null}
    </div>
  );
}
