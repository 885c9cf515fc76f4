#pragma once
// The pieces a film is cut into with ffmpeg's segment muxer, given the film's subtitles of their
// own time. The muxer copies a cue whole into the piece where it starts, and an MP4's subtitle
// track fills its gaps with empty cues, so a piece's subtitles can run on for minutes after its
// picture (a player then takes the piece for that long), while a cue that crosses a cut is
// missing from the piece after it. Every cut of a film into pieces (a split's chunks, a film's
// episodes) ends here, so that no two cuts treat subtitles differently.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace core::media {

/// One piece of a cut: its file, and where it starts on the cut's clock, as the muxer's segment
/// list says.
struct CutPiece {
    std::filesystem::path file;
    double start_s = 0;
};

/// Runs ffmpeg to its end with these arguments after the caller's own leading ones: a job's pass
/// raced with its pause, or a command's run.
using FfmpegPass = std::function<Result<void>(const std::vector<std::string>& args)>;

/// Gives every piece of `film` that has a picture or sound the film's subtitle tracks as they are
/// during its time: each cue it shows, one that began in an earlier piece included, starts no
/// earlier than the piece and ends where its picture ends (its sound, when it has no picture) at
/// the latest. Picture, sound and the data tracks the piece keeps (`cut_stream_maps`) are copied as
/// they are. Each piece is written to `scratch` (named with the pieces' extension) and then
/// replaces the piece. A film without subtitles leaves its pieces untouched. Answers each piece's
/// length, where its picture and sound end from its start (none when ffprobe cannot tell); fails
/// when ffprobe cannot read the film, or with the pass's or the rename's error.
Result<std::vector<std::optional<double>>> fit_piece_subtitles(const std::filesystem::path& film,
                                                               const std::vector<CutPiece>& pieces,
                                                               const std::filesystem::path& scratch,
                                                               const FfmpegPass& pass);

}  // namespace core::media
