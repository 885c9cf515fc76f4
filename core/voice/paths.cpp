/*
 * Derives every voice file's place from a path alone, without touching the disk.
 * with_wav_extension leads from cue file to track; the sibling and work file names are then built
 * from that track, while the clip cache is found from the cue file's folder.
 */
#include "core/voice/paths.hpp"

#include <string>

#include "core/text/utf8.hpp"

namespace core::voice {
namespace {

// The track's file name when it can stand in another name, else the fallback.
std::string usable_name(const std::filesystem::path& track, std::string_view fallback) {
    std::string name = track.filename().string();
    // An empty name, as from a path ending in a slash, and the two dot names are no file names to
    // build on, so the caller's fallback replaces them.
    if (name.empty() || name == "." || name == ".." || !text::valid_utf8(name)) return std::string(fallback);
    return name;
}

}  // namespace

std::filesystem::path with_wav_extension(const std::filesystem::path& path) {
    std::filesystem::path track = path;
    track.replace_extension("wav");
    return track;
}

std::filesystem::path sibling_path_with_suffix(const std::filesystem::path& track, std::string_view suffix) {
    std::string name = usable_name(track, "out");
    if (name.ends_with(".wav")) name.resize(name.size() - 4);
    return track.parent_path() / (name + "." + std::string(suffix));
}

std::filesystem::path voice_timing_path(const std::filesystem::path& track) {
    return sibling_path_with_suffix(track, "voice-timing.json");
}

std::filesystem::path voice_work_file(const std::filesystem::path& track, std::string_view kind) {
    // The ".wav" stays in the name here, unlike in sibling_path_with_suffix.
    return track.parent_path() / ".work" / "voice" /
           (usable_name(track, "out.wav") + "." + std::string(kind) + ".json");
}

std::filesystem::path voice_cache_dir(const std::filesystem::path& cue_file) {
    return cue_file.parent_path() / ".work" / "voice-cache";
}

}  // namespace core::voice
