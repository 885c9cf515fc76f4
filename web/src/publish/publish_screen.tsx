// Step 8: sends a series of episode videos to a publishing site, as a new series or into one
// already there, and follows the upload job episode by episode. Its texts read in English or
// Khmer, as the user chooses on the screen.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { appStore, currentFilm } from "../lib/app_store";
import { inApp } from "../lib/bridge";
import { api, callCommand, fileNameOf, openDialog, openUrl } from "../lib/commands";
import { errorText } from "../lib/errors";
import { jobFraction, jobStore, offers, runsElsewhere } from "../lib/job_store";
import { pageStorage } from "../lib/page_storage";
import { siteTable, type SiteId } from "../lib/sites";
import { useStore } from "../lib/store";
import type { Job } from "../lib/types";
import { Button } from "../shared/button";
import { Icon } from "../shared/icon";
import { Port, ToolLayout, ToolStrip } from "../shared/tool_layout";
import {
  addEpisodes,
  addressWithoutScheme,
  dropFollowedRun,
  episodeRowState,
  episodeTitle,
  followedRunOnEntry,
  initialForm,
  isKhmerText,
  loadFollowedRun,
  moveEpisode,
  nextSeasonText,
  pausedCounts,
  publishChecks,
  readPublishLang,
  seasonValid,
  seasonValue,
  seriesLabel,
  siteHold,
  slugify,
  startPublishSettings,
  storeFollowedRun,
  withFilm,
  withSite,
  writePublishLang,
  type CheckKey,
  type EpisodeRow,
  type Genre,
  type PublishForm,
  type SiteAccount,
  type SiteSeries,
} from "./publish_model";
import { publishTexts, type PublishLang, type PublishTexts } from "./publish_texts";
import { BarFill } from "../shared/bar_fill";

const videoExtensions = ["mp4", "m4v", "webm"];
const pictureExtensions = ["jpg", "jpeg", "png", "webp"];

// What the choosers stand for in the preview, where no dialog opens.
const previewVideos = ["/Users/you/Movies/Lecture recording chunks/Lecture recording part-10.mp4", "/Users/you/Movies/Lecture recording chunks/Lecture recording part-2.mp4"];
const previewPicture = "/Users/you/Pictures/Key art.jpg";

const publishApi = {
  genres: (site: SiteId) => callCommand<Genre[]>("publish_genres", { site }),
  series: (site: SiteId) => callCommand<SiteSeries[]>("publish_series", { site }),
  found: (dir: string, stem: string) => callCommand<{ episodes: string[]; banner: string | null }>("publish_found", { dir, stem }),
  tint: (poster: string) => callCommand<string>("publish_tint", { poster }),
  start: (settings: ReturnType<typeof startPublishSettings>) => callCommand<Job>("start_publish", { settings }),
};

function reportError(reason: unknown): void {
  appStore.setError(errorText(reason));
}

async function chooseVideos(): Promise<string[]> {
  if (!inApp) return previewVideos;
  const chosen = await openDialog({ multiple: true, filters: [{ name: "Video", extensions: videoExtensions }] });
  if (chosen === null) return [];
  return Array.isArray(chosen) ? chosen : [chosen];
}

async function choosePicture(): Promise<string | null> {
  if (!inApp) return previewPicture;
  const chosen = await openDialog({ multiple: false, filters: [{ name: "Picture", extensions: pictureExtensions }] });
  return typeof chosen === "string" ? chosen : null;
}

function two(n: number): string {
  return String(n).padStart(2, "0");
}

