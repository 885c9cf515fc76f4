#include "core/download/step.hpp"

#include <algorithm>
#include <deque>
#include <set>
#include <system_error>

#include "core/clock.hpp"
#include "core/download/command_line.hpp"
#include "core/download/error_message.hpp"
#include "core/download/lists.hpp"
#include "core/download/option_support.hpp"
#include "core/download/requests.hpp"
#include "core/download/slot.hpp"
#include "core/helpers/lookup.hpp"
#include "core/jobs/job_file.hpp"
#include "core/library/facts.hpp"
#include "core/library/film.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/names.hpp"
#include "core/media/probe.hpp"
#include "core/process/child.hpp"
#include "core/process/failure.hpp"
#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"

namespace core::download {

namespace fs = std::filesystem;
using records::DownloadQuality;

namespace {

// Without "--progress-delta" yt-dlp prints a line per block received; the job is then reported
// no more often than a release with the option would print.
constexpr std::chrono::milliseconds progress_interval{500};

bool is_there(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Something is there, a dangling link included.
bool taken(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    return !ec && status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
}

std::string_view caption_language(std::string_view part) {
    if (part == "en" || part.starts_with("en-")) return "en";
    if (part == "zh" || part.starts_with("zh-")) return "zh";
    return {};
}

// The first free name beside a caption that is there already.
std::string downloaded_caption_name(const fs::path& film_dir, std::string_view stem, std::string_view lang) {
    const std::string base = std::string(stem) + "." + std::string(lang) + ".downloaded";
    std::string name = base + ".srt";
    for (std::uint64_t n = 2; taken(film_dir / name); ++n) name = base + " " + std::to_string(n) + ".srt";
    return name;
}

struct StepContext {
    jobs::Job& job;
    const jobs::ControlReceiver& control;
    const jobs::Progress& progress;

    void report() const {
        if (progress) progress(job);
    }
    void note(std::string text) const {
        job.note = std::move(text);
        report();
    }
};

// A finished file of the work folder and the name it takes in the film folder.
struct Arrival {
    fs::path from;
    std::string name;
};

// The sound by itself beside a video, copied when it is AAC already and encoded otherwise. It is
// made in the work folder and reaches the film folder with the other files.
Result<void> keep_sound_copy(const StepContext& step, const records::Film& film, const fs::path& work_dir,
                             const std::string& media, const media::ProbedMedia& probed, std::vector<std::string>& saved,
                             std::vector<Arrival>& arrivals) {
    std::string sound = media;
    while (sound.ends_with(".mp4")) sound.resize(sound.size() - 4);
    sound += ".m4a";
    if (is_there(library::film_file_path(film, sound))) {
        saved.push_back(sound);
        return {};
    }
    const fs::path media_path = library::join(work_dir, library::utf8_path(media));
    const std::optional<std::string>& codec = probed.facts.audio_codec;
    if (!codec) {
        jobs::job_log(step.job, "The video has no sound, so no .m4a was saved.");
        return {};
    }
    step.note("Saving the sound by itself");
    auto ffmpeg = helpers::find_helper("ffmpeg");
    if (!ffmpeg) return fail(std::move(ffmpeg).error());

    const fs::path part = library::join(work_dir, library::utf8_path(sound + ".part"));
    process::ChildRun run;
    run.program = *ffmpeg;
    run.args = {"-y", "-nostdin", "-v", "error", "-i", media_path.string()};
    for (std::string& arg : media::sound_map_args(probed.sound)) run.args.push_back(std::move(arg));
    for (std::string arg : {"-vn", "-sn", "-dn", "-c:a", *codec == "aac" ? "copy" : "aac", "-f", "mp4"})
        run.args.push_back(std::move(arg));
    run.args.push_back(part.string());
    run.control = step.control;
    process::ErrorTail errors;
    process::keep_error_tail(run, errors);
    auto exit = process::run_child(run);
    std::error_code ec;
    if (!exit || !exit->success()) fs::remove(part, ec);  // never leave half a file behind
    if (!exit) return fail(std::move(exit).error());
    if (!exit->success()) return fail(process::helper_failure("ffmpeg", *exit, errors));
    arrivals.push_back({part, sound});
    saved.push_back(sound);
    return {};
}

// A media file an earlier run of the job already moved into the film folder is lent back to the
// work folder as a second link, so that yt-dlp takes it as fetched instead of fetching it again.
// Where the disk has no such links, yt-dlp fetches it again.
void lend_earlier_media(const fs::path& film_media, const fs::path& work_media) {
    std::error_code ec;
    if (taken(work_media) || !fs::is_regular_file(fs::symlink_status(film_media, ec))) return;
    fs::create_hard_link(film_media, work_media, ec);
}

// Removes files of the work folder, and the film folder's media when it is one of them lent back.
void remove_media(const std::vector<fs::path>& files, const fs::path& film_media) {
    std::error_code ec;
    for (const fs::path& file : files) {
        if (fs::equivalent(file, film_media, ec)) fs::remove(film_media, ec);
        fs::remove(file, ec);
    }
}

}  // namespace

Result<std::vector<std::string>> keep_caption_files(const fs::path& film_dir, const fs::path& work_dir,
                                                    std::string_view stem,
                                                    const std::function<void(std::string)>& log) {
    std::error_code ec;
    fs::directory_iterator listing(work_dir, ec);
    if (ec) return fail(CoreError::io(ec));
    std::vector<std::string> names = collect_caption_names(listing, stem);
    std::sort(names.begin(), names.end());

    const std::size_t prefix = stem.size() + 1;
    std::set<std::string_view> languages;
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        const std::string_view lang =
            caption_language(std::string_view(name).substr(prefix, name.size() - prefix - 4));
        if (lang.empty()) continue;
        if (!languages.insert(lang).second) {
            // A later track of a language already kept.
            fs::remove(work_dir / name, ec);
            if (ec) return fail(CoreError::io(ec));
            continue;
        }
        const std::string target = std::string(stem) + "." + std::string(lang) + ".srt";
        std::string keep_as = target;
        // A transcript, the user's own file or an edited caption may stand under that name.
        if (taken(film_dir / target)) {
            keep_as = downloaded_caption_name(film_dir, stem, lang);
            if (log) log(target + " was already there, so the downloaded captions were kept as " + keep_as + ".");
        }
        if (auto moved = library::move_into_film_folder(film_dir, work_dir / name, keep_as); !moved)
            return fail(std::move(moved).error());
        kept.push_back(keep_as);
    }
    return kept;
}

Result<void> run_ytdlp_download(jobs::Job& job, const jobs::ControlReceiver& control, const jobs::Progress& progress,
                                const fs::path& program, const std::vector<std::string>& args,
                                const YtdlpOptions& options, DownloadQuality quality,
                                const std::optional<fs::path>& work_dir, LostPieces& lost) {
    const StepContext step{job, control, progress};
    EmitGate gate(progress_interval, options.progress_delta);
    // The newest progress line not yet applied: the job is only seen when it is reported or
    // when the run ends, so a line that is not reported is applied no sooner than that.
    std::optional<YtdlpProgress> latest;
    auto apply_latest = [&] {
        if (!latest) return;
        jobs::set_part_fraction(job, download_overall_fraction(*latest, quality));
        job.note = download_progress_note(*latest);
        latest.reset();
    };
    // Log lines waiting for the next report, stamped as they came; only the newest can survive
    // in the job's log, and trimming it line by line would cost more than reading them.
    std::deque<records::LogLine> unlogged;
    auto log_unlogged = [&] {
        jobs::job_log_lines(job, {std::make_move_iterator(unlogged.begin()), std::make_move_iterator(unlogged.end())});
        unlogged.clear();
    };
    bool broken = false;
    process::ChildRun run;
    run.program = program;
    run.args = args;
    run.cwd = work_dir;
    run.capture_stdout = false;
    run.control = control;
    run.on_stdout_line = [&](std::string_view line) {
        if (!text::valid_utf8(line)) {
            broken = true;
            return;
        }
        if (auto read = parse_ytdlp_progress(line)) {
            latest = *read;
            if (gate.pass(EmitGate::Clock::now())) {
                apply_latest();
                log_unlogged();
                step.report();
            }
        } else if (!text::is_blank(line)) {
            lost.take(line);
            unlogged.push_back({unix_now(), process::bounded_line(line)});
            if (unlogged.size() > jobs::log_cap) unlogged.pop_front();
        }
    };
    // The ffmpeg yt-dlp runs to cut a part writes there too.
    run.on_stderr_line = [&](std::string_view line) { lost.take(line); };
    run.stop_when = [&] { return broken; };
    auto exit = process::run_child(run);
    apply_latest();
    log_unlogged();
    if (!exit) return fail(std::move(exit).error());
    if (broken) return fail(CoreError::io(std::make_error_code(std::errc::illegal_byte_sequence)));
    if (!exit->success()) return fail(ytdlp_failure(*exit, process::read_pipe_text(exit->stderr_bytes)));
    return {};
}

Result<jobs::PartWork> prepare_download_step(const jobs::Job& job) {
    auto settings = records::download_settings_from_object(job.settings);
    if (!settings) return fail(CoreError::json(std::move(settings).error()));
    return jobs::PartWork([settings = std::move(settings).value()](jobs::Job& run, const jobs::ControlReceiver& control,
                                                                   const jobs::Progress& progress, std::uint32_t) {
        return run_download_step(run, control, progress, settings);
    });
}

Result<void> run_download_step(jobs::Job& job, const jobs::ControlReceiver& control, const jobs::Progress& progress,
                               const records::DownloadSettings& settings) {
    const records::Choices& choices = settings.choices;
    if (!choices.rights) return fail(CoreError::message(std::string(rights_refused)));
    const StepContext step{job, control, progress};
    step.note("Waiting for the download before it");
    auto permit = download_slot().acquire(control);
    if (!permit) return fail(std::move(permit).error());

    std::error_code ec;
    // yt-dlp joins a relative folder under its home path, so every folder it is given is absolute.
    const fs::path film_dir = fs::absolute(job.dir, ec);
    if (ec) return fail(CoreError::io(ec));
    const fs::path work_dir = jobs::job_work_dir(film_dir, job.id);
    if (auto made = library::make_film_subfolder(film_dir, work_dir); !made) return made;
    auto loaded = library::load_film(film_dir);
    if (!loaded) return fail(std::move(loaded).error());
    records::Film film = std::move(loaded).value();
    const std::string& stem = film.manifest.stem;
    const std::string media = stem + (choices.quality == DownloadQuality::audio ? ".m4a" : ".mp4");

    // yt-dlp runs in the work folder: every path it is given must name the same thing there, as
    // the helpers' paths, always absolute, do.
    auto ffmpeg = helpers::find_helper("ffmpeg");
    if (!ffmpeg) return fail(std::move(ffmpeg).error());
    const fs::path ffmpeg_dir = ffmpeg->parent_path();
    step.note("Starting the download");
    auto found = helpers::find_helper("yt-dlp");
    if (!found) return fail(std::move(found).error());
    const fs::path& ytdlp = *found;
    auto options = ytdlp_options(ytdlp, control);
    if (!options) return fail(std::move(options).error());
    const std::vector<std::string> args = ytdlp_download_args(settings, {stem, ffmpeg_dir}, *options);
    const auto in_work = [&](const std::string& name) { return library::join(work_dir, library::utf8_path(name)); };
    const fs::path media_path = in_work(media);
    const fs::path film_media = library::film_file_path(film, media);
    lend_earlier_media(film_media, media_path);
    LostPieces lost;
    if (auto ran = run_ytdlp_download(job, control, progress, ytdlp, args, *options, choices.quality, work_dir, lost);
        !ran) {
        // A folder renamed before yt-dlp could start in it, or removed under it.
        if (!ran.error().is_paused() && library::film_folder_missing(film_dir))
            return fail(library::film_folder_gone(film_dir));
        if (ran.error().is_paused() || !lost.gave_up) return ran;
        auto verdict = judge_given_up_download(settings, lost, control);
        if (!verdict) return fail(std::move(verdict).error());
        for (std::string& line : verdict->log) jobs::job_log(job, std::move(line));
        return fail(*verdict->refusal);
    }
    // yt-dlp went on in the folder it started in, wherever that was moved.
    if (library::film_folder_missing(film_dir)) return fail(library::film_folder_gone(film_dir));

    if (!is_there(media_path))
        return fail(CoreError::message("yt-dlp finished, but " + media + " is not in the film folder. Retry."));
    auto verdict = judge_download(work_dir, media, stem, settings, lost, control);
    if (!verdict) return fail(std::move(verdict).error());
    for (std::string& line : verdict->log) jobs::job_log(job, std::move(line));
    if (verdict->refusal) {
        // yt-dlp takes a file under the media's name, or one it kept, for one it has finished, so
        // a retry would keep what failed the check; they go, and a retry fetches the video again.
        std::vector<fs::path> gone = verdict->fetched;
        gone.push_back(media_path);
        remove_media(gone, film_media);
        return fail(*verdict->refusal);
    }
    const media::ProbedMedia& probed = verdict->probed;

    std::vector<std::string> saved = {media, stem + ".info.json"};
    std::vector<Arrival> arrivals = {{media_path, media}};
    if (is_there(in_work(stem + ".info.json"))) arrivals.push_back({in_work(stem + ".info.json"), stem + ".info.json"});
    const std::string thumbnail = stem + ".source-thumbnail.jpg";
    if (is_there(in_work(thumbnail))) {
        saved.push_back(thumbnail);
        arrivals.push_back({in_work(thumbnail), thumbnail});
    } else {
        jobs::job_log(job, "The video has no thumbnail to save.");
    }

    if (choices.quality != DownloadQuality::audio && choices.audio_too)
        if (auto sound = keep_sound_copy(step, film, work_dir, media, probed, saved, arrivals); !sound) return sound;

    // Only here does the download write into the film folder, and never makes it again.
    for (const Arrival& arrival : arrivals)
        if (auto moved = library::move_into_film_folder(film_dir, arrival.from, arrival.name); !moved) return moved;

    if (choices.captions) {
        auto captions = keep_caption_files(film_dir, work_dir, stem, [&](std::string line) { jobs::job_log(job, std::move(line)); });
        if (!captions) return fail(std::move(captions).error());
        if (captions->empty()) jobs::job_log(job, "The uploader gave no English or Chinese captions.");
        saved.insert(saved.end(), captions->begin(), captions->end());
    }

    film.manifest.source = media;
    library::set_source_facts(film, probed.facts);

    std::vector<std::string> names;
    for (const std::string& name : saved)
        if (is_there(library::film_file_path(film, name))) names.push_back(name);
    for (const std::string& name : names)
        if (auto recorded = library::record_output(film, name, records::JobTool::download, job.settings, {}); !recorded)
            return recorded;

    job.output = library::film_file_path(film, media);
    std::string list;
    for (const std::string& name : names) {
        list += (list.empty() ? "" : ", ") + name;
        if (name == media && verdict->part)
            list += " (" + clock_text(verdict->part->from_s) + " to " + clock_text(verdict->part->to_s) + " of the video)";
    }
    jobs::job_log(job, "Saved " + list);
    // What yt-dlp kept served the checks; kept until now, it serves them again should the job be
    // cut off before this.
    std::error_code ignored;
    for (const fs::path& file : verdict->fetched) fs::remove(file, ignored);
    return {};
}

}  // namespace core::download
