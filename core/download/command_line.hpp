#pragma once
// The yt-dlp command line of one download, the progress template that makes it print one
// machine-readable line per update, and how such a line becomes the job's fraction and note.
// Pure functions: no file, job or process is touched here.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/download.hpp"

namespace core::download {

/// The word that starts each progress line.
inline constexpr std::string_view progress_marker = "MORV";

/// The progress template: the marker and seven values separated by single blanks.
inline constexpr std::string_view progress_template =
    "download:MORV %(progress.downloaded_bytes)s %(progress.total_bytes)s %(progress.total_bytes_estimate)s "
    "%(progress.speed)s %(progress.eta)s %(info.vcodec)s %(info.acodec)s";

/// The options of the download line that older yt-dlp releases do not know.
struct YtdlpOptions {
    bool progress_delta = true;  // "--progress-delta": at most one progress line per interval
    bool preset_alias = true;    // "-t": a preset such as "mp4"

    friend bool operator==(const YtdlpOptions&, const YtdlpOptions&) = default;
};

/// What the download's files are named after, and the ffmpeg it is given.
struct DownloadPlaces {
    std::string stem;                  // the film's file names
    std::filesystem::path ffmpeg_dir;  // the folder of the ffmpeg found
};

/// Returns yt-dlp's arguments for a download (the program itself not among them). They name no
/// folder: yt-dlp runs in the job's work folder and writes every file there, the media as it
/// fetched it kept beside what it made of it. yt-dlp makes the folders it writes into, so a film
/// folder named to it would come back if the user renamed it during the download.
std::vector<std::string> ytdlp_download_args(const records::DownloadSettings& settings, const DownloadPlaces& places,
                                             const YtdlpOptions& options);

/// Writes a section bound: the shortest text that reads back, never an exponent, no ".0".
std::string section_bound_text(double seconds);

/// What a progress line says the stream carries.
enum class StreamKind { whole, picture_only, sound_only };

/// One progress line as read.
struct YtdlpProgress {
    std::uint64_t downloaded_bytes = 0;
    std::optional<std::uint64_t> total_bytes;  // the exact total, else yt-dlp's estimate
    std::optional<std::uint64_t> eta_s;
    StreamKind stream = StreamKind::whole;

    friend bool operator==(const YtdlpProgress&, const YtdlpProgress&) = default;
};

/// Reads one line of yt-dlp's output (without its line end); none when it is no progress line.
std::optional<YtdlpProgress> parse_ytdlp_progress(std::string_view line);

/// Returns how far the whole download has come: the picture fills the first 90 %, a separate
/// sound the last 10 %. Not clamped; a count beyond its total gives more than 1.
float download_overall_fraction(const YtdlpProgress& progress, records::DownloadQuality quality);

/// Returns the job's note for a progress line ("Sound: 1.2 of 99 MB · about 12 seconds left").
std::string download_progress_note(const YtdlpProgress& progress);

}  // namespace core::download
