// The translation editor's rules: how long a Khmer line takes to say, changing lines by value,
// the filters, the row selection, the glossary rows and the cue handed over from other screens.

import { jsonObject, jsonValue } from "../lib/page_storage";
import type { Edit, SpeechRates, TranslatedLine, TranslationDoc } from "../lib/types";

/** What the time-to-say rule needs of a document or a progress answer. */
export interface Pace {
  rates: SpeechRates;
  base_rate: number;
  too_long: number;
}

const coeng = 0x17d2;

/** Counts a text's Khmer speech units, character by character (by code point). */
export function speechUnits(text: string): number {
  let units = 0;
  let previous = -1;
  for (const char of text) {
    const c = char.codePointAt(0)!;
    if (c >= 0x1780 && c <= 0x17b3) units += previous === coeng ? 0 : 1;
    else if ((c >= 0x30 && c <= 0x39) || (c >= 0x17e0 && c <= 0x17e9)) units += 1.5;
    else if ((c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a)) units += 0.5;
    previous = c;
  }
  return units;
}

const usable = (rate: number | null | undefined): rate is number => typeof rate === "number" && Number.isFinite(rate) && rate > 0;

/** The speaker's measured rate, else the film's default, else the base rate. */
export function speechRate(pace: Pace, speaker: number | null): number {
  const own = speaker === null ? undefined : pace.rates.speakers?.[`S${speaker}`];
  if (usable(own)) return own;
  if (usable(pace.rates.default)) return pace.rates.default;
  return usable(pace.base_rate) ? pace.base_rate : 8.0;
}

export interface TimeToSay {
  units: number;
  /** Seconds the text takes to say. */
  say: number;
  /** Seconds the cue lasts. */
  slot: number;
  tooLong: boolean;
}

export function timeToSay(pace: Pace, line: Pick<TranslatedLine, "start_ms" | "end_ms" | "speaker">, text: string): TimeToSay {
  const units = speechUnits(text);
  const say = units / speechRate(pace, line.speaker);
  const slot = Math.max(0, line.end_ms - line.start_ms) / 1000;
  return { units, say, slot, tooLong: say > pace.too_long * slot };
}

const one = (seconds: number) => seconds.toFixed(1);

export function sayOfSlot(t: TimeToSay): string {
  return `${one(t.say)} of ${one(t.slot)} s`;
}

export function sayEstimate(t: TimeToSay): string {
  return t.say > t.slot ? `≈ ${one(t.say)} s · ${one(t.say - t.slot)} s over` : `≈ ${sayOfSlot(t)}`;
}

/** Where the bar's mark stands: the point at which saying the line takes its whole cue. */
export const fitMarkPercent = 100 / 1.3;

/** How far the time-to-say bar is filled, in percent. */
export function fitFill(t: TimeToSay): number {
  const ratio = t.slot > 0 ? t.say / t.slot : t.units > 0 ? 1.3 : 0;
  return Math.min(100, (ratio / 1.3) * 100);
}

/** A line is long when it has text and takes too long to say. An empty line never is. */
export function isLong(pace: Pace, line: TranslatedLine): boolean {
  return line.text !== "" && timeToSay(pace, line, line.text).tooLong;
}

/**
 * Gives the document with the given texts (trimmed) put into their lines. An unchanged line keeps
 * its object; a changed one becomes edited and loses its failure. When nothing changed the very
 * document given is answered, so the history makes no step.
 */
export function applyTexts(doc: TranslationDoc, texts: ReadonlyMap<number, string>): TranslationDoc {
  let changed = false;
  const lines = doc.lines.map((line) => {
    const entry = texts.get(line.n);
    if (entry === undefined) return line;
    const text = entry.trim();
    if (text === line.text) return line;
    changed = true;
    return { ...line, text, edited: true, failed: null };
  });
  return changed ? { ...doc, lines } : doc;
}

export function setLineText(doc: TranslationDoc, n: number, text: string): TranslationDoc {
  return applyTexts(doc, new Map([[n, text]]));
}

/** What a save sends: every line, or the lines of the cues given, in order. */
export function editsOf(doc: TranslationDoc, cues?: ReadonlySet<number>): Edit[] {
  return doc.lines.filter((line) => cues === undefined || cues.has(line.n)).map((line) => ({ n: line.n, text: line.text, edited: line.edited }));
}

