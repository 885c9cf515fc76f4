#pragma once
// Where a voicing keeps its files: the track made from a Khmer cue file, the files named after
// the track beside it (speaker tracks, the measured speaking rates), its work files under
// .work/voice and the clip cache under .work/voice-cache.

#include <filesystem>
#include <string_view>

namespace core::voice {

/// Returns the path with its last extension replaced by "wav", or ".wav" appended when it has
/// none: the track of a cue file ("Film.km.srt" gives "Film.km.wav").
std::filesystem::path with_wav_extension(const std::filesystem::path& path);

/// Returns, in the track's folder, the track's file name without a trailing ".wav" (exact case),
/// a dot and the suffix: "Film.km.wav" and "S3.wav" give "Film.km.S3.wav". A name that is missing
/// or not UTF-8 stands as "out".
std::filesystem::path sibling_path_with_suffix(const std::filesystem::path& track, std::string_view suffix);

/// Returns the rates file of a voice track: `sibling_path_with_suffix` with "voice-timing.json".
std::filesystem::path voice_timing_path(const std::filesystem::path& track);

/// Returns a work file of a track: the track's folder, ".work", "voice", then the track's whole
/// file name, a dot, the kind and ".json" ("Film.km.wav.draft.json"). A name that is missing or
/// not UTF-8 stands as "out.wav".
std::filesystem::path voice_work_file(const std::filesystem::path& track, std::string_view kind);

/// Returns the clip cache shared by every cue file of a folder: its ".work/voice-cache".
std::filesystem::path voice_cache_dir(const std::filesystem::path& cue_file);

}  // namespace core::voice
