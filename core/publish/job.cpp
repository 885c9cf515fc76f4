#include "core/publish/job.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/jobs/job_file.hpp"
#include "core/jobs/recovery.hpp"
#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/read_file.hpp"
#include "core/paths.hpp"
#include "core/publish/site.hpp"
#include "core/text/case.hpp"
#include "core/text/chars.hpp"
#include "core/text/fnv1a.hpp"
#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"
#include "core/text/words.hpp"

namespace core::publish {
namespace {

// The text after the last dot of the file name, lower-cased; none when there is no dot or the
// only dot opens the name (".mp4" is a name, not an extension).
std::string video_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return text::lower_case(text::lossy_utf8(name.substr(dot + 1)));
}

// The site's id of the series a stopped job works on: the one its series.json names, else the one
// its settings carry (an existing series, or the one an earlier job of its id made); none before
// its first part has found or made one.
std::optional<std::int64_t> series_on_site(const std::filesystem::path& work,
                                           const records::PublishSettings& settings) {
    if (auto bytes = library::read_whole_file(work / "series.json", library::record_file_limit))
        if (auto made = json::from_json_bytes<records::Made>(*bytes)) return made->series_id;
    return settings.series_id;
}

// What an unfinished job left on the site: the series it made or found and, by video, the records
// of the episodes it added there.
struct LeftOnSite {
    json::JsonValue settings;  // the stopped job's own
    std::optional<std::int64_t> series_id;
    std::map<std::filesystem::path, std::string> episode_records;
};

// The job saved under this id when it stopped before it was done with another form than the one
// asked now: opening the job empties its work folder, so what it made is read first. A job asked
// again with an equal form is resumed as it is and needs none of this.
LeftOnSite left_on_site(const std::filesystem::path& dir, const std::string& id, const json::JsonValue& asked) {
    LeftOnSite left;
    auto saved = jobs::read_trusted_job(dir, id);
    if (!saved || saved->tool != records::JobTool::publish || saved->state == records::JobStatus::done ||
        saved->settings == asked)
        return left;
    auto earlier = records::publish_settings_from_value(saved->settings);
    if (!earlier) return left;
    left.settings = saved->settings;
    const std::filesystem::path work = jobs::job_work_dir(dir, id);
    // A job that was itself following an earlier one may have stopped before it found the series again.
    left.series_id = series_on_site(work, *earlier);
    if (!left.series_id) return left;
    for (std::size_t k = 1; k <= earlier->episodes.size(); ++k) {
        if (auto record = library::read_whole_file(work / ("ep-" + std::to_string(k) + ".json"),
                                                   library::record_file_limit))
            left.episode_records.emplace(earlier->episodes[k - 1].path, *record);
    }
    return left;
}

// The sentence that refuses a request for another series or season while `stopped`, a publish of
// the same site and some of the same videos that has not finished, has already put something on
// the site; none when it has put nothing there. Sending the videos elsewhere would leave a second
// series, or a second copy of an episode, in public view.
std::optional<std::string> held_by_stopped_job(const records::Job& stopped,
                                               const records::PublishSettings& settings) {
    const std::filesystem::path work = jobs::job_work_dir(stopped.dir, stopped.id);
    // Asked for a new series: its id is made from the title, also once the series it made is
    // carried in its settings.
    const bool asked_new = !settings.series_id || publish_job_id(settings) != stopped.id;
    const std::optional<std::int64_t> series_id = series_on_site(work, settings);
    if (asked_new && series_id)
        return "An unfinished publish of these videos already made the series \"" + settings.series.title +
               "\" on the site. Try it again with that series to add the episodes left to it.";
    bool episode_up = false;
    for (std::size_t k = 1; k <= settings.episodes.size() && !episode_up; ++k)
        episode_up = is_file(work / ("ep-" + std::to_string(k) + ".json"));
    if (!episode_up || !series_id) return std::nullopt;
    const std::string season =
        settings.season ? ", season " + std::to_string(*settings.season) + "," : std::string();
    return "An unfinished publish of these videos already added episodes to series " +
           std::to_string(*series_id) + season +
           " on the site. Try it again with that series and season to add the episodes left to it.";
}

// Refuses a request that names another series or season than a publish of the folder that has not
// finished, goes to the same site with some of the same videos, and has put something on the site.
// That job is the one to take up; once it is started over (its file gone) or done, nothing holds.
Result<void> check_no_other_series_held(const records::PublishSettings& asked, const std::string& id) {
    const std::string site = site_base_url(asked.url);
    for (const records::Job& stopped : jobs::list_film_jobs(asked.dir)) {
        if (stopped.tool != records::JobTool::publish || stopped.state == records::JobStatus::done) continue;
        auto settings = records::publish_settings_from_value(stopped.settings);
        if (!settings || site_base_url(settings->url) != site) continue;
        if (stopped.id == id && settings->season == asked.season) continue;
        const bool overlaps =
            std::any_of(asked.episodes.begin(), asked.episodes.end(), [&](const records::Episode& e) {
                return std::any_of(
                    stopped.inputs.begin(), stopped.inputs.end(),
                    [&](const std::filesystem::path& input) { return paths_equal(input, e.path); });
            });
        if (!overlaps) continue;
        if (auto held = held_by_stopped_job(stopped, *settings))
            return fail(CoreError::message(std::move(*held)));
    }
    return {};
}

// Every change of the data folder's record of job folders in this process takes this lock, so
// that two publishes started at once both stay in it.
std::mutex& job_folders_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The record as saved. A missing or unreadable one counts as empty: it only helps find jobs
// again, and the next publish writes it anew.
records::PublishJobFolders read_job_folders(const std::filesystem::path& data_dir) {
    auto bytes = library::read_whole_file(data_dir / publish_job_folders_file, library::record_file_limit);
    if (!bytes) return {};
    auto read = json::from_json_bytes<records::PublishJobFolders>(*bytes);
    if (!read) return {};
    return std::move(read).value();
}

// A publish job of this id stands in the folder, trusted there, and is not done: a stopped run
// (failed, paused, or left running by an application that closed) to take up again.
bool holds_unfinished_job(const std::filesystem::path& dir, const std::string& id) {
    auto job = jobs::read_trusted_job(dir, id);
    return job && job->tool == records::JobTool::publish && job->state != records::JobStatus::done;
}

}  // namespace

