#pragma once
// What a media file holds, as ffprobe tells it: length, size, container, its picture (the first
// video stream that is neither a cover nor a still) and its sound, and which of its streams those
// are. Odd or missing fields leave their fact empty; only a missing ffprobe, a failed run and
// unreadable output are errors.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "core/records/manifest.hpp"

namespace core::media {

// Which of a file's audio streams is its sound, the one every step hears: the first marked
// default, else the first (among those with a codec).
struct SoundTrack {
    std::uint32_t index = 0;  // among the audio streams, as ffmpeg's "0:a:N" counts them
    std::uint32_t count = 0;  // how many audio streams the file has
    // The sound's own length in seconds, when ffprobe tells it (Matroska keeps it in the tags).
    std::optional<double> duration_s;
    // Where the sound's first moment lies in the file's time, when ffprobe tells it.
    std::optional<double> start_s;
    // The sound's number among all of the file's streams, as ffprobe numbers its packets; none
    // unprobed.
    std::optional<std::uint32_t> stream;
    // Whether the sound starts after the file does (by a millisecond or more), as a recording or a
    // cut file's sound often does: ffmpeg, reading the sound on its own, writes it from its first
    // moment and so moves all of it that much earlier. False unprobed.
    bool starts_late = false;
    // The picture (as ffmpeg's "0:v:N" counts) that a run reading this sound without it must read
    // beside it all the same: set for a sound that starts late in a file whose start ffmpeg moves
    // to the earliest stream a run reads (a transport or program stream: any container but MP4 and
    // Matroska, whose times it keeps), so that it counts the film's time as a run that reads the
    // picture does. None otherwise, and for a file without a picture.
    std::optional<std::uint32_t> clock_picture;
};

// Which of a file's video streams is its picture, the one every step sees: the first that is
// neither an attached picture (a cover) nor a still, so that a picture read ahead of the film is
// never taken for it. A still is a stream in an image format (mjpeg, png, bmp, gif, webp, tiff and
// the like) with at most one frame, or lasting under a second in a file that lasts a second or
// more; a Motion JPEG film, many frames long, is a picture.
struct PictureTrack {
    // Among the video streams, covers and stills included, as ffmpeg's "0:v:N" counts them; none
    // when the file has no picture (no video stream, or covers and stills only). Unprobed, the
    // first video stream.
    std::optional<std::uint32_t> index = 0;
    std::uint32_t count = 0;  // how many video streams the file has, covers and stills included
    // The picture's own length in seconds, when ffprobe tells it (Matroska keeps it in the tags),
    // which may fall short of the file's when its sound runs on.
    std::optional<double> duration_s;
    // Where the picture's first moment lies in the file's time, when ffprobe tells it.
    std::optional<double> start_s;
    // The picture's number among all of the file's streams, as ffprobe numbers its packets; none
    // unprobed or without a picture.
    std::optional<std::uint32_t> stream;
    // Whether the file keeps the picture's timecode in a track of its own (tmcd), as camera MP4
    // and MOV files do; a Matroska file keeps it as a tag of the picture alone.
    bool timecode_track = false;
};

/// A file's facts, whose picture and sound facts are those of its picture and sound tracks, and
/// where those tracks are.
struct ProbedMedia {
    records::MediaFacts facts;
    SoundTrack sound;
    PictureTrack picture;
    // Where the file's earliest stream starts, when ffprobe tells it: a file cut out of a longer
    // one may keep its place in the longer one's time.
    std::optional<double> start_s;
};

/// Runs ffprobe on a file and answers its facts.
Result<records::MediaFacts> probe_media(const std::filesystem::path& path);

/// Runs ffprobe on a file and answers its facts and which of its streams are its picture and its
/// sound.
Result<ProbedMedia> probe_media_tracks(const std::filesystem::path& path);

/// The most ffprobe's answer on a file or a link may have: a file with a hundred streams and all
/// their tags gives well under 1 MB.
inline constexpr std::uint64_t probe_output_limit = 10'000'000;

/// Runs ffprobe on a file and answers what it printed (its -show_format -show_streams object).
Result<json::JsonValue> probe_answer(const std::filesystem::path& path);

/// Returns a film's length in seconds: its recorded facts when they know one above 0, else what
/// ffprobe says of its media file now (a film added before its facts could be read must not be
/// priced as lasting no time at all). ffprobe's failure is the error.
Result<double> film_duration_s(const records::Film& film, const std::filesystem::path& media);

/// Runs ffprobe on a file for a run of ffmpeg that reads it next: its tracks, or, when ffprobe
/// cannot read it, the first video and audio streams and empty facts, so that ffmpeg gives its
/// own answer for the file.
ProbedMedia probe_tracks_or_first(const std::filesystem::path& path);

/// Reduces ffprobe's JSON answer (its -show_format -show_streams object) to the facts.
records::MediaFacts media_facts_from_probe(const json::JsonValue& answer);

/// Reduces ffprobe's JSON answer to the facts and the file's picture and sound tracks.
ProbedMedia probed_media_from_answer(const json::JsonValue& answer);

/// Returns ffmpeg's name of the sound of a run's first input: "0:a:1" for its second audio
/// stream.
std::string sound_stream(const SoundTrack& sound);

/// Returns ffmpeg's name of the picture of a run's first input: "0:v:1" for its second video
/// stream. A file without a picture gets the stream after its last video stream ("0:v:1" for a
/// song with its cover), which matches nothing in it, so that ffmpeg says there is no such stream
/// rather than read a cover or a still.
std::string picture_stream(const PictureTrack& picture);

/// Returns the filter that keeps a run's sound on its file's clock, or "" when nothing is needed:
/// for a sound that starts late, "aresample=async=1:first_pts=0", which fills the time before its
/// first moment with silence, so that a moment of what the run writes is the same moment of the
/// film (in a run that reads the film's picture too, or ends with the sound's clock output). A
/// sound that starts with the file, or before it, is left as it is.
std::string sound_clock_filter(const SoundTrack& sound);

/// Returns "-af" and the sound's clock filter for a run that writes the sound of its one input as
/// a file or a stream of its own; nothing when the sound needs none. Such a run, which reads the
/// sound without its picture, ends with the sound's clock output as well.
std::vector<std::string> sound_clock_args(const SoundTrack& sound);

/// Returns the output that a run reading a film's sound without its picture ends with, so that
/// the sound it writes is on the film's clock (time 0 the film's start, as a run reading the
/// picture counts it) whatever the container: for a sound with a clock picture, that picture
/// copied to nothing ("-map", "0:v:N", "-c", "copy", "-f", "null", "-"), read for no more than
/// `length_s` when one is given ("-t" before "-f"); nothing otherwise. A transport stream read
/// for its sound alone would be counted from the sound's first moment, leaving the clock filter
/// no time to fill; read beside its picture it is counted as the export counts it, through any
/// jump in its times and any first blocks of sound that do not decode.
std::vector<std::string> sound_clock_output(const SoundTrack& sound, std::optional<double> length_s = {});

/// Returns "-map" and the sound's stream for a run that takes only the sound of its one input,
/// when the file has more than one audio stream; nothing for a single one, which ffmpeg takes by
/// itself.
std::vector<std::string> sound_map_args(const SoundTrack& sound);

/// Returns any JSON number (unsigned, negative or floating) as a 64-bit float; none for anything
/// else, and for no value at all.
std::optional<double> number_of(const json::JsonValue* v);

/// Converts a float to an unsigned 64-bit count: the fraction dropped, NaN and negatives 0, values
/// beyond the range the largest count.
std::uint64_t saturating_u64(double d);

/// Parses "HH:MM:SS.fraction", as the Matroska reader gives a stream's length or end in its tags,
/// into seconds; none for anything else.
std::optional<double> clock_seconds(std::string_view text);

}  // namespace core::media
