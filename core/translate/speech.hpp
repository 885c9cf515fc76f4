#pragma once
// How long a Khmer line takes to say: its Khmer units, the speaker's measured speaking rate with
// its fallbacks, and the rates the voice step keeps beside its track.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/records/translate.hpp"

namespace core::translate {

/// The rate used where no measured rate applies, in Khmer units per second.
inline constexpr double base_speech_rate = 8.0;

/// The share of its cue a line may take before it is too long to say.
inline constexpr double too_long_factor = 1.1;

/// Counts the Khmer units of a text: a consonant or independent vowel (U+1780 to U+17B3) 1, or 0
/// right after a COENG (U+17D2); a digit (ASCII or Khmer) 1.5; an ASCII letter 0.5; anything
/// else 0.
double speech_units(std::string_view text);

/// Returns the speaker's rate when it is finite and above zero, else the record's default when
/// that is, else 8.0; so always finite and above zero.
double speech_rate_for(const records::SpeechRates& rates, std::optional<std::uint8_t> speaker);

/// Tells whether the line needs more than 1.1 times its cue's length (milliseconds) at the
/// speaker's rate; exactly 1.1 times is not too long, and an empty line never is.
bool too_long_to_say(const records::SpeechRates& rates, std::string_view text, std::optional<std::uint8_t> speaker,
                     std::uint64_t cue_ms);

/// Reads the rates measured for the voice track made from a Khmer cue file (the cue file with
/// the extension "wav"); none when the rates file is missing, unreadable or does not parse.
std::optional<records::SpeechRates> read_voice_timing(const std::filesystem::path& cue_file);

}  // namespace core::translate
