#pragma once
// Where the speaking rates measured for a voice track are kept: a file beside the track.

#include <filesystem>

namespace core::voice {

/// Returns the rates file of a voice track: its file name without a trailing ".wav" (exact
/// case), then ".voice-timing.json", in the same folder ("film.km.wav" gives
/// "film.km.voice-timing.json"). A name that is missing or not UTF-8 stands as "out".
std::filesystem::path voice_timing_path(const std::filesystem::path& track);

}  // namespace core::voice
