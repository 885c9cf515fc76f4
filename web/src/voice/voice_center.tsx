// The voice screen's centre: the card of a film with no Khmer cues yet, the key, and the
// timeline of the clips over the list of cues.

import type { ReactNode } from "react";
import { inApp } from "../lib/bridge";
import type { Job } from "../lib/types";
import { chooseAndAddFilm } from "../shared/choose_and_add_film";
import { FilterChip } from "../shared/filter_chip";
import { KeyCard } from "../shared/key_card";
import { LoadFailed } from "../shared/load_state";
import { mentionsKey } from "../shared/key_info";
import { StartOver } from "../shared/start_over";
import { NoFile, otherFilmsFiles } from "../shared/tool_layout";
import { engineInfo, stateFilters } from "./voice_model";
import type { Voice } from "./voice_state";
import { VoiceCueList } from "./voice_cue_list";
import { CueRow, Legend, Transport, VoiceTimeline } from "./voice_timeline";

function VoiceLog({ job }: { job: Job }) {
  return (
    <ul className="log mono" aria-label="What happened">
      {job.log.slice(-10).map((line, i) => (
        <li key={i}>
          {new Date(line.at * 1000).toLocaleTimeString()} {line.text}
        </li>
      ))}
    </ul>
  );
}

export function VoiceCenter({ screen, dragging }: { screen: Voice; dragging: boolean }) {
  const { film, films, dir, view, loaded, history, texts, draft, keyMissing, latest, engine, keySaved, active, logOpen, running, counts, allCues } = screen;
  const { player, playing, zoom, selected, shown, shownFilter, source } = screen;
  const { readKey, toggleTrack, setZoom, selectOnly, seek, setFilter, voiceAction, onRow, onRowPlay } = screen;
  const trackPlaying = playing === "track";
  let center: ReactNode;
  if (film === null || view === null) {
    center = (
      <NoFile
        title="Drop a Khmer .srt"
        body="A .km.srt from 3 Translate, or one made elsewhere. You get one Khmer voice track, timed to every cue."
        dragging={dragging}
        onChoose={() => void chooseAndAddFilm()}
        files={otherFilmsFiles(films, dir, (name) => name.endsWith(".km.srt"))}
      />
    );
  } else if (screen.openError !== null) {
    center = (
      <div className="center-cards">
        <LoadFailed text={screen.openError} retry={screen.reopen} />
      </div>
    );
  } else if (loaded === null || history === null || texts === null || draft === null) {
    center = <div className="loading">Opening the Khmer subtitles…</div>;
  } else if (keyMissing && !loaded.out_exists && latest === null && engine !== null) {
    const info = engineInfo[engine];
    center = (
      <div className="center-cards">
        <KeyCard id={info.keyId} isSet={false} emphasis onChange={readKey} />
        <div className="card">
          <h2>Where the voices come from</h2>
          <p className="muted">{info.about}</p>
          <p className="note">{info.note}</p>
        </div>
      </div>
    );
  } else {
    const changedSet = new Set(loaded.changed);
    center = (
      <>
        <Transport
          player={player}
          trackPlaying={trackPlaying}
          trackExists={loaded.out_exists}
          totalMs={loaded.total_ms}
          zoom={zoom}
          onToggle={toggleTrack}
          onZoom={setZoom}
        />
        <VoiceTimeline view={loaded} texts={texts} selected={selected} zoom={zoom} player={player} onSelect={selectOnly} onSeek={seek} />
        <Legend />
        {active?.state === "failed" ? (
          <div className="vfail" role="alert">
            <p>{active.error}</p>
            <p className="note">Try again starts at the cue that stopped it. Lines already voiced are kept and are not paid for again.</p>
            <StartOver job={active} />
            {mentionsKey(active.error) && engine !== null ? <KeyCard id={engineInfo[engine].keyId} isSet={keySaved === true} onChange={readKey} /> : null}
            {logOpen ? <VoiceLog job={active} /> : null}
          </div>
        ) : null}
        <div className="filter-bar">
          <FilterChip label="All" count={allCues} on={shownFilter === "all"} onClick={() => setFilter("all")} />
          {stateFilters
            .filter((f) => counts[f.id] > 0 || shownFilter === f.id)
            .map((f) => (
              <FilterChip key={f.id} label={f.label} count={counts[f.id]} on={shownFilter === f.id} onClick={() => setFilter(f.id)} />
            ))}
          {counts.failed > 0 && !running ? (
            <button type="button" className="retry" onClick={() => void voiceAction()}>
              Retry failed
            </button>
          ) : null}
        </div>
        <VoiceCueList
          cues={shown}
          selected={selected}
          row={(cue, at) => (
            <CueRow
              key={cue.n}
              cue={cue}
              position={at + 1}
              count={shown.length}
              text={texts[String(cue.n)] ?? cue.text}
              selected={cue.n === selected}
              changed={changedSet.has(cue.n)}
              playing={playing === `cue-${cue.n}`}
              canPlayOriginal={source !== null}
              canPlayAnyway={!inApp}
              onRow={onRow}
              onPlay={onRowPlay}
            />
          )}
        />
      </>
    );
  }
  return center;
}
