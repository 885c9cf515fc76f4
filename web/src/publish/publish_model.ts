// The Publish screen's form and the rules over it: the language kept in local storage, the web
// address made from a title, the episode list, the ten checks in their order, the record that
// `start_publish` is sent, how far a publish job has come, and the run the screen follows, kept
// so that coming back to the screen finds it.

import { jsonObject, jsonValue, readStored, removeStored, writeStored, type StorageLike, type StoredValue } from "../lib/page_storage";
import type { FilmView, Job, JobState } from "../lib/types";
import { siteTable, type SiteId } from "../lib/sites";
import type { PublishLang, PublishTexts } from "./publish_texts";

export const publishLangKey = "publish-lang";

/** The language kept in local storage: exactly "km" is Khmer; anything else, or none, English. */
export function readPublishLang(storage: StorageLike | null | undefined): PublishLang {
  const stored = readStored(storage, publishLangKey, (text) => (text === "km" || text === "en" ? text : null));
  return stored.state === "read" ? stored.value : "en";
}

/** Keeps the language; a storage that refuses it is let be. */
export function writePublishLang(storage: StorageLike | null | undefined, lang: PublishLang): void {
  writeStored(storage, publishLangKey, lang);
}

/** A series on the site, as `publish_series` lists it. */
export interface SiteSeries {
  id: number;
  title: string;
  title_km: string | null;
  slug: string;
  published: boolean;
  episodes: number;
  last_season: number;
}

/** A genre of the site, as `publish_genres` lists it. */
export interface Genre {
  id: number;
  name: string;
  name_km: string | null;
}

export interface EpisodeRow {
  path: string;
  title: string;
}

export type Target = "new" | "existing";

/** Everything the user fills in or chooses on the screen. */
export interface PublishForm {
  site: SiteId;
  target: Target;
  seriesId: number | null;
  season: string;
  title: string;
  titleKm: string;
  slug: string;
  slugTouched: boolean;
  synopsis: string;
  synopsisKm: string;
  credit: string;
  free: string;
  price: string;
  fullPrice: string;
  fullPriceWas: string;
  views: string;
  published: boolean;
  featured: boolean;
  color: string;
  poster: string | null;
  banner: string | null;
  episodes: EpisodeRow[];
  genres: number[];
}

export function initialForm(site: SiteId): PublishForm {
  return {
    site,
    target: "new",
    seriesId: null,
    season: "",
    title: "",
    titleKm: "",
    slug: "",
    slugTouched: false,
    synopsis: "",
    synopsisKm: "",
    credit: "",
    free: "3",
    price: "20",
    fullPrice: "4.99",
    fullPriceWas: "0",
    views: "0",
    published: false,
    featured: false,
    color: "",
    poster: null,
    banner: null,
    episodes: [],
    genres: [],
  };
}

/** Tells whether a text holds a Khmer letter. */
export function isKhmerText(text: string): boolean {
  return /[\u1780-\u17FF]/.test(text);
}

/** The web address made from a text: lower case, every other run of characters one "-", 80 at most. */
export function slugify(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 80);
}

export function episodeTitle(n: number, khmer: boolean): string {
  return khmer ? `ភាគ ${n}` : `Episode ${n}`;
}

/** A series' name: in Khmer its Khmer title when it has one. */
export function seriesLabel(series: SiteSeries, lang: PublishLang): string {
  return lang === "km" && series.title_km ? series.title_km : series.title;
}

/** The season that follows a series' last one, or empty when it has no seasons. */
export function nextSeasonText(series: SiteSeries | null | undefined): string {
  return series && series.last_season > 0 ? String(series.last_season + 1) : "";
}

/** The largest number each whole-number field holds: the site keeps the episode counts and coins
 * in 32 bits; views go up to the largest whole number that still goes out exact. */
export const wholeFieldMax = { free: 4294967295, price: 4294967295, views: Number.MAX_SAFE_INTEGER } as const;

/** A whole-number field: blank is 0; otherwise only the digits 0 to 9, up to `max`; NaN for anything else. */
export function wholeField(text: string, max: number): number {
  const digits = text.trim();
  if (digits === "") return 0;
  if (!/^[0-9]+$/.test(digits)) return NaN;
  const n = Number(digits);
  return n <= max ? n : NaN;
}

function coins(text: string): number {
  return wholeField(text, wholeFieldMax.price);
}

