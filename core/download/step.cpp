#include "core/download/step.hpp"

#include <algorithm>
#include <cmath>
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
#include "core/json/json.hpp"
#include "core/jobs/job_file.hpp"
#include "core/library/facts.hpp"
#include "core/library/film.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/names.hpp"
#include "core/media/probe.hpp"
#include "core/process/child.hpp"
#include "core/text/numbers.hpp"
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

// The media yt-dlp fetched and kept beside what it made of it (the WebM a video was remuxed
// from, the video its sound was taken out of, the streams it merged), as ffprobe reads each.
struct KeptMedia {
    std::vector<fs::path> paths;
    std::vector<media::ProbedMedia> probed;
};

KeptMedia kept_media(const fs::path& work_dir, std::string_view stem, std::string_view media) {
    const std::string prefix = std::string(stem) + ".";
    std::vector<fs::path> candidates;
    std::error_code ec;
    for (fs::directory_iterator it(work_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        const std::string name = it->path().filename().string();
        // What is still being written, and the information file, are no media.
        if (name.starts_with(prefix) && name != media && !name.ends_with(".part") && !name.ends_with(".ytdl") &&
            !name.ends_with(".json"))
            candidates.push_back(it->path());
    }
    std::sort(candidates.begin(), candidates.end());
    KeptMedia kept;
    for (const fs::path& candidate : candidates) {
        auto probed = media::probe_media_tracks(candidate);
        // Pictures and captions hold neither a film's picture nor sound.
        if (!probed || (!probed->picture.index && !probed->facts.audio_codec)) continue;
        kept.paths.push_back(candidate);
        kept.probed.push_back(std::move(probed).value());
    }
    return kept;
}

// The video's length as the link told it, when it told one.
bool length_told(const records::DownloadSettings& settings) {
    return settings.duration_s && std::isfinite(*settings.duration_s) && *settings.duration_s > 0;
}

// What the media at the link declares of itself, read from its header there; none when ffprobe
// reads no media there (the link is a page) or the site does not answer.
Result<std::optional<FetchedMedia>> media_at_link(const std::string& url, const jobs::ControlReceiver& control) {
    auto ffprobe = helpers::find_helper("ffprobe");
    if (!ffprobe) return std::optional<FetchedMedia>();
    process::ChildRun run;
    run.program = *ffprobe;
    // A site that stops sending gives up the read after 20 seconds.
    run.args = {"-v", "error", "-rw_timeout", "20000000", "-print_format", "json", "-show_format", "-show_streams", url};
    run.control = control;
    run.max_output_bytes = media::probe_output_limit;
    auto exit = process::run_child(run);
    if (!exit) {
        // Only a program that could not be started is passed over; a pause or too much output says so.
        if (exit.error().kind != CoreError::Kind::Io) return fail(std::move(exit).error());
        return std::optional<FetchedMedia>();
    }
    if (!exit->success()) return std::optional<FetchedMedia>();
    auto answer = json::json_value_from_str(exit->stdout_bytes);
    if (!answer) return std::optional<FetchedMedia>();
    return std::optional<FetchedMedia>(fetched_media({}, media::probed_media_from_answer(*answer)));
}

std::string seconds_text(double seconds) { return text::fixed_decimals(seconds, 1); }

// A part is whole from the keyframe where it starts to its end: a site that can seek gives it from
// the keyframe before its start, one that cannot from a later one, found by reading on. Answers
// where the part lies in the video.
Result<VideoSpan> check_part(const StepContext& step, const records::DownloadSettings& settings,
                             const FetchedMedia& fetched, const media::ProbedMedia& probed) {
    const records::Section& part = *settings.choices.section;
    records::DownloadSettings judged_by = settings;
    PartVerdict verdict = judge_part(judged_by, fetched, probed);
    // Stopping early may be the video's own end, when the link told no length, or the sound's
    // own, when the sound alone was asked: the media at the link says.
    if (verdict.outcome == PartOutcome::short_of_end &&
        (!length_told(settings) || settings.choices.quality == DownloadQuality::audio)) {
        auto at_link = media_at_link(settings.url, step.control);
        if (!at_link) return fail(std::move(at_link).error());
        if (*at_link)
            if (auto video = declared_video_s(settings, **at_link)) {
                judged_by.duration_s = *video;
                verdict = judge_part(judged_by, fetched, probed);
            }
    }
    const std::string runs = "The part runs from " + clock_text(verdict.span.from_s) + " to " +
                             clock_text(verdict.span.to_s) + " of the video";
    const std::string lasts = " (" + seconds_text(verdict.span.to_s - verdict.span.from_s) + " seconds).";
    switch (verdict.outcome) {
        case PartOutcome::after_end:
            return fail(CoreError::message(part_after_end_message(judged_by.duration_s)));
        case PartOutcome::no_picture:
            return fail(CoreError::message(part_without_picture_message(part)));
        case PartOutcome::short_of_end:
            if (length_told(judged_by)) {
                jobs::job_log(step.job, runs + ", short of the " + clock_text(verdict.end_s) + " asked.");
                return fail(CoreError::message(std::string(download_cut_short)));
            }
            jobs::job_log(step.job, runs + lasts + " The video's length is not known, so a part that ends before the " +
                                        clock_text(verdict.end_s) + " asked is kept as it came.");
            return verdict.span;
        case PartOutcome::whole: break;
    }
    jobs::job_log(step.job, runs + lasts);
    return verdict.span;
}

// What passed the checks: the file's facts and, for a part, where it lies in the video.
struct CheckedMedia {
    media::ProbedMedia probed;
    std::optional<VideoSpan> part;
};

// yt-dlp ends without an error when a server closes a body that announced no length half way, and
// when a part asked of a video lies past its end: what it leaves must prove whole before the film
// takes it as its source. ffmpeg copies every packet to nowhere, which reads the file to its end
// without decoding it.
Result<CheckedMedia> check_downloaded_media(const StepContext& step, const fs::path& path,
                                            const records::DownloadSettings& settings, const KeptMedia& kept) {
    const CoreError cut_short = CoreError::message(std::string(download_cut_short));
    auto probed = media::probe_media_tracks(path);
    if (!probed) {
        if (probed.error().kind != CoreError::Kind::Failed) return fail(std::move(probed).error());
        jobs::job_log(step.job, "ffprobe could not read the file: " + probed.error().detail);
        return fail(cut_short);
    }
    auto ffmpeg = helpers::find_helper("ffmpeg");
    if (!ffmpeg) return fail(std::move(ffmpeg).error());
    process::ChildRun run;
    run.program = *ffmpeg;
    run.args = {"-nostdin", "-v", "error", "-xerror", "-i", path.string(), "-map", "0:v?", "-map", "0:a?",
                "-c", "copy", "-f", "null", "-"};
    run.capture_stdout = false;
    run.control = step.control;
    auto exit = process::run_child(run);
    if (!exit) return fail(std::move(exit).error());
    if (!exit->success()) {
        // It stops at the first fault; the lines before it are what led there.
        const std::string said = process::lossy_utf8(exit->stderr_bytes);
        std::string_view last = text::trim_white_space(said);
        if (const auto nl = last.rfind('\n'); nl != std::string_view::npos) last.remove_prefix(nl + 1);
        jobs::job_log(step.job, "ffmpeg could not read the file to its end: " + std::string(text::trim_white_space(last)));
        return fail(cut_short);
    }
    const records::Choices& choices = settings.choices;
    if (!(probed->facts.duration_s > 0)) {
        if (choices.section) return fail(CoreError::message(part_after_end_message(settings.duration_s)));
        return fail(cut_short);
    }
    CheckedMedia checked;
    const FetchedMedia fetched = fetched_media(kept.probed, *probed);
    if (choices.section) {
        auto span = check_part(step, settings, fetched, *probed);
        if (!span) return fail(std::move(span).error());
        checked.part = *span;
    }
    if (choices.quality != DownloadQuality::audio && !probed->picture.index)
        return fail(CoreError::message(
            "The download holds no picture. Retry to download it again, or choose audio to keep the sound alone."));
    if (choices.quality == DownloadQuality::audio && !probed->facts.audio_codec)
        return fail(CoreError::message("The download holds no sound. Retry to download it again."));
    // A body cut short that yt-dlp merged or remuxed reads to its end as a shorter file; the media
    // as it came still declares how long it was meant to be. A stream fetched in pieces declares
    // only what arrived, so where the link told no length, what the media at the link declares
    // counts too (a playlist's total).
    if (!choices.section) {
        std::optional<double> expected = whole_length_s(settings, fetched);
        if (!length_told(settings)) {
            auto at_link = media_at_link(settings.url, step.control);
            if (!at_link) return fail(std::move(at_link).error());
            if (*at_link)
                if (const auto declared = whole_length_s(settings, **at_link))
                    expected = std::max(expected.value_or(0), *declared);
        }
        const double length = arrived_length_s(choices.quality, *probed);
        if (expected && falls_short(length, *expected)) {
            jobs::job_log(step.job, "The file lasts " + seconds_text(length) + " seconds of the " +
                                        seconds_text(*expected) + " asked.");
            return fail(cut_short);
        }
    }
    checked.probed = std::move(probed).value();
    return checked;
}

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
    auto exit = process::run_child(run);
    std::error_code ec;
    if (!exit || !exit->success()) fs::remove(part, ec);  // never leave half a file behind
    if (!exit) return fail(std::move(exit).error());
    if (!exit->success())
        return fail(CoreError::failed("ffmpeg", std::string(text::trim_white_space(process::lossy_utf8(exit->stderr_bytes)))));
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
                                const std::optional<fs::path>& work_dir) {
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
            unlogged.push_back({unix_now(), std::string(line)});
            if (unlogged.size() > jobs::log_cap) unlogged.pop_front();
        }
    };
    run.stop_when = [&] { return broken; };
    auto exit = process::run_child(run);
    apply_latest();
    log_unlogged();
    if (!exit) return fail(std::move(exit).error());
    if (broken) return fail(CoreError::io(std::make_error_code(std::errc::illegal_byte_sequence)));
    if (!exit->success())
        return fail(CoreError::message(ytdlp_error_message(process::read_pipe_text(exit->stderr_bytes))));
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
    if (auto ran = run_ytdlp_download(job, control, progress, ytdlp, args, *options, choices.quality, work_dir); !ran) {
        // A folder renamed before yt-dlp could start in it, or removed under it.
        if (!ran.error().is_paused() && library::film_folder_missing(film_dir))
            return fail(library::film_folder_gone(film_dir));
        return ran;
    }
    // yt-dlp went on in the folder it started in, wherever that was moved.
    if (library::film_folder_missing(film_dir)) return fail(library::film_folder_gone(film_dir));

    if (!is_there(media_path))
        return fail(CoreError::message("yt-dlp finished, but " + media + " is not in the film folder. Retry."));
    const KeptMedia kept = kept_media(work_dir, stem, media);
    auto checked = check_downloaded_media(step, media_path, settings, kept);
    if (!checked) {
        // yt-dlp takes a file under the media's name, or one it kept, for one it has finished, so
        // a retry would keep what failed the check; they go, and a retry fetches the video again.
        if (checked.error().kind == CoreError::Kind::Message) {
            std::vector<fs::path> gone = kept.paths;
            gone.push_back(media_path);
            remove_media(gone, film_media);
        }
        return fail(std::move(checked).error());
    }
    const media::ProbedMedia& probed = checked->probed;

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
        if (name == media && checked->part)
            list += " (" + clock_text(checked->part->from_s) + " to " + clock_text(checked->part->to_s) + " of the video)";
    }
    jobs::job_log(job, "Saved " + list);
    // What yt-dlp kept served the checks; kept until now, it serves them again should the job be
    // cut off before this.
    std::error_code ignored;
    for (const fs::path& file : kept.paths) fs::remove(file, ignored);
    return {};
}

}  // namespace core::download
