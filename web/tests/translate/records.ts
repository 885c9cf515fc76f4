// Small builders of the translation records for the translate screen's tests.

import type { TranslatedLine, TranslateView, TranslationDoc } from "../../src/lib/types";

export function line(n: number, fields: Partial<TranslatedLine> = {}): TranslatedLine {
  return {
    n,
    start_ms: (n - 1) * 3000,
    end_ms: (n - 1) * 3000 + 2500,
    speaker: 1,
    text: "សួស្តី",
    source: `Line ${n}`,
    failed: null,
    edited: false,
    stale: false,
    ...fields,
  };
}

export function doc(lines: TranslatedLine[], fields: Partial<TranslationDoc> = {}): TranslationDoc {
  return {
    lines,
    source: "/lib/F/f.en.srt",
    stale: [],
    removed: [],
    proposals: {},
    rates: { default: null, speakers: {} },
    base_rate: 8.0,
    too_long: 1.1,
    ...fields,
  };
}

export function view(fields: Partial<TranslateView> = {}): TranslateView {
  return {
    source: "/lib/F/f.en.srt",
    from: "en",
    source_cues: 3,
    has_tags: true,
    out: "/lib/F/f.km.srt",
    doc: null,
    glossary: {},
    engine: "Gemini · gemini-3.8-flash",
    ...fields,
  };
}
