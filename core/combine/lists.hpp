#pragma once
// The combine step's lists: input names without repeats, and the notes on speakers who share
// one voice.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace core::combine {

/// Removes every name equal (byte for byte) to the one just before it, keeping the first of a run.
void dedup_names(std::vector<std::string>& names);

/// A speaker of a voice with the start of the speaker's first line.
struct VoiceUser {
    std::uint8_t speaker = 0;
    std::uint64_t first_ms = 0;
};

/// A note of the export report with the time it points at.
struct TimedNote {
    std::string text;
    std::uint64_t at_ms = 0;

    friend bool operator==(const TimedNote&, const TimedNote&) = default;
};

/// Returns, for each voice shared by two or more speakers (each voice's speakers in order of
/// their first lines), "First line from S{second}, who shares a voice with {the others}." timed
/// at the second speaker's first line, the others being S keys joined with " and ".
std::vector<TimedNote> shared_voice_notes(std::span<const std::vector<VoiceUser>> voices);

}  // namespace core::combine