/** A price field: blank is 0; otherwise a plain decimal number ("4.99", "5", ".5"), never "1e3" or "0x10"; NaN for anything else. */
export function priceField(text: string): number {
  const written = text.trim();
  if (written === "") return 0;
  if (!/^([0-9]+(\.[0-9]*)?|\.[0-9]+)$/.test(written)) return NaN;
  const n = Number(written);
  return Number.isFinite(n) ? n : NaN;
}

/** A season is empty, or a whole number from 1 to 1000. */
export function seasonValid(text: string): boolean {
  if (text.trim() === "") return true;
  const n = wholeField(text, 1000);
  return n >= 1;
}

/** The season sent: null when blank, else its number. */
export function seasonValue(text: string): number | null {
  return text.trim() === "" ? null : Number(text);
}

export type CheckKey = keyof Pick<
  PublishTexts,
  "chooseSeries" | "needTitle" | "needSlug" | "needEpisode" | "badSeason" | "badFree" | "badPrice" | "badFull" | "badWas" | "badViews"
>;

/** The checks that fail, in the order they are made; the first is the one shown. */
export function publishChecks(form: PublishForm): CheckKey[] {
  const isNew = form.target === "new";
  const failed: CheckKey[] = [];
  if (!isNew && form.seriesId === null) failed.push("chooseSeries");
  if (isNew && form.title.trim() === "") failed.push("needTitle");
  if (isNew && slugify(form.slug) === "") failed.push("needSlug");
  if (form.episodes.length === 0) failed.push("needEpisode");
  if (!seasonValid(form.season)) failed.push("badSeason");
  if (isNew && Number.isNaN(wholeField(form.free, wholeFieldMax.free))) failed.push("badFree");
  // Coins are the first site's own selling; the other site has no such field.
  if (isNew && form.site === "orvanta" && Number.isNaN(coins(form.price))) failed.push("badPrice");
  if (isNew && (form.fullPrice.trim() === "" || Number.isNaN(priceField(form.fullPrice)))) failed.push("badFull");
  if (isNew && Number.isNaN(priceField(form.fullPriceWas))) failed.push("badWas");
  if (isNew && Number.isNaN(wholeField(form.views, wholeFieldMax.views))) failed.push("badViews");
  return failed;
}

export interface SiteAccount {
  url: string;
  email: string;
}

/** The part of a path before its last slash or backslash. */
export function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? "" : path.slice(0, cut);
}

/**
 * The folder the publish job is kept in: the film's, or with no film the first episode's. A
 * publish that takes up a stopped job (failed or paused) goes to that job's folder wherever its
 * videos now lie, so that it finds the series and the episodes that job put on the site.
 */
function publishJobDir(form: Pick<PublishForm, "episodes">, filmDir: string | null, stopped: Pick<Job, "dir" | "state"> | null): string {
  if (stopped && (stopped.state === "failed" || stopped.state === "paused")) return stopped.dir;
  return filmDir ?? folderOf(form.episodes[0]?.path ?? "");
}

/** The `start_publish` settings record, its keys in the order the back end reads them. */
export function startPublishSettings(form: PublishForm, account: SiteAccount, filmDir: string | null, stopped: Pick<Job, "dir" | "state"> | null = null) {
  return {
    site: form.site,
    url: account.url,
    email: account.email,
    dir: publishJobDir(form, filmDir, stopped),
    series: {
      title: form.title.trim(),
      slug: slugify(form.slug),
      title_km: form.titleKm.trim(),
      synopsis: form.synopsis.trim(),
      synopsis_km: form.synopsisKm.trim(),
      genres: form.genres,
      free_episodes: wholeField(form.free, wholeFieldMax.free),
      // The second site never shows the coins, so what was typed for the first one may not be a number.
      episode_price: Number.isNaN(coins(form.price)) ? 0 : coins(form.price),
      full_price: priceField(form.fullPrice),
      full_price_was: priceField(form.fullPriceWas),
      views_base: wholeField(form.views, wholeFieldMax.views),
      credit: form.credit.trim(),
      color: form.color,
      published: form.published,
      featured: form.featured,
    },
    poster: form.poster,
    banner: form.banner,
    episodes: form.episodes.map((episode) => ({ path: episode.path, title: episode.title })),
    series_id: form.target === "new" ? null : form.seriesId,
    season: seasonValue(form.season),
  };
}