std::string series_slug(std::string_view text) {
    const std::string cleaned = text::slug_chars(text::lower_case(text));
    std::string joined;
    for (std::string_view piece : text::slug_pieces(cleaned)) {
        if (!joined.empty()) joined += '-';
        joined += piece;
    }
    return std::string(text::first_chars(joined, 80));
}

Result<void> check_publish_form(const records::PublishSettings& settings) {
    if (settings.episodes.empty()) return fail(CoreError::message("Add at least one episode."));
    if (!settings.series_id) {
        const records::Series& series = settings.series;
        const bool untitled = text::is_blank(series.title) ||
                              series_slug(series.slug.empty() ? series.title : series.slug).empty();
        if (untitled)
            return fail(CoreError::message(
                "Give the series an English title, or a web address (slug) in Latin letters."));
    }
    if (settings.season && *settings.season > 1000)
        return fail(CoreError::message("A season number goes up to 1000."));
    for (const records::Episode& episode : settings.episodes) {
        const std::string ext = video_extension(episode.path);
        if (ext != "mp4" && ext != "m4v" && ext != "webm")
            return fail(CoreError::message(text::lossy_utf8(episode.path.string()) +
                                           " is not MP4 or WebM, the only videos the site takes."));
    }
    return {};
}

std::string publish_job_key(const records::PublishSettings& settings) {
    std::string label;
    if (settings.series_id) {
        label = "series " + std::to_string(*settings.series_id) + " season " +
                (settings.season ? "Some(" + std::to_string(*settings.season) + ")" : std::string("None"));
    } else {
        label = settings.series.slug + "\n" + settings.series.title;
    }
    return site_base_url(settings.url) + "\n" + label;
}

