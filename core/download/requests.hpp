#pragma once
// A download request turned into download jobs: one job per video, each in a film folder of its
// own in the library, made before anything is fetched. The job's id comes from what it is asked
// to fetch, so asking again for the same download finds the same job wherever it lives.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/jobs/registry.hpp"
#include "core/records/download.hpp"
#include "core/records/manifest.hpp"

namespace core::download {

/// One video of a request: the Info's own for a single video, else one playlist entry.
struct Video {
    std::string url;
    std::string title;
    std::optional<double> duration_s;

    friend bool operator==(const Video&, const Video&) = default;
};

/// What every video of one request is looked up in.
struct RequestContext {
    std::filesystem::path library;
    std::vector<records::Film> films;  // the library's films, listed once per request, newest first
    const jobs::Running& running;
};

/// The rights statement the user ticks before anything is downloaded.
inline constexpr std::string_view rights_refused =
    "Tick \u201cI own this video or have permission to reuse it\u201d first. Nothing was downloaded.";

/// Tells whether a part starts at or after the end of a video whose length is known: such a part
/// holds nothing to download.
bool part_starts_after_end(const std::optional<records::Section>& section, std::optional<double> duration_s);

/// Returns the refusal of a part past the end of the video, naming the video's length as
/// "h:mm:ss" when it is known.
std::string part_after_end_message(std::optional<double> duration_s);

/// Returns a download job's id: "download-" and 12 hex digits of the SHA-256 of the url, the
/// quality, the two switches and the part. Title, length and rights play no part.
std::string download_job_id(const records::DownloadSettings& settings);

/// Returns the text a part of a video stands for in the id ("None", or "Some(Section { from_s:
/// 90.0, to_s: 125.5 })").
std::string section_id_text(const std::optional<records::Section>& section);

/// Writes a float as the id text holds it: the shortest text that reads back, ".0" on whole
/// numbers, and an exponent ("1e16", "5e-5") from 1e16 up and below 1e-4.
std::string id_float_text(double value);

/// Makes a new film folder in the library for a downloaded video and its film.json, and answers
/// the film. The folder is named after the title's first 80 characters without the full stops and
/// spaces at its end ("Video" when nothing is left), numbered when taken; the stem is the title's
/// safe name cut to 60 characters. A film.json that cannot be written removes the folder again.
Result<records::Film> create_video_film(const std::filesystem::path& library, std::string_view title);

/// Answers the download job of one video: a running job's record as saved, a finished one whose
/// media is still there unchanged, else the job opened in the film folder that holds its file,
/// or in a new film (removed again when its job cannot be opened).
Result<jobs::Job> download_job_for_video(const Video& video, const records::Choices& choices,
                                         const RequestContext& context);

/// Returns the videos of a request, each job id once (the first video of an id is kept).
std::vector<Video> request_videos(const records::StartDownload& request);

/// Checks a request and answers one download job per video, in request order; nothing is
/// written before the checks pass. Requests are prepared one at a time in the whole process.
Result<std::vector<jobs::Job>> prepare_downloads(const std::filesystem::path& library,
                                                 const records::StartDownload& request,
                                                 const jobs::Running& running);

/// Removes the file and work folder of each finished download job named by a film folder and id.
/// Anything else (an id that is none, an unreadable or copied file, another tool, a job that is
/// not done) is passed over. Only a job file that cannot be removed fails.
Result<void> clear_download_jobs(const std::vector<records::DownloadJobRef>& jobs);

}  // namespace core::download
