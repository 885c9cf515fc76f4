#pragma once
// Whether a download holds what was asked. yt-dlp ends without an error when a server closes a
// body that announced no length half way, and a part of a video is cut at keyframes, which a
// site that cannot seek places later than one that can: a whole file is judged against the length
// it was meant to have, a part by what a keyframe cut gives. Pure functions of what ffprobe read.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/probe.hpp"
#include "core/records/download.hpp"

namespace core::download {

/// The failure of a download whose file does not read to its end, or stops before it.
inline constexpr std::string_view download_cut_short =
    "The download stopped before the end of the file. Retry to download it again.";

/// What the media yt-dlp fetched says of itself, read from it as it came, before it was remuxed
/// or its sound taken out.
struct FetchedMedia {
    std::optional<double> length_s;        // the length its header declares
    std::optional<double> sound_length_s;  // its sound's own length
    // Where its first moment lies, in seconds after the start of the part asked: a part cut by a
    // site that cannot seek starts at a later keyframe and keeps its place there.
    double start_s = 0;
    bool has_picture = false;  // it held a picture stream, whatever of it the part kept
};

/// Returns what the media files yt-dlp fetched and kept say of themselves: the longest declared
/// length, the first sound's own, the earliest start. Without any kept, `file` is the media as it
/// came, and its own time is the part's.
FetchedMedia fetched_media(const std::vector<media::ProbedMedia>& kept, const media::ProbedMedia& file);

/// Returns how long a download should last by what the link told: the video's length, or the
/// length of the part asked with its end clipped to the video's; none when the link told none.
std::optional<double> expected_length_s(const records::DownloadSettings& settings);

/// Tells whether a file of `length_s` falls clearly short of the `expected_s` it should last: by
/// more than stream ends round to, a second or 2 % of the expected length, whichever is larger.
bool falls_short(double length_s, double expected_s);

/// Returns how long a whole download should last: for the sound alone the sound's own length, as
/// the media declares it; else the link's length; else the length the media declares. None when
/// nothing tells.
std::optional<double> whole_length_s(const records::DownloadSettings& settings, const FetchedMedia& fetched);

/// Returns how long a downloaded file lasts for what was asked: its sound's length for the sound
/// alone, else the longer of its picture and its sound.
double arrived_length_s(records::DownloadQuality quality, const media::ProbedMedia& file);

/// A stretch of the video, in seconds from its start.
struct VideoSpan {
    double from_s = 0;
    double to_s = 0;
};

enum class PartOutcome {
    whole,         // whole from the keyframe where it starts to the end asked, or the video's end
    short_of_end,  // it stops before its end: its body was cut, or the video ends there
    after_end,     // nothing of the video lies in it
    no_picture,    // the video's picture was there, but the first keyframe found lies past the end
};

struct PartVerdict {
    PartOutcome outcome = PartOutcome::whole;
    VideoSpan span;     // where the part that arrived lies in the video
    double end_s = 0;   // where it should end: the end asked, clipped to the video's length
};

/// Judges a part that arrived as `file` (as fetched: `fetched`) against the part asked in the
/// settings, whose `duration_s` is the video's length when known. The part's span is measured
/// from its end back, as a cut at an earlier keyframe holds more than asked and keeps no sign of
/// where it began.
PartVerdict judge_part(const records::DownloadSettings& settings, const FetchedMedia& fetched,
                       const media::ProbedMedia& file);

/// Returns the video's length a part is judged against when the link told none, or the sound's
/// own for the sound alone: what the media at the link declares; none when it declares nothing.
std::optional<double> declared_video_s(const records::DownloadSettings& settings, const FetchedMedia& at_link);

/// Returns the failure of a part that kept its sound and lost its picture to a keyframe cut. Where
/// the cut lands depends on how the bytes of a site that cannot seek arrive, so a retry may help.
std::string part_without_picture_message(const records::Section& part);

/// Writes seconds as the Download screen writes a time: whole seconds, always with the hours
/// ("1:02:03").
std::string clock_text(double seconds);

}  // namespace core::download
