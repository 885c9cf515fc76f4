#pragma once
// What the Combine screen is told of the files it has chosen: the media facts of each, the
// counts of the cue file, and whether this ffmpeg can burn subtitles into the picture.

#include <cstdint>
#include <span>
#include <vector>

#include "core/records/combine_commands.hpp"
#include "core/records/cues.hpp"

namespace core::combine {

/// Returns the speaker number of every cue that has one, in cue order, repeats included.
std::vector<std::uint8_t> collect_present_codes(std::span<const records::Cue> cues);

/// Returns how many distinct speaker numbers the cues carry.
std::uint64_t count_speakers(std::span<const records::Cue> cues);

/// Tells whether this ffmpeg lists a filter named subtitles (one built with libass); false when
/// ffmpeg is missing or cannot be started.
bool ffmpeg_filter_names();

/// Answers the facts of the chosen files; a file not given or not readable is none, and so is a
/// voice track or music without sound. Never fails.
records::InputFacts combine_input_facts(const records::InputPaths& paths);

}  // namespace core::combine