export function PublishScreen() {
  const sites = useStore(appStore, (s) => s.publishSites);
  const film = useStore(appStore, (s) => currentFilm(s));
  const [lang, setLang] = useState<PublishLang>(() => readPublishLang(pageStorage("local")));
  const t = publishTexts[lang];
  const [form, setForm] = useState<PublishForm>(() => initialForm(sites[0] ?? "orvanta"));
  const [account, setAccount] = useState<SiteAccount | null>(null);
  const [genreList, setGenreList] = useState<Genre[] | null>(null);
  const [seriesList, setSeriesList] = useState<SiteSeries[] | null>(null);
  const [seriesLoading, setSeriesLoading] = useState(false);
  const [jobId, setJobId] = useState<string | null>(null);
  const job = useStore(jobStore, (s) => (jobId ? (s.jobs.get(jobId) ?? null) : null));
  // The run this screen followed when it was last left (or the program closed): shown again
  // while it stands stopped, so that a mend goes on with it.
  const [stored] = useState(() => loadFollowedRun(pageStorage("local")));
  const storedId = stored.state === "read" ? stored.value.id : null;
  const storedJob = useStore(jobStore, (s) => (storedId ? (s.jobs.get(storedId) ?? null) : null));
  const listState = useStore(jobStore, (s) => (s.loaded ? "read" : s.loadError !== null ? "failed" : "waiting"));
  const [entry, setEntry] = useState<"deciding" | "shown" | "afresh">(storedId ? "deciding" : "afresh");

  const running = job !== null && (job.state === "running" || job.state === "queued");
  // While the screen waits to know whether the run it followed is to be shown again, nothing is
  // edited that showing it would replace.
  const locked = running || job?.state === "done" || entry === "deciding";
  const isNew = form.target === "new";
  const chosenSeries = seriesList?.find((series) => series.id === form.seriesId) ?? null;
  // While the stopped job has a series or an episode on the site, Try again goes on with it: the
  // fields that choose the series and season stay as that job was sent.
  const hold = siteHold(job, form.target);
  const seriesFixed = hold !== null;
  const checks = publishChecks(form);
  const firstCheck = checks.length > 0 ? t[checks[0]] : null;
  const invalid = (check: CheckKey) => (checks.includes(check) ? true : undefined);
  const siteName = siteTable.find((site) => site.id === form.site)?.name ?? form.site;

  const change = (fields: Partial<PublishForm>) => setForm((before) => ({ ...before, ...fields }));
  const siteRef = useRef(form.site);
  siteRef.current = form.site;

  // Forgets the job the screen follows, here and in the page's storage.
  function forgetJob() {
    setJobId(null);
    dropFollowedRun(pageStorage("local"));
  }

  useEffect(() => {
    if (stored.state === "dropped") dropFollowedRun(pageStorage("local"));
  }, [stored]);

  // On coming back: the followed run is shown again, with its form, once the job list tells
  // where it stands.
  useEffect(() => {
    if (entry !== "deciding" || stored.state !== "read") return;
    const outcome = followedRunOnEntry(storedJob, listState);
    if (outcome === "wait") return;
    if (outcome === "show") {
      setForm(stored.value.form);
      setJobId(stored.value.id);
      setEntry("shown");
      return;
    }
    if (outcome === "forget") dropFollowedRun(pageStorage("local"));
    setEntry("afresh");
  }, [entry, stored, storedJob, listState]);

  // A run over; it is not shown again.
  const jobDone = job?.state === "done";
  useEffect(() => {
    if (jobDone) dropFollowedRun(pageStorage("local"));
  }, [jobDone]);

  // The chosen site's account and genres, asked again whenever the site changes; an answer for a
  // site no longer chosen is dropped.
  useEffect(() => {
    let live = true;
    setAccount(null);
    setGenreList(null);
    setSeriesList(null);
    setSeriesLoading(false);
    const site = siteTable.find((entry) => entry.id === form.site);
    api.getSettings().then(
      (settings) => live && site && setAccount({ url: site.url(settings), email: site.email(settings) }),
      (reason) => live && reportError(reason),
    );
    publishApi.genres(form.site).then(
      (list) => live && setGenreList(list),
      (reason) => {
        if (!live) return;
        setGenreList([]);
        reportError(reason);
      },
    );
    return () => {
      live = false;
    };
  }, [form.site]);

  // A new film fills the titles and the episodes it was cut into. A run shown again keeps its
  // own form until another film is chosen.
  const filmDir = film?.dir ?? null;
  const filmRef = useRef(film);
  filmRef.current = film;
  const filledFor = useRef<string | null | undefined>(undefined);
  useEffect(() => {
    if (entry === "deciding") return;
    const changed = filledFor.current !== undefined && filledFor.current !== filmDir;
    filledFor.current = filmDir;
    if (entry === "shown" && !changed) return;
    const chosen = filmRef.current;
    if (!chosen) return;
    let live = true;
    setForm((before) => withFilm(before, chosen));
    if (changed) forgetJob();
    const khmer = isKhmerText(chosen.title);
    publishApi.found(chosen.dir, chosen.stem).then(
      (found) => {
        if (!live) return;
        change({ episodes: found.episodes.map((path, i) => ({ path, title: episodeTitle(i + 1, khmer) })), banner: found.banner });
      },
      (reason) => live && reportError(reason),
    );
    return () => {
      live = false;
    };
  }, [filmDir, entry]);

  // A run shown again for a series already on the site lists the site's series, as choosing
  // that target does, keeping the series and season the run was sent with.
  useEffect(() => {
    if (entry !== "shown" || stored.state !== "read" || stored.value.form.target !== "existing") return;
    loadSeries(stored.value.form.site, false);
  }, [entry, stored]);

  function chooseLang(next: PublishLang) {
    setLang(next);
    writePublishLang(pageStorage("local"), next);
  }

  function chooseSite(site: SiteId) {
    if (site !== form.site) setForm((before) => withSite(before, site));
  }

  function setTitle(title: string) {
    setForm((before) => ({ ...before, title, ...(before.slugTouched ? {} : { slug: slugify(title) }) }));
  }

  function chooseTarget(target: "new" | "existing") {
    if (target === "new") {
      change({ target, season: "" });
      return;
    }
    if (seriesList !== null) {
      change({ target, season: nextSeasonText(chosenSeries) });
      return;
    }
    change({ target });
    if (seriesLoading) return;
    loadSeries(form.site, true);
  }

  // Asks for the site's series; `chooseFirst` chooses the first one listed and its next season.
  function loadSeries(site: SiteId, chooseFirst: boolean) {
    setSeriesLoading(true);
    // A list that comes for a site no longer chosen is dropped.
    publishApi.series(site).then(
      (list) => {
        if (siteRef.current !== site) return;
        setSeriesLoading(false);
        setSeriesList(list);
        if (!chooseFirst) return;
        const first = list[0] ?? null;
        change({ seriesId: first?.id ?? null, season: nextSeasonText(first) });
      },
      (reason) => {
        if (siteRef.current !== site) return;
        setSeriesLoading(false);
        setSeriesList([]);
        reportError(reason);
      },
    );
  }

  function chooseSeries(id: number) {
    const series = seriesList?.find((entry) => entry.id === id) ?? null;
    change({ seriesId: id, season: nextSeasonText(series) });
  }

  async function addVideos() {
    try {
      const chosen = await chooseVideos();
      if (chosen.length === 0) return;
      setForm((before) => ({ ...before, episodes: addEpisodes(before.episodes, chosen, before) }));
    } catch (reason) {
      reportError(reason);
    }
  }

  async function pickPicture(which: "poster" | "banner") {
    let path: string | null;
    try {
      path = await choosePicture();
    } catch (reason) {
      reportError(reason);
      return;
    }
    if (!path) return;
    change({ [which]: path });
    if (which !== "poster") return;
    // A colour that cannot be picked leaves the one there.
    publishApi.tint(path).then(
      (color) => change({ color }),
      () => undefined,
    );
  }

  function setEpisodes(episodes: EpisodeRow[]) {
    change({ episodes });
  }

  async function publish() {
    if (checks.length > 0 || !account) return;
    try {
      const sent = form;
      const answer = await publishApi.start(startPublishSettings(sent, account, filmDir, job));
      // A stopped job of this id is the run before this one, unless it is newer than the answer;
      // one that runs is already ahead of it.
      const known = jobStore.get().jobs.get(answer.id);
      const ahead = known && (known.state === "running" || known.state === "queued" || known.updated_at > answer.updated_at);
      if (!ahead) jobStore.put(answer);
      setJobId(answer.id);
      // A run whose end came in before this answer is over, and is not kept to be shown again.
      if (jobStore.get().jobs.get(answer.id)?.state !== "done") storeFollowedRun(pageStorage("local"), { id: answer.id, form: sent });
    } catch (reason) {
      reportError(reason);
    }
  }

  // ---- Strip ----
  const firstEpisode = form.episodes[0]?.path ?? null;
  const input = (
    <Port side="in" file={film ? film.source : firstEpisode ? fileNameOf(firstEpisode) : null} film={film ? film.title : null} facts={t.episodesN(form.episodes.length)} />
  );
  const output = (
    <Port
      side="out"
      file={account ? addressWithoutScheme(account.url) : null}
      facts={account ? (!isNew && chosenSeries ? seriesLabel(chosenSeries, lang) : account.email) : undefined}
    />
  );
  let status: ReactNode;
  let secondary: ReactNode = null;
  let primary: ReactNode;
  const count = form.episodes.length;
  // A stopped job is taken up again through the form as it stands, in that job's folder: the back
  // end resumes it when the form is as the job's settings, and otherwise opens the job of the form,
  // which carries on from what the stopped one put on the site.
  const ready = firstCheck === null && account !== null;
  if (job?.state === "failed") {
    status = (
      <span className="strip-failed" role="alert" title={job.error ?? ""}>
        {t.failed(job.error ?? "")}
      </span>
    );
    primary = offers(job, "try_again") ? (
      <Button variant="primary" size="strip" disabled={!ready} title={firstCheck ?? undefined} onClick={() => void publish()}>
        {t.tryAgain}
      </Button>
    ) : null;
  } else if (job?.state === "paused") {
    const { done, total } = pausedCounts(job, count);
    status = t.paused(done, total);
    primary = offers(job, "resume") ? (
      <Button variant="primary" size="strip" disabled={!ready} title={firstCheck ?? undefined} onClick={() => void publish()}>
        {t.resume}
      </Button>
    ) : null;
  } else if (job && running) {
    const host = job.on_another_computer ?? "";
    const elsewhere = host === "" ? t.elsewhere : job.taken_over === true ? t.takenOver(host) : t.elsewhereComputer(host);
    status = `${runsElsewhere(job) ? elsewhere : job.note ? t.note(job.note) : t.starting} · ${Math.round(jobFraction(job) * 100)}%`;
    secondary = offers(job, "pause") ? (
      <Button size="strip" onClick={() => void jobStore.pause(job)}>
        <Icon name="pause" size={14} /> {t.pause}
      </Button>
    ) : null;
    primary = (
      <Button variant="primary" size="strip" disabled title={t.publishing}>
        {t.publishN(count)}
      </Button>
    );
  } else if (job?.state === "done") {
    status = <span className="done-text">{t.published(count)}</span>;
    const address = job.output;
    primary = (
      <Button variant="primary" size="strip" disabled={!address} onClick={() => address && void openUrl(address).catch(reportError)}>
        {t.open(siteName)}
      </Button>
    );
  } else {
    if (firstCheck) status = <span className="strip-warn">{firstCheck}</span>;
    else if (isNew) status = form.published ? t.liveSoon : t.draftOnly;
    else if (chosenSeries) status = t.addsTo(seriesLabel(chosenSeries, lang), form.season.trim() === "" ? null : seasonValue(form.season));
    primary = (
      <Button variant="primary" size="strip" disabled={firstCheck !== null} title={firstCheck ?? undefined} onClick={() => void publish()}>
        {t.publishN(count)}
      </Button>
    );
  }

  // ---- Left panel ----
  const signedIn = siteTable.filter((site) => sites.includes(site.id));
  let holdNote: string | null = null;
  if (hold) {
    const action = job?.state === "paused" ? t.resume : t.tryAgain;
    if (hold.made) holdNote = t.heldNew(hold.title, action);
    else {
      const held = seriesList?.find((series) => series.id === hold.seriesId);
      holdNote = t.heldExisting(held ? seriesLabel(held, lang) : `${t.series} ${hold.seriesId}`, hold.season, action);
    }
  }
  let seasonNote = t.seasonExisting;
  if (isNew) seasonNote = t.seasonNew;
  else if (chosenSeries && chosenSeries.last_season === 0 && form.season.trim() !== "") {
    seasonNote = t.seasonNoneYet(seriesLabel(chosenSeries, lang), chosenSeries.episodes, seasonValue(form.season) ?? 0);
  }
  const left = (
    <div className="settings-panel publish-settings">
      <div className="publish-lang" role="group" aria-label={t.language}>
        <button type="button" className="btn btn-secondary" aria-pressed={lang === "en"} onClick={() => chooseLang("en")}>
          English
        </button>
        <button type="button" className="btn btn-secondary publish-km" lang="km" aria-pressed={lang === "km"} onClick={() => chooseLang("km")}>
          ខ្មែរ
        </button>
      </div>
      <fieldset className="publish-fields" disabled={locked}>
        <section className="side-section">
          <h2>{t.where}</h2>
          {holdNote ? <p className="note publish-held">{holdNote}</p> : null}
          {signedIn.length > 1 ? (
            <div className="publish-lang publish-sites" role="group" aria-label={t.site}>
              {signedIn.map((site) => (
                <button key={site.id} type="button" className="btn btn-secondary" aria-pressed={site.id === form.site} disabled={seriesFixed} onClick={() => chooseSite(site.id)}>
                  {site.name}
                </button>
              ))}
            </div>
          ) : null}
          <label className="check">
            <input type="radio" name="publish-target" checked={isNew} disabled={seriesFixed} onChange={() => chooseTarget("new")} />
            {t.newSeries}
          </label>
          <label className="check">
            <input type="radio" name="publish-target" checked={!isNew} disabled={seriesFixed} onChange={() => chooseTarget("existing")} />
            {t.existingSeries}
          </label>
          {!isNew ? (
            seriesList === null ? (
              <p className="note">{t.loadingSeries}</p>
            ) : seriesList.length === 0 ? (
              <p className="note">{t.noSeries}</p>
            ) : (
              <label className="field">
                {t.series}
                <select className="select" value={form.seriesId ?? ""} disabled={seriesFixed} onChange={(event) => chooseSeries(Number(event.target.value))}>
                  {seriesList.map((series) => (
                    <option key={series.id} value={series.id}>
                      {seriesLabel(series, lang)}
                      {t.option(series.episodes, series.last_season, series.published)}
                    </option>
                  ))}
                </select>
              </label>
            )
          ) : null}
          <label className="field">
            {t.season}
            <input
              className="input mono"
              inputMode="numeric"
              placeholder={isNew ? t.seasonNone : t.seasonSame}
              value={form.season}
              disabled={seriesFixed}
              aria-invalid={seasonValid(form.season) ? undefined : true}
              onChange={(event) => change({ season: event.target.value })}
            />
          </label>
          <FieldError text={checks.includes("badSeason") ? t.badSeason : null} />
          <p className="note">{seasonNote}</p>
        </section>
        {isNew ? (
          <section className="side-section">
            <h2>{t.series}</h2>
            <label className="field">
              {t.titleEn}
              <input
                className="input"
                value={form.title}
                disabled={seriesFixed}
                aria-invalid={form.title.trim() === "" ? true : undefined}
                onChange={(event) => setTitle(event.target.value)}
              />
            </label>
            <label className="field">
              {t.titleKm}
              <input className="input khmer" lang="km" value={form.titleKm} onChange={(event) => change({ titleKm: event.target.value })} />
            </label>
            <label className="field">
              {t.slug}
              <span className="publish-slug">
                <span className="mono muted">/series/</span>
                <input
                  className="input mono"
                  value={form.slug}
                  disabled={seriesFixed}
                  aria-invalid={slugify(form.slug) === "" ? true : undefined}
                  onChange={(event) => change({ slug: event.target.value, slugTouched: true })}
                />
              </span>
            </label>
            <label className="field">
              {t.synopsisEn}
              <textarea className="input" rows={3} value={form.synopsis} onChange={(event) => change({ synopsis: event.target.value })} />
            </label>
            <label className="field">
              {t.synopsisKm}
              <textarea className="input khmer" lang="km" rows={3} value={form.synopsisKm} onChange={(event) => change({ synopsisKm: event.target.value })} />
            </label>
            <label className="field">
              {t.credit}
              <input className="input" maxLength={300} value={form.credit} onChange={(event) => change({ credit: event.target.value })} />
            </label>
          </section>
        ) : null}
        {isNew ? (
          <section className="side-section">
            <h2>{t.genres}</h2>
            {genreList === null ? (
              <p className="note">{t.loadingGenres}</p>
            ) : genreList.length === 0 ? (
              <p className="note">{t.noGenres}</p>
            ) : (
              <div className="publish-genres">
                {genreList.map((genre) => (
                  <label key={genre.id} className="check">
                    <input
                      type="checkbox"
                      checked={form.genres.includes(genre.id)}
                      onChange={(event) =>
                        change({ genres: event.target.checked ? [...form.genres, genre.id] : form.genres.filter((id) => id !== genre.id) })
                      }
                    />
                    <GenreName genre={genre} lang={lang} />
                  </label>
                ))}
              </div>
            )}
          </section>
        ) : null}
      </fieldset>
    </div>
  );

  // ---- Centre ----
  const fraction = job ? jobFraction(job) : 0;
  const center = (
    <div className="publish-work">
      {running || job?.state === "paused" ? (
        <div className="bar bar-lg" role="progressbar" aria-label={t.title} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(fraction * 100)}>
          <BarFill fraction={fraction} />
        </div>
      ) : null}
      {job?.state === "failed" ? (
        <div className="fail-box" role="alert">
          <p>
            <b>{t.stopped}</b>
          </p>
          <p>{job.error}</p>
          <p className="note">{t.stoppedNote}</p>
        </div>
      ) : null}
      <div className="publish-head">
        <h2>
          {t.episodesN(count)} <span className="note">{t.inOrder}</span>
        </h2>
        <Button disabled={locked} onClick={() => void addVideos()}>
          {t.addVideos}
        </Button>
      </div>
      {count === 0 ? (
        <p className="note">{film ? t.emptyFilm : t.emptyNone}</p>
      ) : (
        <ol className="publish-list">
          {form.episodes.map((episode, i) => (
            <EpisodeItem key={episode.path} t={t} episode={episode} index={i} count={count} state={episodeRowState(i + 1, job, episode.path)} locked={locked} episodes={form.episodes} onChange={setEpisodes} />
          ))}
        </ol>
      )}
    </div>
  );

  // ---- Right panel ----
  const right = isNew ? (
    <fieldset className="publish-fields settings-panel" disabled={locked}>
      <section className="side-section">
        <h2>{t.selling}</h2>
        <label className="field">
          {t.free}
          <input className="input mono" inputMode="numeric" value={form.free} aria-invalid={invalid("badFree")} onChange={(event) => change({ free: event.target.value })} />
        </label>
        <FieldError text={checks.includes("badFree") ? t.badFree : null} />
        {form.site === "orvanta" ? (
          <>
            <label className="field">
              {t.price}
              <input className="input mono" inputMode="numeric" value={form.price} aria-invalid={invalid("badPrice")} onChange={(event) => change({ price: event.target.value })} />
            </label>
            <FieldError text={checks.includes("badPrice") ? t.badPrice : null} />
          </>
        ) : null}
        <label className="field">
          {t.fullPrice}
          <input
            className="input mono"
            inputMode="decimal"
            value={form.fullPrice}
            aria-invalid={invalid("badFull")}
            onChange={(event) => change({ fullPrice: event.target.value })}
          />
        </label>
        <FieldError text={checks.includes("badFull") ? t.badFull : null} />
        <p className="note">{t.fullPriceHint}</p>
        <label className="field">
          {t.fullPriceWas}
          <input className="input mono" inputMode="decimal" value={form.fullPriceWas} aria-invalid={invalid("badWas")} onChange={(event) => change({ fullPriceWas: event.target.value })} />
        </label>
        <FieldError text={checks.includes("badWas") ? t.badWas : null} />
        <p className="note">{t.fullPriceWasHint}</p>
        <label className="field">
          {t.views}
          <input className="input mono" inputMode="numeric" value={form.views} aria-invalid={invalid("badViews")} onChange={(event) => change({ views: event.target.value })} />
        </label>
        <FieldError text={checks.includes("badViews") ? t.badViews : null} />
        <p className="note">{t.viewsHint}</p>
      </section>
      <section className="side-section">
        <h2>{t.onSite}</h2>
        <label className="check">
          <input type="checkbox" checked={form.published} onChange={(event) => change({ published: event.target.checked })} />
          {t.publishedBox}
        </label>
        <p className="note">{form.published ? t.publishedOn : t.publishedOff}</p>
        <label className="check">
          <input type="checkbox" checked={form.featured} onChange={(event) => change({ featured: event.target.checked })} />
          {t.featured}
        </label>
      </section>
      <section className="side-section">
        <h2>{t.pictures}</h2>
        <PictureRow t={t} label={t.poster} hint={t.posterHint} path={form.poster} onChoose={() => void pickPicture("poster")} onRemove={() => change({ poster: null })} />
        <div className="publish-color">
          <input type="color" aria-label={t.backdrop} value={form.color || "#808080"} onChange={(event) => change({ color: event.target.value })} />
          <span>
            {t.backdrop} <span className={form.color ? "mono" : "muted"}>{form.color || t.none}</span>
            <span className="note"> {t.backdropHint}</span>
          </span>
        </div>
        <PictureRow t={t} label={t.banner} hint={t.bannerHint} path={form.banner} onChoose={() => void pickPicture("banner")} onRemove={() => change({ banner: null })} />
        <p className="note">{t.picturesNote}</p>
      </section>
    </fieldset>
  ) : (
    <section className="side-section">
      <h2>{t.staysTitle}</h2>
      <p className="note">{t.staysNote}</p>
    </section>
  );

  return (
    <ToolLayout
      lang={lang}
      strip={<ToolStrip input={input} title={t.title} output={output} status={status} secondary={secondary} primary={primary} />}
      left={left}
      center={center}
      right={right}
    />
  );
}

