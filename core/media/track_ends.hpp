#pragma once
// Where a file's picture, sound and subtitle tracks end, as ffprobe tells it. A player takes a
// file for as long as its longest track, a subtitle track's too, so a piece cut from a film is
// measured by its picture and sound alone.

#include <filesystem>
#include <optional>

#include "core/error.hpp"
#include "core/json/value.hpp"

namespace core::media {

/// Ends are in seconds on the file's own clock, which starts at `start_s`; a track whose end
/// ffprobe does not tell, or a file without such a track, leaves its end empty.
struct TrackEnds {
    double start_s = 0;
    std::optional<double> picture;    // the picture track's (the one `ProbedMedia::picture` names)
    std::optional<double> sound;      // the latest of the audio streams'
    std::optional<double> subtitles;  // the latest of the subtitle streams'
};

/// Reads the ends from ffprobe's JSON answer (its -show_format -show_streams object). A stream
/// ends at its DURATION tag, which Matroska writes as the track's end, else at its start plus
/// its duration.
TrackEnds track_ends_from_answer(const json::JsonValue& answer);

/// Runs ffprobe on a file and answers where its tracks end.
Result<TrackEnds> probe_track_ends(const std::filesystem::path& path);

/// Returns how long the picture and the sound last together, from the file's start to the later
/// of their ends; none when neither end is known.
std::optional<double> picture_and_sound_length(const TrackEnds& ends);

/// Returns where the picture ends (the sound, when the file has no picture); none when ffprobe
/// tells neither.
std::optional<double> picture_end(const TrackEnds& ends);

/// Runs ffprobe on a file and answers how long it plays as its picture shows it: from its start to
/// where its picture ends (its sound, when it has no picture), else the length its container
/// declares.
Result<double> probe_picture_length(const std::filesystem::path& path);

}  // namespace core::media
