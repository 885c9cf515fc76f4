// The preview's publish screen back end: sign-in to the two sites, their series and genres, and
// the publish jobs.

import type { Job } from "../lib/types";
import { emitJob, fail, findFilm, shared, type Args } from "./state";
import { deepCopy } from "./sample";
import { hasSim, newJob, resumeSim, startSim } from "./sim";

const siteKeys = { orvanta: "orvanta_max", telmaro: "telmaro_drama" } as const;
const siteNames = { orvanta: "Orvanta Max", telmaro: "Telmaro Drama" } as const;

type SiteKey = keyof typeof siteKeys;

function siteOf(value: unknown): SiteKey {
  return value === "telmaro" ? "telmaro" : "orvanta";
}

function signedIn(site: SiteKey): void {
  if (!shared.keys[siteKeys[site]]) fail(`No ${siteNames[site]} password is saved. Sign in in Settings first.`);
}

interface SentSettings {
  url?: unknown;
  dir?: unknown;
  series?: { title?: unknown; slug?: unknown } | null;
  episodes?: { path: string; title: string }[];
  series_id?: number | null;
  season?: number | null;
}

const baseUrl = (url: unknown) => String(url ?? "").trim().replace(/\/+$/, "");

function fnv1a64(text: string): string {
  let hash = 0xcbf29ce484222325n;
  for (const byte of new TextEncoder().encode(text)) hash = ((hash ^ BigInt(byte)) * 0x100000001b3n) & 0xffffffffffffffffn;
  return hash.toString(16).padStart(16, "0");
}

/** The job's id as the back end makes it: from the site's address and which series is meant. */
function publishJobId(settings: SentSettings): string {
  const season = settings.season ?? null;
  const label =
    settings.series_id != null
      ? `series ${settings.series_id} season ${season === null ? "None" : `Some(${season})`}`
      : `${String(settings.series?.slug ?? "")}\n${String(settings.series?.title ?? "")}`;
  return `publish-${fnv1a64(`${baseUrl(settings.url)}\n${label}`)}`;
}

/**
 * Refuses, as the back end does, a publish of another series or season while a stopped one of the
 * folder with some of the same videos has put its series or an episode on the same site.
 */
function refuseAnotherSeries(asked: SentSettings, id: string): void {
  const paths = new Set((asked.episodes ?? []).map((episode) => episode.path));
  for (const job of shared.jobs.values()) {
    if (job.tool !== "publish" || job.state === "done" || job.dir !== String(asked.dir ?? "")) continue;
    const sent = (job.settings ?? {}) as SentSettings;
    if (baseUrl(sent.url) !== baseUrl(asked.url) || (job.id === id && (sent.season ?? null) === (asked.season ?? null))) continue;
    if (!(sent.episodes ?? []).some((episode) => paths.has(episode.path))) continue;
    if (sent.series_id == null && job.parts_done >= 1) {
      fail(`An unfinished publish of these videos already made the series "${String(sent.series?.title ?? "")}" on the site. Try it again with that series to add the episodes left to it.`);
    }
    if (sent.series_id != null && job.parts_done >= 2) {
      const season = sent.season != null ? `, season ${sent.season},` : "";
      fail(`An unfinished publish of these videos already added episodes to series ${sent.series_id}${season} on the site. Try it again with that series and season to add the episodes left to it.`);
    }
  }
}

/** Answers the commands whose name contains `publish`, and the site sign-in and sign-out. */
export async function publishMock(name: string, args: Args): Promise<unknown> {
  switch (name) {
    case "orvanta_sign_in": {
      const site = siteOf(args.site);
      const url = String(args.url ?? "").trim().replace(/\/+$/, "");
      if (!url.startsWith("https://") && !url.startsWith("http://localhost") && !url.startsWith("http://127.0.0.1")) {
        fail("The site address must start with https://.");
      }
      if (String(args.password ?? "").length < 4) fail("The site said: That email and password do not match an admin account.");
      shared.keys[siteKeys[site]] = true;
      const email = String(args.email ?? "").replace(/\s/g, "");
      if (site === "orvanta") {
        shared.settings.orvanta_url = url;
        shared.settings.orvanta_email = email;
      } else {
        shared.settings.telmaro_url = url;
        shared.settings.telmaro_email = email;
      }
      return null;
    }
    case "orvanta_sign_out": {
      const site = siteOf(args.site);
      shared.keys[siteKeys[site]] = false;
      if (site === "orvanta") shared.settings.orvanta_email = "";
      else shared.settings.telmaro_email = "";
      return null;
    }
    case "publish_series":
      signedIn(siteOf(args.site));
      return [
        { id: 7, title: "The River House", title_km: "ផ្ទះមាត់ទន្លេ", slug: "the-river-house", published: true, episodes: 12, last_season: 1 },
        { id: 9, title: "Night Market", title_km: null, slug: "night-market", published: false, episodes: 0, last_season: 0 },
      ];
    case "publish_genres":
      signedIn(siteOf(args.site));
      return [
        { id: 1, name: "Drama", name_km: "រឿងភាគ" },
        { id: 2, name: "Comedy", name_km: "កំប្លែង" },
        { id: 3, name: "Action", name_km: null },
      ];
    case "publish_tint":
      return "#3a5bd0";
    case "publish_found": {
      const film = findFilm(args.dir);
      const dir = String(args.dir ?? "");
      const stem = String(args.stem ?? film?.stem ?? "film");
      return {
        episodes: [1, 2, 3, 4].map((n) => `${dir}/episodes/${film?.title ?? stem} ep-0${n}.mp4`),
        banner: `${dir}/${stem}.banner.jpg`,
      };
    }
    case "start_publish": {
      // Everything comes in the one settings record, as the back end reads it.
      const settings = (args.settings ?? {}) as Args & SentSettings;
      const episodes = settings.episodes ?? [];
      if (episodes.length === 0) fail("Add at least one episode.");
      signedIn(siteOf(settings.site));
      const address = baseUrl(settings.url);
      const seriesId = settings.series_id ?? null;
      const id = publishJobId(settings);
      refuseAnotherSeries(settings, id);
      if (hasSim(id)) {
        const resumed = resumeSim(id);
        if (resumed && resumed.state !== "done") return deepCopy(resumed);
      }
      const job: Job = newJob(id, "publish", String(settings.dir ?? ""), episodes.length + 1, { settings: deepCopy(settings) });
      return deepCopy(
        startSim(job, {
          tickMs: 150,
          step: 0.25,
          emit: emitJob,
          note: (part, running) => (part <= 1 ? "Creating the series" : `Uploading episode ${part - 1} of ${running.parts_total - 1}`),
          onDone: (done) => {
            done.output = `${address}/admin/series/${String(seriesId ?? 12)}`;
          },
        }),
      );
    }
    default:
      return fail(`No mock for ${name}`);
  }
}
