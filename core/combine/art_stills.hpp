#pragma once
// What the two key-art calls show Gemini, made before anything is sent: the film's stills at
// the chosen moments and, for the plan, the first lines of its dialogue.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/records/settings.hpp"

namespace core::combine {

/// The stills and dialogue lines of a key-art plan.
struct ArtPlanInputs {
    std::vector<std::string> stills;  // JPEG files, each inside 512 × 512
    std::vector<std::string> lines;   // the texts of the first cues
};

/// Makes the plan's inputs once the run is allowed (a saved key, and a confirmed amount unless
/// it is under the don't-ask threshold): a still of each of the first 12 moments, stopping at
/// the first that fails, and the texts of the first 40 cues of `subs`. A cue file that cannot
/// be read only leaves the dialogue out.
Result<ArtPlanInputs> combine_art_plan_inputs(const records::Settings& settings, bool confirmed,
                                              std::span<const std::uint64_t> at_ms,
                                              const std::filesystem::path& video,
                                              const std::optional<std::filesystem::path>& subs);

/// Makes the picture's frames once the run is allowed: a still inside 1024 × 1024 of each of the
/// first three moments, stopping at the first that fails. No moment at all is refused with
/// "Pick a moment with the character in it first.".
Result<std::vector<std::string>> combine_art_frames(const records::Settings& settings, bool confirmed,
                                                    std::span<const std::uint64_t> at_ms,
                                                    const std::filesystem::path& video);

}  // namespace core::combine