/** Compares two names with the numbers inside them by value: "part-2" before "part-10". */
export function naturalCompare(a: string, b: string): number {
  const pieces = (s: string) => s.match(/\d+|\D+/g) ?? [];
  const x = pieces(a);
  const y = pieces(b);
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    const p = x[i];
    const q = y[i];
    if (p === q) continue;
    if (/^\d/.test(p) && /^\d/.test(q)) {
      const pv = p.replace(/^0+(?=\d)/, "");
      const qv = q.replace(/^0+(?=\d)/, "");
      if (pv.length !== qv.length) return pv.length - qv.length;
      if (pv !== qv) return pv < qv ? -1 : 1;
      continue;
    }
    return p < q ? -1 : 1;
  }
  if (x.length !== y.length) return x.length - y.length;
  return a < b ? -1 : a > b ? 1 : 0;
}

/**
 * Appends chosen videos in natural order, leaving out those already listed; each is titled by
 * its number in the whole list, in Khmer when the series has only a Khmer title.
 */
export function addEpisodes(episodes: EpisodeRow[], chosen: string[], form: Pick<PublishForm, "title" | "titleKm">): EpisodeRow[] {
  const khmer = form.titleKm.trim() !== "" && form.title.trim() === "";
  const listed = new Set(episodes.map((episode) => episode.path));
  const added: EpisodeRow[] = [];
  for (const path of [...chosen].sort(naturalCompare)) {
    if (listed.has(path)) continue;
    listed.add(path);
    added.push({ path, title: episodeTitle(episodes.length + added.length + 1, khmer) });
  }
  return added.length > 0 ? [...episodes, ...added] : episodes;
}

/** The list with the episode at `index` swapped with its neighbour `by` places away. */
export function moveEpisode(episodes: EpisodeRow[], index: number, by: -1 | 1): EpisodeRow[] {
  const other = index + by;
  if (other < 0 || other >= episodes.length) return episodes;
  const moved = [...episodes];
  [moved[index], moved[other]] = [moved[other], moved[index]];
  return moved;
}

/** What a change of film does to the form: its title fills the field of its language. */
export function withFilm(form: PublishForm, film: Pick<FilmView, "title">): PublishForm {
  const khmer = isKhmerText(film.title);
  const title = khmer ? "" : film.title;
  return { ...form, title, titleKm: khmer ? film.title : "", slugTouched: false, slug: slugify(title) };
}

/** What choosing a site does: its genres and series are asked again, and a new series is made. */
export function withSite(form: PublishForm, site: SiteId): PublishForm {
  return { ...form, site, genres: [], target: "new", seriesId: null };
}

/** The paused job's episodes: the first part is the series itself. */
export function pausedCounts(job: Job, episodeCount: number): { done: number; total: number } {
  return { done: Math.max(0, job.parts_done - 1), total: episodeCount };
}

/** The series a publish job's settings name: the id of one on the site (none for a new one), its season and its title. */
function jobSeries(job: Job): { seriesId: number | null; season: number | null; title: string } | null {
  const settings = job.settings as { series_id?: unknown; season?: unknown; series?: { title?: unknown } | null } | null;
  if (typeof settings !== "object" || settings === null) return null;
  const number = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : null);
  const title = settings.series?.title;
  return { seriesId: number(settings.series_id), season: number(settings.season), title: typeof title === "string" ? title : "" };
}

/**
 * What a stopped publish job has already put on the site: the new series it made (by its title),
 * or the series and season on the site it added episodes to. Try again must go on with that job,
 * so the fields that choose the series and season stay as they are while it holds something.
 */
export type SiteHold = { made: true; title: string } | { made: false; seriesId: number; season: number | null };

/**
 * Gives what the stopped job (failed or paused) holds on the site, for the target it was asked
 * for; none while it runs, once it is done, or while nothing of it is there yet. Its first part
 * makes the series (or only finds one already there); a part follows per episode.
 */
export function siteHold(job: Job | null, target: Target): SiteHold | null {
  if (!job || (job.state !== "failed" && job.state !== "paused")) return null;
  const series = jobSeries(job);
  if (!series) return null;
  if (target === "new") {
    // A new series' job that names a series id carries the one an earlier run of it made.
    return series.seriesId !== null || job.parts_done >= 1 ? { made: true, title: series.title } : null;
  }
  if (series.seriesId === null || job.parts_done < 2) return null;
  return { made: false, seriesId: series.seriesId, season: series.season };
}

/** The videos of a job's settings, in its order; none when its settings list none. */
function jobEpisodePaths(job: Job): string[] | null {
  const episodes = (job.settings as { episodes?: unknown } | null)?.episodes;
  if (!Array.isArray(episodes)) return null;
  return episodes.map((episode) => String((episode as { path?: unknown } | null)?.path ?? ""));
}

