#pragma once
// Which of a film's streams a cut copies into its pieces (a split's chunks, a film's episodes, a
// piece given its subtitles): every picture, sound and subtitle track, and a data track only
// where the kind of file written holds a copy of it. A camera's timecode track (tmcd) is never
// copied: the picture carries its timecode as a tag, from which the MP4 and MOV writers make a
// timecode track of the piece's own length (a copied one is a single sample spanning the whole
// film, and the MP4 writer cannot copy it at all).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace core::media {

/// Returns the "-map" arguments that take from input 0 what a cut into files ending in `ext`
/// (lower case, without its point) keeps: its video, audio and subtitle streams (subtitles left
/// out without `subtitles`), each data stream of `answer` (ffprobe's answer on that input, none
/// when it could not be read) that such a file holds, and a Matroska file's attachments (the fonts
/// of its subtitles).
std::vector<std::string> cut_stream_maps(const json::JsonValue* answer, std::string_view ext, bool subtitles);

/// The same, subtitles included, for a film that ffprobe reads first. One it cannot read keeps
/// its pictures, sounds and subtitles, and ffmpeg then says what is wrong with it.
std::vector<std::string> cut_stream_maps(const std::filesystem::path& film, std::string_view ext);

}  // namespace core::media
