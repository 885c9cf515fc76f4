/*
 * Runs a publish job part by part: part 0 finds the series on the site or creates it, and part k
 * above 0 uploads and adds episode k. The parts share one PublishRun, which holds the settings
 * and, after the first sign-in, the session. Part 0 has to succeed first, because it writes
 * series.json in the job's work folder and the episodes read the series id from there. The records
 * in that folder also let a resumed job pass over a series it created or an episode it added.
 */
#include "core/publish/step.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/jobs/job_file.hpp"
#include "core/jobs/until_paused.hpp"
#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/read_file.hpp"
#include "core/media/track_ends.hpp"
#include "core/paths.hpp"
#include "core/publish/settings.hpp"
#include "core/publish/upload.hpp"
#include "core/text/numbers.hpp"

namespace core::publish {
namespace {

namespace fs = std::filesystem;
using json::JsonValue;

// A price as the site's form takes it: two decimals, and 0 for a negative or unknown one.
std::string price_text(double price) {
    // NaN needs its own test because it compares false with 0. So -3 and NaN both give "0.00", and
    // 4.5 gives "4.50".
    if (std::isnan(price) || price < 0) price = 0;
    return text::fixed_decimals(price, 2);
}

std::string series_page(const records::PublishSettings& settings, std::int64_t id) {
    // The address is cleaned again because the settings hold it as entered, perhaps with a slash
    // at the end.
    return site_base_url(settings.url) + "/admin/series/" + std::to_string(id);
}

// The session of the run, signing in (password and request, raced as one) when it has none.
Result<SiteSession> run_session(PublishRun& run, const jobs::StepContext& ctx) {
    if (run.session) return *run.session;
    const records::Site site = run.settings.site;
    const std::string url = run.settings.url;
    const std::string email = run.settings.email;
    // The lambda below captures copies of these, so it holds no reference to run or ctx if it is
    // still at work when a pause ends the wait.
    const jobs::ControlReceiver control = ctx.control;
    auto session = jobs::until_paused(
        control, [site, url, email, control] { return site_sign_in(site, url, email, SiteLimits{}, control); });
    if (!session) return fail(std::move(session).error());
    // Kept only after a successful sign-in, so a part that runs after a failed one signs in anew.
    run.session = *session;
    return std::move(session).value();
}

Result<void> write_compact(const fs::path& path, const JsonValue& value) {
    auto text = json::to_compact_json(value);
    // The text is complete before the file is touched, so a value that can not be written as JSON
    // leaves an older record as it was.
    if (!text) return fail(CoreError::json(std::move(text).error()));
    return library::write_atomic(path, *text);
}

Result<void> write_series_record(const fs::path& path, std::int64_t id) {
    // Made is also the type that series_made_before and publish_episode read back, so a change to
    // its form affects jobs already begun.
    auto text = json::to_compact_json(records::Made{id});
    if (!text) return fail(CoreError::json(std::move(text).error()));
    return library::write_atomic(path, *text);
}

// The series' id in the create reply: an integer that fits 64 signed bits, nothing else.
std::optional<std::int64_t> created_id(const JsonValue& reply) {
    const JsonValue* id = reply.find("id");
    if (!id) return std::nullopt;
    if (id->kind() == JsonValue::Kind::negative_int) return id->as_negative();
    // Compared while still unsigned: 9223372036854775807 is the largest id that passes, and one
    // more would not fit the signed type the cast goes to.
    if (id->kind() == JsonValue::Kind::unsigned_int &&
        id->as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(id->as_unsigned());
    return std::nullopt;
}

Result<void> find_series(PublishRun& run, const jobs::StepContext& ctx, const fs::path& series_record) {
    // Relies on publish_step, which comes here only when the settings name a series.
    const std::int64_t id = *run.settings.series_id;
    ctx.set_note("Finding the series");
    auto session = run_session(run, ctx);
    if (!session) return fail(std::move(session).error());
    auto listed = site_list_series(*session);
    if (!listed) return fail(std::move(listed).error());
    bool found = false;
    for (const records::SiteSeries& series : *listed) found = found || series.id == id;
    if (!found)
        return fail(CoreError::message("Series " + std::to_string(id) + " is no longer on the site. Choose another one."));
    // Nothing was created, but the record is still needed: the episode parts take the series id
    // from it and not from the settings.
    if (auto written = write_series_record(series_record, id); !written) return fail(std::move(written).error());
    ctx.job.output = series_page(run.settings, id);
    return {};
}

// The series this job created earlier: its record is written before the part is saved as done,
// so a crash between the two leaves it, and creating the series again would leave a second one
// on the site. A changed form opens a new job, whose work folder starts empty.
std::optional<std::int64_t> series_made_before(const fs::path& series_record) {
    if (!is_file(series_record)) return std::nullopt;
    auto bytes = library::read_whole_file(series_record, library::record_file_limit);
    if (!bytes) return std::nullopt;
    auto made = json::from_json_bytes<records::Made>(*bytes);
    if (!made) return std::nullopt;
    return made->series_id;
}

Result<void> create_series(PublishRun& run, const jobs::StepContext& ctx, const fs::path& series_record) {
    // Looked up before signing in, so a resumed part that finds its series sends no request at
    // all.
    if (auto id = series_made_before(series_record)) {
        ctx.job.output = series_page(run.settings, *id);
        jobs::job_log(ctx.job, "Using series " + std::to_string(*id) + ", created earlier by this job");
        return {};
    }
    ctx.set_note("Signing in");
    auto session = run_session(run, ctx);
    if (!session) return fail(std::move(session).error());

    // Index 0 is the poster and 1 the banner, in step with the table below and the arguments of
    // series_form. A picture that was not chosen leaves its name empty, and the form then has no
    // such field.
    std::optional<std::string> names[2];
    const std::pair<const char*, const std::optional<fs::path>*> pictures[2] = {{"poster", &run.settings.poster},
                                                                                {"banner", &run.settings.banner}};
    for (int i = 0; i < 2; ++i) {
        const auto& [what, picture] = pictures[i];
        // One star reaches the optional and two reach the path inside it.
        if (!*picture) continue;
        ctx.set_note(std::string("Uploading the ") + what);
        auto name = site_upload_file(*session, "image", **picture, {}, run.timings, ctx.control);
        if (!name) return fail(std::move(name).error());
        names[i] = std::move(*name);
    }

    // Published once: never by a copy whose job another computer took over.
    if (auto held = ctx.still_held(); !held) return held;
    ctx.set_note("Creating the series");
    http::Request create = site_request(*session, "POST", "/api/admin/series");
    create.form = series_form(run.settings.series, names[0], names[1]);
    // The job's control is not passed on, so pausing the job does not cut this request off between
    // the site making the series and its id being recorded.
    auto reply = site_send(create);
    if (!reply) return fail(std::move(reply).error());
    const std::optional<std::int64_t> id = created_id(reply->value);
    if (!id) return fail(CoreError::message("The site made the series but sent no id."));
    if (auto written = write_series_record(series_record, *id); !written) return fail(std::move(written).error());
    ctx.job.output = series_page(run.settings, *id);
    jobs::job_log(ctx.job, "Created series " + std::to_string(*id));
    return {};
}

Result<void> publish_episode(PublishRun& run, const jobs::StepContext& ctx, const fs::path& work, std::uint32_t k) {
    // Part 0 wrote this file. Without it the episode fails here, before anything is uploaded.
    auto bytes = library::read_whole_file(work / "series.json", library::record_file_limit);
    if (!bytes) return fail(std::move(bytes).error());
    auto made = json::from_json_bytes<records::Made>(*bytes);
    if (!made) return fail(CoreError::json(std::move(made).error()));

    const std::vector<records::Episode>& episodes = run.settings.episodes;
    // Episodes count from 1, as part 0 is the series, so episode k sits at index k - 1.
    // publish_step sends only parts above 0 here, which keeps that index from wrapping round.
    if (k > episodes.size())
        return fail(CoreError::message("This publish job has no episode " + std::to_string(k) +
                                       ". Start the publishing again from its screen."));
    const records::Episode& episode = episodes[k - 1];
    const fs::path episode_record = work / ("ep-" + std::to_string(k) + ".json");
    // The record is written after the site has accepted the episode, so finding it means the work
    // is done; going on would add the episode a second time.
    if (is_file(episode_record)) return {};

    // A file's declared length is its longest track's, and a subtitle track may run on long after
    // the picture: the site would then play nothing for the rest.
    auto length = media::probe_picture_length(episode.path);
    if (!length) return fail(std::move(length).error());
    // Rounded up to whole seconds and at least 1: 61.2 gives 62, and 0.3 gives 1.
    const double duration = std::max(1.0, std::ceil(*length));

    if (auto held = ctx.still_held(); !held) return held;
    ctx.set_note("Uploading episode " + std::to_string(k) + " of " + std::to_string(episodes.size()));
    auto session = run_session(run, ctx);
    if (!session) return fail(std::move(session).error());
    // The upload runs on this thread, so its progress goes straight to the job, newest value first.
    const UploadProgress progress = [&ctx](float fraction) {
        // The upload fills the part only to 0.98, so the bar does not look finished while the
        // episode still has to be added; half an upload shows as 0.49.
        jobs::set_part_fraction(ctx.job, fraction * 0.98f);
        ctx.report();
    };
    auto video = site_upload_file(*session, "video", episode.path, progress, run.timings, ctx.control);
    if (!video) return fail(std::move(video).error());

    // Asked again because the upload can take long, and another computer may have taken the job
    // over in the meantime.
    if (auto held = ctx.still_held(); !held) return held;
    ctx.set_note("Adding episode " + std::to_string(k));
    json::Object body;
    body.set("duration", JsonValue::floating_point(duration));
    // Without a season the key is left out of the body, not sent as null.
    if (run.settings.season) body.set("season", *run.settings.season);
    // Taken from the record, so a series found on the site and one made by this job are handled
    // alike.
    body.set("series_id", made->series_id);
    body.set("title", episode.title);
    body.set("video", *video);
    auto reply = site_post_json(*session, "/api/admin/episodes", JsonValue(std::move(body)));
    if (!reply) return fail(std::move(reply).error());
    // Stays 0 when the reply has no number that fits 32 bits. The episode is still recorded as
    // added, as the number serves only the record and the log here.
    std::uint32_t number = 0;
    if (const JsonValue* n = reply->value.find("number");
        n && n->kind() == JsonValue::Kind::unsigned_int && n->as_unsigned() <= std::numeric_limits<std::uint32_t>::max())
        number = static_cast<std::uint32_t>(n->as_unsigned());

    json::Object record;
    record.set("number", number);
    record.set("video", *video);
    // This is the file the is_file test near the top looks for, so it must come after the site's
    // acceptance and not before.
    if (auto written = write_compact(episode_record, JsonValue(std::move(record))); !written)
        return fail(std::move(written).error());
    jobs::job_log(ctx.job, "Episode " + std::to_string(k) + " is number " + std::to_string(number) + " on the site");
    return {};
}

}  // namespace

std::vector<http::FormPart> series_form(const records::Series& s, const std::optional<std::string>& poster,
                                        const std::optional<std::string>& banner) {
    // Every value goes as text, and only the two full prices pass through price_text;
    // episode_price is sent as it stands.
    std::vector<http::FormPart> form = {
        http::text_field("title", s.title),
        http::text_field("slug", s.slug),
        http::text_field("title_km", s.title_km),
        http::text_field("synopsis", s.synopsis),
        http::text_field("synopsis_km", s.synopsis_km),
        http::text_field("free_episodes", std::to_string(s.free_episodes)),
        http::text_field("episode_price", std::to_string(s.episode_price)),
        http::text_field("full_price", price_text(s.full_price)),
        http::text_field("full_price_was", price_text(s.full_price_was)),
        http::text_field("views_base", std::to_string(s.views_base)),
        http::text_field("credit", s.credit),
        http::text_field("color", s.color),
    };
    // A flag is sent as "1" or left out, the way a ticked or unticked box of a web form is.
    if (s.published) form.push_back(http::text_field("published", "1"));
    if (s.featured) form.push_back(http::text_field("featured", "1"));
    // The field is repeated once for each genre: genres 3 and 7 give two "genres" parts, not one
    // joined text.
    for (std::int64_t genre : s.genres) form.push_back(http::text_field("genres", std::to_string(genre)));
    if (poster) form.push_back(http::text_field("poster", *poster));
    if (banner) form.push_back(http::text_field("banner", *banner));
    return form;
}

Result<void> publish_step(PublishRun& run, const jobs::StepContext& ctx, std::uint32_t part) {
    const fs::path work = jobs::job_work_dir(ctx.job.dir, ctx.job.id);
    // Made before the branches below, as the series record and the episode records are all written
    // into it.
    if (auto made = library::make_film_subfolder(ctx.job.dir, work); !made) return made;
    if (part > 0) return publish_episode(run, ctx, work, part);
    // A series id in the settings means the series should be on the site already, so it is looked
    // up; without one it is created. Both leave their result in the same file, so the episodes
    // need not know which it was.
    if (run.settings.series_id) return find_series(run, ctx, work / "series.json");
    return create_series(run, ctx, work / "series.json");
}

Result<jobs::PartWork> prepare_publish_step(const records::Job& job, const PublishTimings& timings) {
    // Read once, before any part runs, so a job whose settings can not be read fails here and not
    // halfway through.
    auto settings = publish_settings_from_job(job);
    if (!settings) return fail(std::move(settings).error());
    // Shared ownership keeps the run alive as long as the returned work or a copy of it exists,
    // and lets copies use the same session. It starts without one, so the first part that needs
    // the site signs in.
    auto run = std::make_shared<PublishRun>(PublishRun{std::move(*settings), std::nullopt, timings});
    return jobs::PartWork([run](records::Job& running, const jobs::ControlReceiver& control,
                                const jobs::Progress& progress, std::uint32_t part) {
        return publish_step(*run, jobs::StepContext{running, control, progress}, part);
    });
}

}  // namespace core::publish