function GenreName({ genre, lang }: { genre: Genre; lang: PublishLang }) {
  if (lang === "km" && genre.name_km) {
    return (
      <span>
        {genre.name_km}
        <span className="muted"> · {genre.name}</span>
      </span>
    );
  }
  return (
    <span>
      {genre.name}
      {genre.name_km ? (
        <span className="muted khmer" lang="km">
          {" "}
          · {genre.name_km}
        </span>
      ) : null}
    </span>
  );
}

function PictureRow({ t, label, hint, path, onChoose, onRemove }: { t: PublishTexts; label: string; hint: string; path: string | null; onChoose: () => void; onRemove: () => void }) {
  return (
    <div className="publish-pic">
      <span className="field">
        {label} <span className="note">· {hint}</span>
      </span>
      <span className="muted ellipsis" title={path ?? undefined}>
        {path ? fileNameOf(path) : t.none}
      </span>
      <div className="publish-row-actions">
        <Button onClick={onChoose}>{path ? t.change : t.choose}</Button>
        {path ? (
          <Button variant="quiet" onClick={onRemove}>
            {t.removePicture}
          </Button>
        ) : null}
      </div>
    </div>
  );
}

/** The sentence beside a field whose text the site could not take. */
function FieldError({ text }: { text: string | null }) {
  return text ? <p className="field-error">{text}</p> : null;
}

