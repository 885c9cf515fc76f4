// The voice screen's left panel: the film to watch a speaker's lines in, the speech engine, a
// voice per speaker with its pitch and pace, what to do with a line longer than its cue, and
// what the run costs.

import type { ReactNode } from "react";
import { inApp } from "../lib/bridge";
import { mediaUrl } from "../lib/commands";
import type { Draft } from "../lib/types";
import { Button } from "../shared/button";
import { Icon } from "../shared/icon";
import { Segmented } from "../shared/segmented";
import { SpeakerTag } from "../shared/speaker_tag";
import {
  costLineAmount,
  engineInfo,
  formatPitch,
  formatSpeed,
  leastUsedVoice,
  previewSegment,
  setCast,
  sharedVoiceGroups,
  sharedVoiceText,
  tagNumber,
} from "./voice_model";
import type { Voice } from "./voice_state";
import { ValueSlider } from "./voice_timeline";

const engineOptions = (["azure", "kiri", "voxcpm"] as const).map((value) => ({ value, label: engineInfo[value].label }));
const runsOn = [
  { value: "voxcpm" as const, label: "The free demo" },
  { value: "voxcpm_local" as const, label: "This computer" },
];
const overruns = [
  { value: "flag", label: "Flag it for me" },
  { value: "gap", label: "Let it run into the next gap" },
  { value: "cut", label: "Cut it at the cue end" },
] as const;

