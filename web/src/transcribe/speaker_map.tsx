// The review's strip: who speaks when, a lane a speaker, with the playhead over it.

import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef } from "react";
import { formatDuration } from "../lib/format";
import type { FilmView } from "../lib/types";
import { SpeakerTag, speakerColour } from "../shared/speaker_tag";
import { mapTotalMs, speakerLanes, type SpeakerLane } from "./review_model";
import type { Review } from "./review";

// The bars change only with the transcript, never with the selection or the playhead; a lane
// draws again only when its own bars changed, so setting one cue's speaker redraws two lanes.
function sameBars(a: SpeakerLane["bars"], b: SpeakerLane["bars"]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i].start !== b[i].start || a[i].end !== b[i].end) return false;
  return true;
}

// A lane is drawn on a canvas of its own, in its speaker's colour: a film of thousands of cues
// paints a handful of pictures, not thousands of boxes, and a changed lane is drawn again
// without laying out anything. The shortest line stays a pixel wide.
const MapLane = memo(
  function MapLane({ lane, total }: { lane: SpeakerLane; total: number }) {
    const canvas = useRef<HTMLCanvasElement>(null);
    useLayoutEffect(() => {
      const c = canvas.current;
      if (c === null) return undefined;
      // The observer reports the canvas's size once it is laid out, and again whenever it changes.
      const resized = new ResizeObserver(([entry]) => {
        const ratio = window.devicePixelRatio || 1;
        const box = entry.contentBoxSize?.[0];
        const width = Math.round((box?.inlineSize ?? c.clientWidth) * ratio);
        const height = Math.round((box?.blockSize ?? c.clientHeight) * ratio);
        if (c.width !== width) c.width = width;
        if (c.height !== height) c.height = height;
        const g = c.getContext("2d");
        if (g === null) return;
        g.clearRect(0, 0, width, height);
        g.fillStyle = getComputedStyle(c).color;
        const scale = width / total;
        for (const bar of lane.bars) g.fillRect(bar.start * scale, 0, Math.max(ratio, (bar.end - bar.start) * scale), height);
      });
      resized.observe(c);
      return () => resized.disconnect();
    }, [lane, total]);
    return (
      <div className="map-lane">
        <SpeakerTag n={lane.n === 0 ? null : lane.n} />
        <canvas ref={canvas} className="map-track" data-spk={lane.n === 0 ? undefined : speakerColour(lane.n)} aria-hidden="true" />
      </div>
    );
  },
  (a, b) => a.total === b.total && a.lane.n === b.lane.n && sameBars(a.lane.bars, b.lane.bars),
);

function MapLanes({ lanes, total }: { lanes: SpeakerLane[]; total: number }) {
  return (
    <>
      {lanes.map((lane) => (
        <MapLane key={lane.n} lane={lane} total={total} />
      ))}
    </>
  );
}

export function SpeakerMap({ review, film }: { review: Review; film: FilmView | null }) {
  const t = review.transcript!;
  const total = mapTotalMs(t, film?.facts?.duration_s);
  const lanes = useMemo(() => speakerLanes(t, review.numbers), [t, review.numbers]);
  const head = useRef<HTMLDivElement>(null);
  const selectedLine = t.lines.find((l) => l.n === review.selected) ?? null;

  const place = useCallback((ms: number) => head.current?.style.setProperty("--at", `${Math.min(100, (100 * ms) / total)}%`), [total]);
  useEffect(() => {
    if (selectedLine) place(selectedLine.start_ms);
  });
  useEffect(() => review.player?.subscribe(place), [review.player, place]);

  return (
    <div className="speaker-map">
      <div className="map-head">
        <span>Who speaks when · whole film</span>
        <span>00:00:00 — {formatDuration(total / 1000)}</span>
      </div>
      <div className="map-lanes">
        <MapLanes lanes={lanes} total={total} />
        <div className="map-head-layer">
          <div ref={head} className="map-playhead" />
        </div>
      </div>
    </div>
  );
}