std::string publish_job_id(const records::PublishSettings& settings) {
    return "publish-" + text::fnv1a_64_hex(publish_job_key(settings));
}

Result<records::Job> publish_open_job(const records::PublishSettings& asked) {
    if (auto checked = check_publish_form(asked); !checked) return fail(std::move(checked).error());
    // The id is the form's: a job that follows one of its own series keeps that job's id.
    const std::string id = publish_job_id(asked);
    if (auto free = check_no_other_series_held(asked, id); !free) return fail(std::move(free).error());
    records::PublishSettings settings = asked;
    auto value = records::publish_settings_to_value(settings);
    if (!value) return fail(CoreError::json(std::move(value).error()));

    // A job of this id that stopped unfinished has put things on the site already: the episodes it
    // added count as added, and for a new series the series it made is the one to add to, so the
    // site never holds a second, empty copy.
    LeftOnSite left = left_on_site(settings.dir, id, *value);
    if (!settings.series_id && left.series_id) {
        settings.series_id = left.series_id;
        value = records::publish_settings_to_value(settings);
        if (!value) return fail(CoreError::json(std::move(value).error()));
    }
    // The form is then as that job's (it followed an earlier one itself): it is resumed, its
    // work folder kept.
    if (*value == left.settings) left.episode_records.clear();

    std::vector<std::filesystem::path> inputs;
    for (const records::Episode& episode : settings.episodes) inputs.push_back(episode.path);
    auto job = jobs::open_job(settings.dir, id, records::JobTool::publish, inputs, *value,
                              static_cast<std::uint32_t>(settings.episodes.size() + 1));
    if (!job || left.episode_records.empty()) return job;
    const std::filesystem::path work = jobs::job_work_dir(settings.dir, id);
    if (auto made = library::make_film_subfolder(settings.dir, work); !made) return fail(std::move(made).error());
    for (std::size_t k = 1; k <= settings.episodes.size(); ++k) {
        auto record = left.episode_records.find(settings.episodes[k - 1].path);
        if (record == left.episode_records.end()) continue;
        if (auto written = library::write_atomic(work / ("ep-" + std::to_string(k) + ".json"), record->second); !written)
            return fail(std::move(written).error());
    }
    return job;
}

std::filesystem::path publish_job_folder(const std::filesystem::path& data_dir,
                                         const records::PublishSettings& settings) {
    const std::string id = publish_job_id(settings);
    if (holds_unfinished_job(settings.dir, id)) return settings.dir;
    const records::PublishJobFolders folders = read_job_folders(data_dir);
    const auto recorded = folders.jobs.find(id);
    if (recorded != folders.jobs.end() && holds_unfinished_job(recorded->second, id)) return recorded->second;
    return settings.dir;
}

Result<void> record_publish_job_folder(const std::filesystem::path& data_dir, const std::string& id,
                                       const std::filesystem::path& dir) {
    std::lock_guard lock(job_folders_mutex());
    const records::PublishJobFolders before = read_job_folders(data_dir);
    records::PublishJobFolders folders = before;
    // A job started over (its file deleted) has nothing left to find.
    std::erase_if(folders.jobs, [&](const auto& entry) {
        return entry.first != id && !is_file(jobs::job_path(entry.second, entry.first));
    });
    folders.jobs[id] = dir;
    if (folders == before) return {};
    auto text = json::to_pretty_json(folders);
    if (!text) return fail(CoreError::json(std::move(text).error()));
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec) return fail(CoreError::io(ec));
    return library::write_atomic(data_dir / publish_job_folders_file, *text);
}

std::vector<records::Job> recorded_publish_jobs(const std::filesystem::path& data_dir) {
    std::vector<records::Job> found;
    for (const auto& [id, dir] : read_job_folders(data_dir).jobs) {
        auto job = jobs::read_trusted_job(dir, id);
        if (job && job->tool == records::JobTool::publish) found.push_back(std::move(job).value());
    }
    return found;
}

}  // namespace core::publish