/**
 * Episode k (from 1) is up once the parts done pass it, and being sent while it is the part at
 * hand. Given its video, the episode is found where the job has it, so a list changed since the
 * job ran marks only the videos that job sent.
 */
export function episodeRowState(k: number, job: Job | null, path?: string): "done" | "now" | null {
  if (!job) return null;
  const paths = path === undefined ? null : jobEpisodePaths(job);
  if (paths) k = paths.indexOf(path!) + 1;
  if (k < 1) return null;
  if (k < job.parts_done) return "done";
  if (k === job.parts_done && job.state === "running") return "now";
  return null;
}

/** A site address without its scheme: "https://orvantamax.com" gives "orvantamax.com". */
export function addressWithoutScheme(url: string): string {
  return url.replace(/^[a-z][a-z0-9+.-]*:\/*/i, "");
}

// ---- The run the screen follows -----------------------------------------------------------------

export const followedRunKey = "publish-run";

/**
 * The publish run the screen follows: its job's id and the form as it stood when the run was
 * started. The form is kept as typed rather than read back from the job, whose settings may name
 * the series an earlier run made in place of the new series the user asked for.
 */
export interface FollowedRun {
  id: string;
  form: PublishForm;
}

const isText = (value: unknown): value is string => typeof value === "string";
const isFlag = (value: unknown): value is boolean => typeof value === "boolean";
const isCount = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const textOrNull = (value: unknown) => value === null || isText(value);

function isEpisodeRow(value: unknown): boolean {
  const row = jsonObject(value);
  return row !== null && isText(row.path) && isText(row.title);
}

// Whether each field of a stored form reads as the form holds it; every one is needed.
const formFields: { [K in keyof PublishForm]: (value: unknown) => boolean } = {
  site: (value) => siteTable.some((site) => site.id === value),
  target: (value) => value === "new" || value === "existing",
  seriesId: (value) => value === null || isCount(value),
  season: isText,
  title: isText,
  titleKm: isText,
  slug: isText,
  slugTouched: isFlag,
  synopsis: isText,
  synopsisKm: isText,
  credit: isText,
  free: isText,
  price: isText,
  fullPrice: isText,
  fullPriceWas: isText,
  views: isText,
  published: isFlag,
  featured: isFlag,
  color: isText,
  poster: textOrNull,
  banner: textOrNull,
  episodes: (value) => Array.isArray(value) && value.every(isEpisodeRow),
  genres: (value) => Array.isArray(value) && value.every(isCount),
};

/** The followed run a stored text holds; none for text that is not JSON or a field that does not read. */
export function readFollowedRun(text: string): FollowedRun | null {
  const stored = jsonObject(jsonValue(text));
  const form = jsonObject(stored?.form);
  if (stored === null || !isText(stored.id) || stored.id === "" || form === null) return null;
  const read: Record<string, unknown> = {};
  for (const [key, reads] of Object.entries(formFields)) {
    if (!Object.hasOwn(form, key) || !reads(form[key])) return null;
    read[key] = key === "episodes" ? (form.episodes as EpisodeRow[]).map(({ path, title }) => ({ path, title })) : form[key];
  }
  return { id: stored.id, form: read as unknown as PublishForm };
}

/** The stored followed run: none, the run, or one that did not read. */
export function loadFollowedRun(storage: StorageLike | null | undefined): StoredValue<FollowedRun> {
  return readStored(storage, followedRunKey, readFollowedRun);
}

/** Keeps the run the screen now follows; a storage that refuses it is let be. */
export function storeFollowedRun(storage: StorageLike | null | undefined, run: FollowedRun): void {
  writeStored(storage, followedRunKey, JSON.stringify(run));
}

/** Forgets the followed run: it is done, gone, or the screen follows none. */
export function dropFollowedRun(storage: StorageLike | null | undefined): void {
  removeStored(storage, followedRunKey);
}

/**
 * What coming back to the screen does with the run it followed, by its job as the job list has
 * it: a stopped run (failed or paused) is shown again with its form; a done one, or one the list
 * no longer holds once read, is forgotten; while it still runs, or the list could not be read,
 * the screen starts afresh and the run stays kept; before the list is read, the screen waits.
 */
export function followedRunOnEntry(
  job: { state: JobState } | null,
  list: "waiting" | "read" | "failed",
): "show" | "forget" | "afresh" | "wait" {
  if (job) {
    if (job.state === "failed" || job.state === "paused") return "show";
    return job.state === "done" ? "forget" : "afresh";
  }
  if (list === "waiting") return "wait";
  return list === "read" ? "forget" : "afresh";
}