function EpisodeItem({
  t,
  episode,
  index,
  count,
  state,
  locked,
  episodes,
  onChange,
}: {
  t: PublishTexts;
  episode: EpisodeRow;
  index: number;
  count: number;
  state: "done" | "now" | null;
  locked: boolean;
  episodes: EpisodeRow[];
  onChange: (episodes: EpisodeRow[]) => void;
}) {
  const n = index + 1;
  const khmer = isKhmerText(episode.title);
  return (
    <li data-state={state ?? undefined}>
      <span className="mono publish-n">{two(n)}</span>
      <input
        className={khmer ? "input khmer" : "input"}
        lang={khmer ? "km" : undefined}
        aria-label={t.epTitle(n)}
        value={episode.title}
        disabled={locked || state === "done"}
        onChange={(event) => onChange(episodes.map((row, i) => (i === index ? { ...row, title: event.target.value } : row)))}
      />
      <span className="muted ellipsis" title={episode.path}>
        {fileNameOf(episode.path)}
      </span>
      {state === "done" ? (
        <span className="publish-up">{t.up}</span>
      ) : (
        <span className="publish-row-actions">
          <button type="button" className="round-btn" aria-label={t.moveUp(n)} title={t.moveUp(n)} disabled={locked || index === 0} onClick={() => onChange(moveEpisode(episodes, index, -1))}>
            ↑
          </button>
          <button type="button" className="round-btn" aria-label={t.moveDown(n)} title={t.moveDown(n)} disabled={locked || index === count - 1} onClick={() => onChange(moveEpisode(episodes, index, 1))}>
            ↓
          </button>
          <button type="button" className="round-btn" aria-label={t.remove(n)} title={t.remove(n)} disabled={locked} onClick={() => onChange(episodes.filter((_, i) => i !== index))}>
            ×
          </button>
        </span>
      )}
    </li>
  );
}
