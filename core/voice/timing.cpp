/*
 * Derives the rates file's path from the track's name alone, without touching the disk, swapping
 * unusable names for a fixed one before the suffix goes on.
 */
#include "core/voice/timing.hpp"

#include <string>

#include "core/text/utf8.hpp"

namespace core::voice {

std::filesystem::path voice_timing_path(const std::filesystem::path& track) {
    std::string name = track.filename().string();
    if (name.empty() || name == "." || name == ".." || !text::valid_utf8(name)) name = "out";
    if (name.ends_with(".wav")) name.resize(name.size() - 4);
    return track.parent_path() / (name + ".voice-timing.json");
}

}  // namespace core::voice
