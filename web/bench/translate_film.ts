// The film the Translate benchmarks open: a finished translation of `cues` generated lines and
// the answers of a back end that holds it, with the glossary given.

const khmer = ["ខ្ញុំនៅផ្សារ។", "ឲ្យសំបុត្រមក។", "ស្អែក នៅវត្ត។", "កុំងាកក្រោយ។"];

export const benchFilm = {
  dir: "/lib/Bench",
  version: 1,
  title: "Bench",
  stem: "bench",
  source: "bench.en.srt",
  facts: null,
  created_at: 1,
  files: [
    { name: "bench.en.srt", size_bytes: 1, record: null, stale_inputs: [] },
    { name: "bench.km.srt", size_bytes: 1, record: null, stale_inputs: [] },
  ],
  chain: null,
};

/** What opening the film's translation answers. */
export function translateView(cues: number, glossary: Record<string, string> = {}) {
  const lines = Array.from({ length: cues }, (_, i) => ({
    n: i + 1,
    start_ms: i * 2500,
    end_ms: i * 2500 + 2000,
    speaker: (i % 4) + 1,
    text: khmer[i % khmer.length],
    source: `Line ${i + 1} of the generated source, long enough to wrap like speech does.`,
    failed: null,
    edited: false,
    stale: false,
  }));
  const doc = { lines, source: "/lib/Bench/bench.en.srt", stale: [], removed: [], proposals: {}, rates: { default: null, speakers: {} }, base_rate: 8, too_long: 1.1 };
  return { source: "/lib/Bench/bench.en.srt", from: "en", source_cues: cues, has_tags: true, out: "/lib/Bench/bench.km.srt", doc, glossary, engine: "Test replay · nothing sent" };
}

/** The back end's answers for the Translate screen over the film; saves succeed. */
export function translateAnswers(cues: number, glossary: Record<string, string> = {}): Record<string, unknown> {
  return {
    list_films: [benchFilm],
    list_jobs: [],
    key_statuses: {},
    get_settings: { translate_engine: "gemini" },
    translate_open: translateView(cues, glossary),
    translate_quote: { cues, chars: cues * 40, engine: "Test replay · nothing sent", estimate: null },
    translate_save: null,
    translate_save_glossary: null,
  };
}
