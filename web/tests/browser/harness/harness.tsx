// A test-only page that shows the shared screen parts on their own, so that the browser tests
// can drive them as a screen would. It is built for the tests only, never into the page.

import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { appStore, requestTranscribeStart } from "../../../src/lib/app_store";
import { jobStore } from "../../../src/lib/job_store";
import { useStore } from "../../../src/lib/store";
import type { Job } from "../../../src/lib/types";
import { updateStore } from "../../../src/lib/update_store";
import { AddonNeededNote } from "../../../src/shared/addon";
import { CostSheet } from "../../../src/shared/cost_sheet";
import { KeyCard } from "../../../src/shared/key_card";
import type { CardKeyId } from "../../../src/shared/key_info";
import { SpeakerTag } from "../../../src/shared/speaker_tag";
import { StartOver } from "../../../src/shared/start_over";
import { NoFile, Port } from "../../../src/shared/tool_layout";
import { UpdatePanel } from "../../../src/shared/update_panel";
import { useTranscriptReview, type Review as ReviewState } from "../../../src/transcribe/review";
import { renderCounts, ReviewCenter } from "../../../src/transcribe/review_list";
import { TranscribeScreen } from "../../../src/transcribe/transcribe_screen";
import * as coverArt from "../../../src/combine/cover_art";
import * as posterArt from "../../../src/poster/poster_art";
import "../../../src/styles/fonts.css";
import "../../../src/styles/base.css";
import "../../../src/styles/frame.css";
import "../../../src/styles/controls.css";
import "../../../src/styles/tool.css";
import "../../../src/styles/transcribe.css";

declare global {
  interface Window {
    __events: string[];
    __jobs: (jobs: Job[]) => void;
    __update: (version: string, body: string) => void;
    __renders: () => Record<number, number>;
    __review: ReviewState | null;
    __coverArt: typeof coverArt;
    __posterArt: typeof posterArt;
  }
}

window.__events = [];
const record = (text: string) => window.__events.push(text);
const params = new URLSearchParams(location.search);

function Sheet() {
  const [open, setOpen] = useState(false);
  const [dontAsk, setDontAsk] = useState(false);
  // With "stubborn" the caller keeps the sheet open on cancel, which shows that Escape does
  // not close it by itself.
  const stubborn = params.has("stubborn");
  return (
    <>
      <button type="button" id="open-sheet" onClick={() => setOpen(true)}>
        Open sheet
      </button>
      <CostSheet
        open={open}
        title="Transcribe this film?"
        rows={[
          ["Sends", "2:14:08 of sound"],
          ["Engine", "Scribe v2"],
        ]}
        cost="$0.45"
        costNote="At the listed rate."
        notice="Nothing is sent before you agree."
        dontAsk={dontAsk}
        onDontAskChange={(value) => {
          record(`dontAsk ${value}`);
          setDontAsk(value);
        }}
        confirmLabel="Transcribe"
        onConfirm={() => {
          record("confirm");
          setOpen(false);
        }}
        onCancel={() => {
          record("cancel");
          if (!stubborn) setOpen(false);
        }}
      />
    </>
  );
}

function Keys() {
  const id = (params.get("key") ?? "elevenlabs") as CardKeyId;
  return <KeyCard id={id} isSet={params.has("set")} emphasis={params.has("emphasis")} onChange={() => record("changed")} />;
}

function ErrorLine() {
  const error = useStore(appStore, (s) => s.error);
  return <p id="error">{error ?? ""}</p>;
}

const sampleJob: Job = {
  id: "transcribe-0123456789ab",
  tool: "transcribe",
  dir: "/lib/Film A",
  inputs: [],
  output: null,
  settings: null,
  state: "paused",
  parts_done: 1,
  parts_total: 3,
  note: "Paused",
  part_fraction: 0,
  problems: 0,
  error: null,
  log: [],
  created_at: 1,
  updated_at: 1,
};

window.__jobs = (jobs) => {
  for (const job of jobs) jobStore.put(job);
};
window.__update = (version, body) => updateStore.set({ version: "0.2.0", state: { kind: "ready", update: { version, body } } });

// The picture functions, for the tests and the benchmark to call on pictures of their own.
window.__coverArt = coverArt;
window.__posterArt = posterArt;
window.__renders = () => Object.fromEntries(renderCounts);

function Review() {
  const review = useTranscriptReview("/lib/Film A/a.srt", null, null);
  // The test plays cues and moves the play position through the review's own player.
  window.__review = review;
  return review.transcript ? <ReviewCenter review={review} film={null} /> : <p>Opening</p>;
}

// The Transcribe screen over the film the fake bridge lists, with a start asked for first when
// the address says "request", as another screen asks for one.
function Transcribe() {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    void appStore.refreshFilms().then(() => {
      const dir = appStore.get().films[0]?.dir ?? null;
      appStore.selectFilm(dir);
      if (dir !== null && params.has("request")) requestTranscribeStart(dir);
      setShown(true);
    });
  }, []);
  return shown ? <TranscribeScreen dragging={false} /> : <p>Opening</p>;
}

function Parts() {
  const part = params.get("part");
  switch (part) {
    case "sheet":
      return <Sheet />;
    case "key":
      return <Keys />;
    case "start-over":
      return (
        <>
          <StartOver job={sampleJob} paid={params.has("paid")} />
          <ErrorLine />
        </>
      );
    case "addon":
      return (
        <>
          <section id="first">
            <AddonNeededNote install />
          </section>
          <section id="second">
            <AddonNeededNote />
          </section>
        </>
      );
    case "update":
      return <UpdatePanel />;
    case "review":
      return <Review />;
    case "transcribe":
      return <Transcribe />;
    case "bits":
      return (
        <>
          <section id="ports">
            <Port side="in" file="the-longest-film-name-you-ever-saw-in-a-shop.km.srt" />
            <Port side="in" file="/lib/a.mkv" film="Film A" facts="2:14:08" />
            <Port side="out" />
          </section>
          <section id="speakers">
            <SpeakerTag n={1} />
            <SpeakerTag n={13} />
            <SpeakerTag n={12} size="lg" />
            <SpeakerTag n={null} />
          </section>
          <section id="no-file">
            <NoFile title="Drop a video" body="Or choose one." dragging={false} onChoose={() => record("choose")} files={[]} />
          </section>
        </>
      );
    default:
      return <p>Unknown part.</p>;
  }
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Parts />
  </StrictMode>,
);
