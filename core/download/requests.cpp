/*
 * Turns a download request into job records on disk, made before any fetching starts.
 * prepare_downloads checks the request, then lists the library under a process-wide lock and has a
 * job answered for each distinct video. A job is found again by its id, a hash of what is to be
 * fetched, used as the name to look for in each film folder; a video without one gets a new film.
 * The text behind the id must therefore stay the same byte for byte, or saved jobs would no longer
 * be found. Clearing removes finished jobs again.
 */
#include "core/download/requests.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>

#include "core/clock.hpp"
#include "core/download/judge.hpp"
#include "core/download/lists.hpp"
#include "core/download/probe.hpp"
#include "core/jobs/job_file.hpp"
#include "core/library/film.hpp"
#include "core/library/hashes.hpp"
#include "core/library/library.hpp"
#include "core/library/names.hpp"
#include "core/paths.hpp"
#include "core/text/chars.hpp"
#include "core/text/hex.hpp"
#include "core/text/words.hpp"

namespace core::download {

namespace fs = std::filesystem;
using records::DownloadQuality;
using records::JobStatus;
using records::JobTool;

namespace {

// These words are hashed into the job id, so changing one would cut existing jobs off from their
// requests.
std::string_view quality_id_text(DownloadQuality quality) {
    switch (quality) {
        case DownloadQuality::p1080: return "P1080";
        case DownloadQuality::p720: return "P720";
        case DownloadQuality::audio: return "Audio";
    }
    return "P1080";
}

std::string_view switch_text(bool on) { return on ? "true" : "false"; }

records::DownloadSettings video_settings(const Video& video, const records::Choices& choices) {
    return {video.url, video.title, video.duration_s, choices};
}

// Two requests at once would otherwise both find no job for a video and each make a film for it,
// one of them with a job that never runs.
std::mutex& prepare_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

bool part_starts_after_end(const std::optional<records::Section>& section, std::optional<double> duration_s) {
    // A length of 0, below 0 or NaN counts as unknown and refuses nothing. A part starting exactly
    // at the end is refused: from 60 in a video of 60 seconds holds nothing.
    return section && duration_s && *duration_s > 0 && section->from_s >= *duration_s;
}

std::string part_after_end_message(std::optional<double> duration_s) {
    // Written as "not above 0" so that NaN is caught too; a plain "at most 0" would let it through
    // to the clock text.
    if (!duration_s || !(*duration_s > 0) || !std::isfinite(*duration_s))
        return "The part to download starts after the video ends. Choose a part inside it.";
    return "The part to download starts after the video ends (" + clock_text(*duration_s) + "). Choose a part inside it.";
}

std::string id_float_text(double value) {
    if (std::isnan(value)) return "NaN";
    std::string out;
    // The sign bit is asked because a comparison with 0 would miss negative zero, which is written
    // "-0.0".
    if (std::signbit(value)) {
        out += '-';
        value = -value;
    }
    if (std::isinf(value)) return out + "inf";
    if (value == 0) return out + "0.0";
    char buf[64];
    if (value >= 1e16 || value < 1e-4) {
        // Shortest digits as "d.ddde-05"; the exponent loses its sign "+" and its leading zeros.
        auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
        // 0.00005 is printed as "5e-05": the digits "5" are copied, "-05" is read as the number
        // -5, and the result is "5e-5". In the same way "1e+16" becomes "1e16".
        std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
        const auto e = sci.find('e');
        out.append(sci.substr(0, e));
        out += 'e';
        const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
        return out + std::to_string(exponent);
    }
    // Below 1e16 the fixed form has at most 16 digits before the point, so it fits the buffer. 90
    // is printed as "90" and gets its ".0" below.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    out.append(buf, res.ptr);
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

std::string section_id_text(const std::optional<records::Section>& section) {
    if (!section) return "None";
    return "Some(Section { from_s: " + id_float_text(section->from_s) + ", to_s: " + id_float_text(section->to_s) +
           " })";
}

// The hashed text is the url followed by, for example, "|P720|false|true|None": quality, sound
// switch, captions switch, part. The order and the bars are part of the id. As the title is left
// out, a renamed video still finds its job.
std::string download_job_id(const records::DownloadSettings& settings) {
    const records::Choices& c = settings.choices;
    std::string text = settings.url;
    text += '|';
    text += quality_id_text(c.quality);
    text += '|';
    text += switch_text(c.audio_too);
    text += '|';
    text += switch_text(c.captions);
    text += '|';
    text += section_id_text(c.section);
    return "download-" + text::to_hex_prefix(library::sha256_digest(text), 6);
}

Result<records::Film> create_video_film(const fs::path& library, std::string_view title) {
    const std::string cleaned = text::download_name_chars(title, 80);
    std::string joined;
    // Joining the words again turns each run of white space into one space.
    for (std::string_view word : text::collect_words(cleaned)) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    // Trimmed after the cut to 80 characters, because the cut itself can leave a space or full
    // stop at the end.
    std::string name(text::trim_name_end(joined));
    if (name.empty()) name = "Video";

    auto made = library::make_new_film_folder(library, name);
    if (!made) return fail(std::move(made).error());

    // The cut to 60 characters can fall right after a dash, so dashes at the end are removed
    // afterwards.
    std::string stem(text::first_chars(library::safe_file_name(title), 60));
    while (!stem.empty() && stem.back() == '-') stem.pop_back();

    records::Film film;
    film.dir = std::move(made).value();
    film.manifest.version = 1;
    film.manifest.title = name;
    film.manifest.stem = stem;
    film.manifest.created_at = unix_now();
    if (auto saved = library::save_film(film); !saved) {
        // Without its film.json the new folder would stay behind as an empty leftover, so it goes
        // before the error is answered.
        library::remove_unmade_film(film.dir);
        return fail(saved.error());
    }
    return film;
}

Result<jobs::Job> download_job_for_video(const Video& video, const records::Choices& choices,
                                         const RequestContext& context) {
    // Comes before any folder is made, so a refused address leaves nothing in the library.
    if (auto link = check_link(video.url); !link) return fail(link.error());
    const records::DownloadSettings settings = video_settings(video, choices);
    const std::string id = download_job_id(settings);
    auto open_in = [&](const fs::path& dir) {
        return jobs::open_job(dir, id, JobTool::download, {}, records::download_settings_to_value(settings), 1);
    };

    std::optional<fs::path> folder;
    // The films come newest first, so if several folders hold this id, the newest one is used. A
    // folder that cannot be looked into counts as not holding it.
    for (const records::Film& film : context.films) {
        std::error_code ec;
        if (fs::exists(jobs::job_path(film.dir, id), ec)) {
            folder = film.dir;
            break;
        }
    }
    if (folder) {
        auto saved = jobs::read_job(jobs::job_path(*folder, id));
        // An unreadable record ends the request for this video: it is neither overwritten nor
        // passed over for a second film.
        if (!saved) return saved;
        // A record copied in from another folder is not this folder's job: it is opened afresh.
        const bool own = saved->id == id && paths_equal(saved->dir, *folder);
        // A running job keeps its record and work folder, whatever this request says of it.
        if (own && context.running.contains(id)) return saved;
        std::error_code ec;
        // If the media has been deleted, a finished job goes on to be opened again like an
        // unfinished one.
        if (own && saved->state == JobStatus::done && saved->output && fs::exists(*saved->output, ec)) return saved;
        return open_in(*folder);
    }
    auto film = create_video_film(context.library, video.title);
    if (!film) return fail(std::move(film).error());
    auto job = open_in(film->dir);
    // A film without its job would never be found again: the next try would make another.
    if (!job) library::remove_unmade_film(film->dir);
    return job;
}

std::vector<Video> request_videos(const records::StartDownload& request) {
    std::vector<Video> videos;
    if (request.info.entries.empty()) {
        videos.push_back({request.info.url, request.info.title, request.info.duration_s});
    } else {
        for (const records::Entry& entry : request.info.entries)
            videos.push_back({entry.url, entry.title, entry.duration_s});
    }
    // A playlist may hold one video twice: its second film would have a job that never runs.
    std::set<std::string> seen;
    // Videos are compared by job id. The choices are the same for the whole request, so only the
    // url makes a difference: A, B, A gives A, B, with the title of the first A.
    std::vector<Video> unique;
    for (Video& video : videos)
        if (seen.insert(download_job_id(video_settings(video, request.choices))).second)
            unique.push_back(std::move(video));
    return unique;
}

Result<std::vector<jobs::Job>> prepare_downloads(const fs::path& library, const records::StartDownload& request,
                                                 const jobs::Running& running) {
    const records::Choices& choices = request.choices;
    if (!choices.rights) return fail(CoreError::message(std::string(rights_refused)));
    if (choices.section && !request.info.entries.empty())
        return fail(CoreError::message("Only part of the video works for one video, not a whole playlist."));
    // Stated as what must hold and then negated, so a NaN start or end is refused as well.
    if (choices.section && !(choices.section->from_s >= 0 && choices.section->to_s > choices.section->from_s))
        return fail(CoreError::message("The part to download must end after it starts."));
    if (part_starts_after_end(choices.section, request.info.duration_s))
        return fail(CoreError::message(part_after_end_message(request.info.duration_s)));

    // Taken before the library is listed, not just before the films are made: a film added by
    // another request after the listing would be missed by the lookup.
    std::lock_guard lock(prepare_lock());
    const RequestContext context{library, library::list_folder(library), running};
    return download_jobs_for_videos(request_videos(request), choices, context);
}

Result<void> clear_download_jobs(const std::vector<records::DownloadJobRef>& refs) {
    for (const auto& [dir, id] : refs) {
        // Only a job that is what its pair says may have its file and work folder removed.
        auto job = jobs::read_trusted_job(dir, id);
        if (!job || job->tool != JobTool::download || job->state != JobStatus::done) continue;
        std::error_code ec;
        // The job file goes first: if it cannot be removed, its work folder is still whole and the
        // remaining pairs are left alone. A file that is already gone is no error.
        fs::remove(jobs::job_path(dir, id), ec);
        if (ec) return fail(CoreError::io(ec));
        fs::remove_all(jobs::job_work_dir(dir, id), ec);
    }
    return {};
}

}  // namespace core::download
