#pragma once
// The download step, the one part of a download job: waits for the download slot, runs yt-dlp
// in the job's work folder, has what arrived judged (whether it reads to its end, holds what was
// asked and is whole, without a hole) and removes it when refused, moves it and its side files
// (information, thumbnail, a sound-only copy, the uploader's captions) into the film folder, sets
// the film's source and media facts and records every kept file.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/download/command_line.hpp"
#include "core/download/judge.hpp"
#include "core/error.hpp"
#include "core/jobs/runner.hpp"
#include "core/records/download.hpp"

namespace core::download {

/// Reads a download job's settings and answers its one part; settings that do not read fail
/// with the JSON error.
Result<jobs::PartWork> prepare_download_step(const jobs::Job& job);

/// Runs a download job's part with its settings.
Result<void> run_download_step(jobs::Job& job, const jobs::ControlReceiver& control, const jobs::Progress& progress,
                               const records::DownloadSettings& settings);

/// Runs yt-dlp with a download's arguments to its end in `work_dir` (none: here): each progress
/// line sets the job's fraction and note and is reported (at most once per half second when the
/// program does not pace its lines itself), every other line with something in it goes to the
/// log. Those lines and the error output's are read into `lost` as they come. A failed run
/// answers the sentence made of its error output; a line that is not UTF-8 is an I/O error.
Result<void> run_ytdlp_download(jobs::Job& job, const jobs::ControlReceiver& control, const jobs::Progress& progress,
                                const std::filesystem::path& program, const std::vector<std::string>& args,
                                const YtdlpOptions& options, records::DownloadQuality quality,
                                const std::optional<std::filesystem::path>& work_dir, LostPieces& lost);

/// Moves the English and Chinese captions yt-dlp wrote into the work folder to the film folder
/// as "{stem}.en.srt" and "{stem}.zh.srt": the first by name of each language wins, the others
/// are deleted. A name the film folder holds already is never replaced: the captions are kept
/// beside it as "{stem}.{lang}.downloaded.srt" (then " 2", " 3"…), and `log` says so. Answers
/// the names the captions were kept under.
Result<std::vector<std::string>> keep_caption_files(const std::filesystem::path& film_dir,
                                                    const std::filesystem::path& work_dir, std::string_view stem,
                                                    const std::function<void(std::string)>& log);

/// Lets a progress report through at most once per interval, or every time when the program
/// paces its own lines.
class EmitGate {
public:
    using Clock = std::chrono::steady_clock;
    EmitGate(Clock::duration interval, bool every_time) : interval_(interval), every_time_(every_time) {}

    /// Tells whether a report at `now` goes out, and counts it when it does.
    bool pass(Clock::time_point now) {
        if (!every_time_ && last_ && now - *last_ < interval_) return false;
        last_ = now;
        return true;
    }

private:
    Clock::duration interval_;
    bool every_time_;
    std::optional<Clock::time_point> last_;
};

}  // namespace core::download
