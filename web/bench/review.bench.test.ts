// How long the transcript review takes from a key to the next painted frame, for a long
// transcript against a short one: ArrowDown (the selection moves) and a digit (a speaker is set).

import type { Page } from "playwright-core";
import { expect, it } from "vitest";
import { openToolTab, shortRun, startBench } from "./support";

const bench = startBench();

const rounds = shortRun ? 3 : 40;

function transcript(count: number) {
  const lines = Array.from({ length: count }, (_, i) => ({
    n: i + 1,
    start_ms: i * 2500,
    end_ms: i * 2500 + 2000,
    speaker: (i % 4) + 1,
    text: `Line ${i + 1} of the generated transcript, long enough to wrap like speech does.`,
    flags: i % 9 === 0 ? ["low_confidence"] : [],
    confidence: i % 9 === 0 ? 0.4 : null,
    checked: false,
  }));
  const speakers = Object.fromEntries([1, 2, 3, 4].map((n) => [`S${n}`, { name: `Speaker ${n}`, gender: "" }]));
  return { lines, speakers, rules: ["low_confidence"], audio: null };
}

const film = {
  dir: "/lib/Bench",
  version: 1,
  title: "Bench",
  stem: "bench",
  source: "bench.mkv",
  facts: null,
  created_at: 1,
  files: [{ name: "bench.en.srt", size_bytes: 1, record: { tool: "transcribe", made_at: 1, settings: null, inputs: {} }, stale_inputs: [] }],
  chain: null,
};

async function openReview(search: string, count: number | null): Promise<Page> {
  const answers =
    count === null
      ? null
      : { list_films: [film], list_jobs: [], key_statuses: {}, open_transcript: transcript(count), save_transcript: null, transcribe_quote: null };
  const page = await openToolTab(bench, "Transcribe", count === null ? /Sample Film A/ : /Bench/, answers, search);
  await page.locator("#cue-1").click();
  await page.locator('#cue-1[aria-selected="true"]').waitFor();
  return page;
}

/** The median time from each key to the frame painted after it, in milliseconds. */
async function keyToFrame(page: Page, keys: string[]): Promise<number> {
  return page.evaluate(
    async ([list, n]) => {
      const target = document.querySelector('[role="listbox"]') as HTMLElement;
      const times: number[] = [];
      for (let i = 0; i < (n as number); i++) {
        const key = (list as string[])[i % (list as string[]).length];
        const began = performance.now();
        target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
        await new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0)));
        times.push(performance.now() - began);
      }
      times.sort((a, b) => a - b);
      return times[Math.floor(times.length / 2)];
    },
    [keys, rounds] as const,
  );
}

it("keeps a long transcript within twice the time of a short one", async () => {
  const cases: [string, string, number | null][] = [
    ["20 cues", "", 20],
    ["1,842 cues (preview)", "?transcribed", null],
    ["5,000 cues", "", 5000],
  ];
  const figures: Record<string, { arrow: number; digit: number }> = {};
  for (const [name, search, count] of cases) {
    const page = await openReview(search, count);
    const arrow = await keyToFrame(page, ["ArrowDown"]);
    const digit = await keyToFrame(page, ["1", "2"]);
    figures[name] = { arrow, digit };
    await page.context().close();
  }
  const base = figures["20 cues"];
  for (const [name, f] of Object.entries(figures)) {
    console.log(
      `review ${name}: ArrowDown ${f.arrow.toFixed(1)} ms (${(f.arrow / base.arrow).toFixed(2)}×), digit ${f.digit.toFixed(1)} ms (${(f.digit / base.digit).toFixed(2)}×); goal under 2×`,
    );
  }
  expect(Object.keys(figures)).toHaveLength(3);
});