export type LineFilter = "all" | "long" | "failed" | "changed" | "edited";

export const lineFilters: { id: Exclude<LineFilter, "all">; label: string }[] = [
  { id: "long", label: "Long for dubbing" },
  { id: "failed", label: "Failed" },
  { id: "changed", label: "Changed in the source" },
  { id: "edited", label: "Edited by me" },
];

export type FilterCounts = Record<Exclude<LineFilter, "all">, number>;

export function passes(pace: Pace, line: TranslatedLine, filter: LineFilter): boolean {
  switch (filter) {
    case "all":
      return true;
    case "long":
      return isLong(pace, line);
    case "failed":
      return line.failed !== null;
    case "changed":
      return line.stale;
    case "edited":
      return line.edited;
  }
}

export function filterCounts(doc: TranslationDoc): FilterCounts {
  const counts: FilterCounts = { long: 0, failed: 0, changed: 0, edited: 0 };
  for (const line of doc.lines) {
    if (isLong(doc, line)) counts.long += 1;
    if (line.failed !== null) counts.failed += 1;
    if (line.stale) counts.changed += 1;
    if (line.edited) counts.edited += 1;
  }
  return counts;
}

export function shownLines(doc: TranslationDoc, filter: LineFilter): TranslatedLine[] {
  return filter === "all" ? doc.lines : doc.lines.filter((line) => passes(doc, line, filter));
}

/** A filter whose lines are all gone returns to "All". */
export function settleFilter(filter: LineFilter, counts: FilterCounts): LineFilter {
  return filter !== "all" && counts[filter] === 0 ? "all" : filter;
}

export function longCues(doc: TranslationDoc): number[] {
  return doc.lines.filter((line) => isLong(doc, line)).map((line) => line.n);
}

export function failedCues(doc: TranslationDoc): number[] {
  return doc.lines.filter((line) => line.failed !== null).map((line) => line.n);
}

export interface RowSelection {
  focus: number | null;
  anchor: number | null;
  picked: ReadonlySet<number>;
}

export const emptySelection: RowSelection = { focus: null, anchor: null, picked: new Set() };

export function selectOne(n: number): RowSelection {
  return { focus: n, anchor: n, picked: new Set([n]) };
}

export function toggleOne(selection: RowSelection, n: number): RowSelection {
  const picked = new Set(selection.picked);
  if (picked.has(n)) picked.delete(n);
  else picked.add(n);
  return { focus: n, anchor: n, picked };
}

export function selectRange(selection: RowSelection, order: readonly number[], n: number): RowSelection {
  const from = order.indexOf(selection.anchor ?? n);
  const to = order.indexOf(n);
  if (from < 0 || to < 0) return selectOne(n);
  const [low, high] = from < to ? [from, to] : [to, from];
  return { focus: n, anchor: selection.anchor ?? n, picked: new Set(order.slice(low, high + 1)) };
}

export function pickRow(selection: RowSelection, order: readonly number[], n: number, range: boolean, toggle: boolean): RowSelection {
  if (range) return selectRange(selection, order, n);
  if (toggle) return toggleOne(selection, n);
  return selectOne(n);
}

export function moveFocus(selection: RowSelection, order: readonly number[], step: number, extend: boolean): RowSelection {
  if (order.length === 0) return selection;
  const at = selection.focus === null ? -1 : order.indexOf(selection.focus);
  const target = at < 0 ? order[0] : order[Math.min(order.length - 1, Math.max(0, at + step))];
  return extend && at >= 0 ? selectRange(selection, order, target) : selectOne(target);
}

export function selectAll(selection: RowSelection, order: readonly number[]): RowSelection {
  const first = order.length > 0 ? order[0] : null;
  return { focus: selection.focus ?? first, anchor: selection.anchor ?? first, picked: new Set(order) };
}

/** Escape with several rows picked keeps only the focused one; otherwise nothing changes. */
export function keepFocused(selection: RowSelection): RowSelection {
  if (selection.picked.size <= 1) return selection;
  return selection.focus === null ? emptySelection : selectOne(selection.focus);
}

