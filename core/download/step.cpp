#include "core/download/step.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>
#include <system_error>

#include "core/clock.hpp"
#include "core/combine/number_text.hpp"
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
#include "core/media/probe.hpp"
#include "core/process/child.hpp"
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

// A file's length: the longer of its picture and its sound where ffprobe tells their own, else the
// file's.
double media_length_s(const media::ProbedMedia& probed) {
    const std::optional<double>& picture = probed.picture.duration_s;
    const std::optional<double>& sound = probed.sound.duration_s;
    if (picture && sound) return std::max(*picture, *sound);
    return picture ? *picture : sound ? *sound : probed.facts.duration_s;
}

// yt-dlp ends without an error when a server closes a body that announced no length half way, and
// when a part asked of a video lies past its end: what it leaves must prove whole before the film
// takes it as its source. ffmpeg copies every packet to nowhere, which reads the file to its end
// without decoding it.
Result<media::ProbedMedia> check_downloaded_media(const StepContext& step, const fs::path& path,
                                                  const records::DownloadSettings& settings) {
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
    if (choices.quality != DownloadQuality::audio && !probed->picture.index)
        return fail(CoreError::message(
            "The download holds no picture. Retry to download it again, or choose audio to keep the sound alone."));
    if (choices.quality == DownloadQuality::audio && !probed->facts.audio_codec)
        return fail(CoreError::message("The download holds no sound. Retry to download it again."));
    // A body cut short that yt-dlp merged or remuxed reads to its end as a shorter file.
    if (const auto expected = expected_length_s(settings)) {
        const double length = media_length_s(*probed);
        if (falls_short(length, *expected)) {
            jobs::job_log(step.job, "The file lasts " + combine::fixed_decimals(length, 1) +
                                        " seconds of the " + combine::fixed_decimals(*expected, 1) +
                                        " asked.");
            return fail(cut_short);
        }
    }
    return std::move(probed).value();
}

// The sound by itself beside a video, copied when it is AAC already and encoded otherwise.
Result<void> keep_sound_copy(const StepContext& step, const records::Film& film, const std::string& media,
                             const media::ProbedMedia& probed, std::vector<std::string>& saved) {
    std::string sound = media;
    while (sound.ends_with(".mp4")) sound.resize(sound.size() - 4);
    sound += ".m4a";
    if (is_there(library::film_file_path(film, sound))) {
        saved.push_back(sound);
        return {};
    }
    const fs::path media_path = library::film_file_path(film, media);
    const std::optional<std::string>& codec = probed.facts.audio_codec;
    if (!codec) {
        jobs::job_log(step.job, "The video has no sound, so no .m4a was saved.");
        return {};
    }
    step.note("Saving the sound by itself");
    auto ffmpeg = helpers::find_helper("ffmpeg");
    if (!ffmpeg) return fail(std::move(ffmpeg).error());

    const fs::path part = library::film_file_path(film, sound + ".part");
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
    fs::rename(part, library::film_file_path(film, sound), ec);
    if (ec) return fail(CoreError::io(ec));
    saved.push_back(sound);
    return {};
}

}  // namespace

std::optional<double> expected_length_s(const records::DownloadSettings& settings) {
    const std::optional<double>& video = settings.duration_s;
    if (!video || !std::isfinite(*video) || !(*video > 0)) return std::nullopt;
    const std::optional<records::Section>& section = settings.choices.section;
    if (!section) return *video;
    const double length = std::min(section->to_s, *video) - section->from_s;
    if (!std::isfinite(length) || !(length > 0)) return std::nullopt;
    return length;
}

bool falls_short(double length_s, double expected_s) {
    return length_s < expected_s - std::max(1.0, 0.02 * expected_s);
}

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
        fs::rename(work_dir / name, film_dir / keep_as, ec);
        if (ec) return fail(CoreError::io(ec));
        kept.push_back(keep_as);
    }
    return kept;
}

Result<void> run_ytdlp_download(jobs::Job& job, const jobs::ControlReceiver& control, const jobs::Progress& progress,
                                const fs::path& program, const std::vector<std::string>& args,
                                const YtdlpOptions& options, DownloadQuality quality) {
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

    auto ffmpeg = helpers::find_helper("ffmpeg");
    if (!ffmpeg) return fail(std::move(ffmpeg).error());
    const fs::path ffmpeg_dir = ffmpeg->has_parent_path() ? ffmpeg->parent_path() : fs::path(".");
    step.note("Starting the download");
    auto ytdlp = helpers::find_helper("yt-dlp");
    if (!ytdlp) return fail(std::move(ytdlp).error());
    auto options = ytdlp_options(*ytdlp, control);
    if (!options) return fail(std::move(options).error());
    const std::vector<std::string> args =
        ytdlp_download_args(settings, {film_dir, work_dir, stem, ffmpeg_dir}, *options);
    if (auto ran = run_ytdlp_download(job, control, progress, *ytdlp, args, *options, choices.quality); !ran)
        return ran;

    const fs::path media_path = library::film_file_path(film, media);
    if (!is_there(media_path))
        return fail(CoreError::message("yt-dlp finished, but " + media + " is not in the film folder. Retry."));
    auto probed = check_downloaded_media(step, media_path, settings);
    if (!probed) {
        // yt-dlp takes a file under the media's name for one it has finished, so a retry would
        // keep what failed the check; the half file goes, and a retry fetches the video again.
        if (probed.error().kind == CoreError::Kind::Message) fs::remove(media_path, ec);
        return fail(std::move(probed).error());
    }
    std::vector<std::string> saved = {media, stem + ".info.json"};
    const std::string thumbnail = stem + ".source-thumbnail.jpg";
    if (is_there(library::film_file_path(film, thumbnail)))
        saved.push_back(thumbnail);
    else
        jobs::job_log(job, "The video has no thumbnail to save.");

    if (choices.quality != DownloadQuality::audio && choices.audio_too)
        if (auto sound = keep_sound_copy(step, film, media, *probed, saved); !sound) return sound;

    if (choices.captions) {
        auto captions = keep_caption_files(film_dir, work_dir, stem, [&](std::string line) { jobs::job_log(job, std::move(line)); });
        if (!captions) return fail(std::move(captions).error());
        if (captions->empty()) jobs::job_log(job, "The uploader gave no English or Chinese captions.");
        saved.insert(saved.end(), captions->begin(), captions->end());
    }

    film.manifest.source = media;
    library::set_source_facts(film, probed->facts);

    std::vector<std::string> kept;
    for (const std::string& name : saved)
        if (is_there(library::film_file_path(film, name))) kept.push_back(name);
    for (const std::string& name : kept)
        if (auto recorded = library::record_output(film, name, records::JobTool::download, job.settings, {}); !recorded)
            return recorded;

    job.output = library::film_file_path(film, media);
    std::string list;
    for (const std::string& name : kept) list += (list.empty() ? "" : ", ") + name;
    jobs::job_log(job, "Saved " + list);
    return {};
}

}  // namespace core::download
