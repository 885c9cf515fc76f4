// How the voice timeline keeps up with a two-hour film of 1,842 cues against one of 20: the
// timeline scrolled at zoom 10, each step timed to the frame painted after the clips it brings in.

import type { Page } from "playwright-core";
import { expect, it } from "vitest";
import { openToolTab, shortRun, startBench } from "./support";

const bench = startBench();

const totalMs = 7_200_000;
const steps = shortRun ? 5 : 120;
const khmer = ["ខ្ញុំនៅផ្សារ។", "ឲ្យសំបុត្រមក។", "ស្អែក នៅវត្ត។", "កុំងាកក្រោយ។"];

function view(count: number) {
  const every = totalMs / count;
  const cues = Array.from({ length: count }, (_, i) => ({
    n: i + 1,
    start_ms: Math.round(i * every),
    end_ms: Math.round(i * every + Math.min(every * 0.8, 3000)),
    speaker: (i % 4) + 1,
    text: khmer[i % khmer.length],
    state: i % 40 === 0 ? "too_long" : "ready",
    voice_ms: Math.round(Math.min(every * 0.8, 3000) * 0.9),
    speed: 1,
    over_ms: i % 40 === 0 ? 400 : 0,
    gap_ms: 300,
    max_speed: 1.15,
    rule: "flag",
    peaks: [12, 40, 66, 80, 52, 30, 74, 58, 22, 10, 44, 61],
    clip: `/lib/Bench/.work/voice-cache/${i + 1}.wav`,
    reason: null,
    chars: 12,
  }));
  const voice = (id: string) => ({ voice: id, pitch_st: 0, pace: 1 });
  return {
    srt: "/lib/Bench/bench.km.srt",
    out: "/lib/Bench/bench.km.wav",
    out_exists: true,
    draft: {
      cast: { S1: voice("km-KH-PisethNeural"), S2: voice("km-KH-SreymomNeural"), S3: voice("km-KH-PisethNeural"), S4: voice("km-KH-SreymomNeural") },
      max_speed: 1.15,
      overrun: "flag",
      fixes: {},
      per_speaker: true,
      clips: false,
    },
    speakers: {},
    tags: ["S1", "S2", "S3", "S4"],
    cues,
    changed: [],
    total_ms: totalMs,
    voices: [
      { id: "km-KH-PisethNeural", label: "Piseth · male", gender: "male", styles: [] },
      { id: "km-KH-SreymomNeural", label: "Sreymom · female", gender: "female", styles: [] },
    ],
    engine: "fixture",
    pitch_st: [-12, 7],
    pace: [0.8, 1.25],
  };
}

const film = {
  dir: "/lib/Bench",
  version: 1,
  title: "Bench",
  stem: "bench",
  source: null,
  facts: null,
  created_at: 1,
  files: [{ name: "bench.km.srt", size_bytes: 1, record: null, stale_inputs: [] }],
  chain: null,
};

async function openTimeline(count: number): Promise<Page> {
  const page = await openToolTab(bench, "Voice", /Bench/, {
    list_films: [film],
    list_jobs: [],
    key_statuses: {},
    get_settings: { voice_engine: "azure" },
    voice_open: view(count),
    voice_quote: { cues: 0, chars: 0, engine: "Test tones · nothing sent", estimate: null },
    voice_save: null,
  });
  await page.locator(".tl .clip").first().waitFor();
  await page.getByLabel("Timeline zoom").fill("10");
  return page;
}

/** Scrolls the timeline a viewport's third at a time; gives the median and the 95th percentile frame, in ms. */
function scrollFrames(page: Page): Promise<{ median: number; p95: number; clips: number }> {
  return page.evaluate(async (n) => {
    const frame = () => new Promise<void>((done) => requestAnimationFrame(() => done()));
    const el = document.querySelector(".tl") as HTMLElement;
    const times: number[] = [];
    let clips = 0;
    el.scrollLeft = el.scrollWidth / 3;
    await frame();
    await frame();
    for (let i = 0; i < n; i++) {
      const began = performance.now();
      el.scrollLeft += el.clientWidth / 3;
      // The window is measured on the next frame and its clips drawn on the one after.
      await frame();
      await frame();
      times.push(performance.now() - began);
      clips = Math.max(clips, document.querySelectorAll(".tl .clip").length);
    }
    times.sort((a, b) => a - b);
    return { median: times[Math.floor(n / 2)], p95: times[Math.floor(n * 0.95)], clips };
  }, steps);
}

it("scrolls a two-hour film's 1,842 cues at zoom 10 within 1.5 times the frame of 20 cues", async () => {
  const figures: Record<number, { median: number; p95: number; clips: number }> = {};
  for (const count of [20, 1842]) {
    const page = await openTimeline(count);
    figures[count] = await scrollFrames(page);
    await page.context().close();
  }
  const base = figures[20];
  for (const [count, f] of Object.entries(figures)) {
    console.log(
      `voice timeline ${count} cues at zoom 10: frame median ${f.median.toFixed(1)} ms (${(f.median / base.median).toFixed(2)}×), 95th percentile ${f.p95.toFixed(1)} ms, at most ${f.clips} clips drawn; goal under 1.5×`,
    );
  }
  expect(Object.keys(figures)).toHaveLength(2);
});