export interface GlossaryRow {
  id: number;
  term: string;
  km: string;
}

// A glossary is an object of term to Khmer, as its file holds it. Terms are the user's words and
// may be spelled like an object's own properties ("__proto__", "constructor", "toString"): they
// are read only as own keys, and a glossary the page makes has no prototype, so every term is a
// plain key of it.

let lastRowId = 0;

export function newGlossaryRow(term = "", km = ""): GlossaryRow {
  lastRowId += 1;
  return { id: lastRowId, term, km };
}

export function glossaryRows(glossary: Record<string, string>): GlossaryRow[] {
  return Object.entries(glossary).map(([term, km]) => newGlossaryRow(term, km));
}

/** The glossary the rows save: both sides filled, trimmed, and the later of two equal terms. */
export function glossaryOf(rows: readonly GlossaryRow[]): Record<string, string> {
  const glossary: Record<string, string> = Object.create(null);
  for (const row of rows) {
    const term = row.term.trim();
    const km = row.km.trim();
    if (term === "" || km === "") continue;
    delete glossary[term];
    glossary[term] = km;
  }
  return glossary;
}

/** Whether two glossaries hold the same terms with the same Khmer, in whatever order. */
export function sameGlossary(a: Record<string, string>, b: Record<string, string>): boolean {
  const entries = Object.entries(a);
  if (entries.length !== Object.keys(b).length) return false;
  return entries.every(([term, km]) => Object.hasOwn(b, term) && b[term] === km);
}

/**
 * The rows once the film's glossary was read again. Rows that already make that glossary stay
 * as they are, those the user is still filling in included, so nothing typed is lost and the
 * field being typed in keeps its place. A glossary changed on disk is taken: a row whose term it
 * still holds keeps its id (and so its field) with the Khmer the file gives, a row not filled in
 * yet stays, the others go, and the new terms follow in the file's order.
 */
export function reloadedGlossaryRows(rows: readonly GlossaryRow[], glossary: Record<string, string>): readonly GlossaryRow[] {
  if (sameGlossary(glossaryOf(rows), glossary)) return rows;
  const taken = new Set<string>();
  const kept: GlossaryRow[] = [];
  for (const row of rows) {
    const term = row.term.trim();
    if (term !== "" && Object.hasOwn(glossary, term) && !taken.has(term)) {
      taken.add(term);
      kept.push(row.km.trim() === glossary[term] ? row : { ...row, km: glossary[term] });
    } else if (term === "" || row.km.trim() === "") kept.push(row);
  }
  for (const [term, km] of Object.entries(glossary)) if (!taken.has(term)) kept.push(newGlossaryRow(term, km));
  return kept;
}

/** A path with "\" and "/" taken alike, so a hand-off matches whichever the back end wrote. */
function samePath(a: string, b: string): boolean {
  return a.replace(/\\/g, "/") === b.replace(/\\/g, "/");
}

/** A cue another screen hands over: the Khmer cue file it belongs to and its number. */
export interface HandedCue {
  srt: string;
  n: number;
}

/** The hand-off a stored text holds, or none when it does not read. */
export function readHandedCue(text: string): HandedCue | null {
  const value = jsonObject(jsonValue(text));
  if (value === null || typeof value.srt !== "string" || typeof value.n !== "number") return null;
  return { srt: value.srt, n: value.n };
}

/**
 * The cue another screen handed over for this Khmer file, when the document has it; none for no
 * hand-off, one for another file or for a missing cue.
 */
export function handedCue(handed: HandedCue | null, out: string, doc: TranslationDoc): number | null {
  if (handed === null || !samePath(handed.srt, out)) return null;
  return doc.lines.some((line) => line.n === handed.n) ? handed.n : null;
}

/** Whole hours, minutes and seconds of a cue's start, each of two digits: "01:02:03". */
export function clockText(ms: number): string {
  const total = Number.isFinite(ms) && ms > 0 ? Math.floor(ms / 1000) : 0;
  const two = (v: number) => String(v).padStart(2, "0");
  return `${two(Math.floor(total / 3600))}:${two(Math.floor(total / 60) % 60)}:${two(total % 60)}`;
}