export function VoiceSettings({ screen }: { screen: Voice }) {
  const { film, loaded, draft, engine, local, running, guess, caption, source, playing, quote, labels, video } = screen;
  const { chooseEngine, installLocal, changeDraft, runGuess, askGemini, playSegments, watch, onVideoTime } = screen;
  const isTest = loaded?.engine === "fixture";
  const pitchControl = loaded !== null && loaded.pitch_st[0] < loaded.pitch_st[1];
  const engineBlock = (
    <div className="field-block">
      <span className="field">Speech engine</span>
      <Segmented
        label="Speech engine"
        options={engineOptions}
        value={engine === "voxcpm_local" ? "voxcpm" : (engine ?? "azure")}
        disabled={running || isTest}
        onChange={(choice) => void chooseEngine(choice)}
      />
      {engine === "voxcpm" || engine === "voxcpm_local" ? (
        <>
          <span className="field">Runs on</span>
          <Segmented label="VoxCPM2 runs on" options={runsOn} value={engine} disabled={running || isTest} onChange={(choice) => void chooseEngine(choice)} />
        </>
      ) : null}
      {engine === "voxcpm_local" && local.status && !local.status.installed ? (
        <>
          <p className="note">
            VoxCPM2 is not on this computer yet. Installing downloads about 7 GB (Python, PyTorch and the model) into {local.status.dir} and takes 10 to 40
            minutes. Delete that folder to remove it.
          </p>
          <Button disabled={local.busy} onClick={() => void installLocal(false)}>
            {local.busy ? "Installing… keep the app open" : "Install VoxCPM2"}
          </Button>
        </>
      ) : null}
      {engine === "voxcpm_local" && local.status?.installed ? (
        <Button variant="quiet" disabled={local.busy || running} onClick={() => void installLocal(true)}>
          {local.busy ? "Updating VoxCPM2…" : "Update VoxCPM2"}
        </Button>
      ) : null}
      {engine === "voxcpm_local" && local.error ? <p className="note field-error">{local.error}</p> : null}
      {isTest ? <p className="note">Test tones: this app was started for a dry run, so no engine is called.</p> : null}
    </div>
  );

  let left: ReactNode;
  if (loaded && draft) {
    const cast = draft.cast;
    const groups = sharedVoiceGroups(cast);
    const hz = typeof guess === "object" && guess !== null ? guess : null;
    left = (
      <div className="vsettings">
        <div className="source-preview">
          {inApp && source ? (
            <video
              ref={video}
              className="source-video"
              controls
              preload="metadata"
              aria-label="Source video"
              src={mediaUrl(source) ?? undefined}
              onTimeUpdate={onVideoTime}
            />
          ) : (
            <div className="source-video source-none note">{source ? "The source video plays here in the app." : "This film has no video file to watch."}</div>
          )}
          <p className="note" aria-live="polite">
            {caption ?? "Press Watch on a speaker to see one of their lines."}
          </p>
        </div>
        {engineBlock}
        <div className="field-block">
          <h2 className="vsub">One voice per speaker</h2>
          <p className="note">{labels ? "from the [S1] labels" : "no speaker labels"}</p>
          <div className="sex-detect">
            <Button
              disabled={running || guess === "busy" || !film?.source}
              title="Listens to each speaker's lines in the film and picks a male or female voice from the pitch. A guess: check with Watch. Costs nothing."
              onClick={() => void runGuess("pitch", null)}
            >
              {guess === "busy" ? "Listening…" : "Detect male / female"}
            </Button>
            <Button
              disabled={running || guess === "busy" || !film?.source}
              title="Sends three short lines per speaker to Gemini, which judges the voice by ear. More reliable than pitch. Shows the cost first."
              onClick={() => void askGemini()}
            >
              Ask Gemini
            </Button>
          </div>
          {typeof guess === "string" && guess !== "busy" ? (
            <p className="note field-error" role="alert">
              {guess}
            </p>
          ) : null}
          <ul className="cast">
            {loaded.tags
              .filter((tag) => cast[tag] !== undefined)
              .map((tag) => {
                const entry = cast[tag];
                const n = tagNumber(tag);
                const preview = previewSegment(loaded.cues, tag);
                const previewId = `cast-${tag}`;
                const gender = loaded.voices.find((v) => v.id === entry.voice)?.gender ?? "";
                const name = tag === "all" ? "All lines · tool 2 adds speakers" : loaded.speakers[tag]?.name || `Speaker ${tag.slice(1)}`;
                const heard = hz?.[tag];
                return (
                  <li key={tag} className="cast-row">
                    {n === null ? <span className="spk-tag spk-lg spk-none">All</span> : <SpeakerTag n={n} size="lg" />}
                    <select
                      className="select input-sm"
                      aria-label={tag === "all" ? "Voice for all lines" : `Voice for ${tag}`}
                      value={entry.voice}
                      disabled={running}
                      onChange={(e) => changeDraft((d) => setCast(d, tag, { voice: e.target.value }))}
                    >
                      {loaded.voices.map((v) => (
                        <option key={v.id} value={v.id}>
                          {v.label}
                        </option>
                      ))}
                    </select>
                    <button
                      type="button"
                      className="round-btn"
                      aria-label={tag === "all" ? "Preview the voice" : `Preview ${tag}'s voice`}
                      title={preview ? "Plays this speaker's longest voiced line" : "Voice some lines first. Previews play this speaker's own lines, so they cost nothing."}
                      disabled={preview === null}
                      onClick={() => playSegments(previewId, [preview])}
                    >
                      <Icon name={playing === previewId ? "pause" : "play"} size={11} stroke={2.4} />
                    </button>
                    <div className="cast-sex">
                      <Segmented
                        label={tag === "all" ? "The voice is" : `${tag}'s voice is`}
                        options={[
                          { value: "male", label: "Male" },
                          { value: "female", label: "Female" },
                        ]}
                        value={gender as "male" | "female"}
                        disabled={running}
                        onChange={(g) => changeDraft((d) => setCast(d, tag, { voice: leastUsedVoice(d.cast, loaded.voices, g, tag) }))}
                      />
                    </div>
                    <Button
                      disabled={source === null}
                      title="Plays one of this speaker's lines in the source video. Press again for the next line."
                      onClick={() => watch(tag)}
                    >
                      Watch
                    </Button>
                    <span className="note cast-name ellipsis">
                      {name}
                      {typeof heard === "number" ? ` · about ${heard} Hz` : ""}
                    </span>
                    {pitchControl ? (
                      <ValueSlider
                        label="Pitch"
                        value={entry.pitch_st}
                        min={loaded.pitch_st[0]}
                        max={loaded.pitch_st[1]}
                        step={1}
                        show={formatPitch}
                        disabled={running}
                        onCommit={(v) => changeDraft((d) => setCast(d, tag, { pitch_st: v }))}
                      />
                    ) : null}
                    <ValueSlider
                      label="Pace"
                      value={Math.min(entry.pace, loaded.pace[1])}
                      min={loaded.pace[0]}
                      max={loaded.pace[1]}
                      step={0.05}
                      show={formatSpeed}
                      disabled={running}
                      onCommit={(v) => changeDraft((d) => setCast(d, tag, { pace: v }))}
                    />
                  </li>
                );
              })}
          </ul>
          {groups.map((group) => {
            const id = `compare-${group.tags.join("-")}`;
            const a = previewSegment(loaded.cues, group.tags[0]);
            const b = previewSegment(loaded.cues, group.tags[1]);
            const ready = a !== null && b !== null;
            return (
              <div key={group.voice} className="shared-warn">
                {sharedVoiceText(group.tags, group.voice, loaded.voices, pitchControl)}{" "}
                <button
                  type="button"
                  className="warn-btn"
                  disabled={!ready}
                  title={ready ? "Plays one line of each, back to back" : "Voice some lines first"}
                  onClick={() => playSegments(id, [a, b])}
                >
                  {playing === id ? "Stop" : "Compare them"}
                </button>
              </div>
            );
          })}
          <p className="note">Changing a speaker's voice{pitchControl ? ", pitch" : ""} or pace voices that speaker's lines again.</p>
        </div>
        <div className="field-block">
          <h2 className="vsub">When a line is longer than its cue</h2>
          <ValueSlider
            label="Speed up to"
            value={draft.max_speed}
            min={1}
            max={1.3}
            step={0.01}
            show={formatSpeed}
            disabled={running}
            onCommit={(v) => changeDraft((d) => ({ ...d, max_speed: v }))}
          />
          <label className="field">
            If it still does not fit
            <select
              className="select"
              value={draft.overrun}
              disabled={running}
              onChange={(e) => changeDraft((d) => (d.overrun === e.target.value ? d : { ...d, overrun: e.target.value as Draft["overrun"] }))}
            >
              {overruns.map((o) => (
                <option key={o.value} value={o.value}>
                  {o.label}
                </option>
              ))}
            </select>
          </label>
          <p className="note">Speeding up keeps the pitch and costs nothing: the clip is time-stretched here, not voiced again.</p>
        </div>
        {quote ? (
          <div className="cost-line">
            <span>{loaded.out_exists ? "The next run costs about" : "This run costs about"}</span>
            <span className="cost-amount">{costLineAmount(quote)}</span>
          </div>
        ) : null}
      </div>
    );
  } else {
    left = (
      <div className="vsettings">
        {engineBlock}
        <section className="side-section">
          <h2>Voices</h2>
          <p className="muted">One Khmer voice per speaker, chosen from the speaker labels and the .speakers.json that 2 Transcribe writes.</p>
        </section>
      </div>
    );
  }
  return left;
}
