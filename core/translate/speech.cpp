/*
 * Estimates how long a Khmer line takes to say and compares that with its cue's length. A text is
 * reduced to units, the units are divided by a rate in units per second, and the seconds are held
 * against the cue with a tolerance. Rates may come from the file kept for the voice track, and
 * unusable ones are passed over, so the division gets a positive, finite rate.
 */
#include "core/translate/speech.hpp"

#include <unicode/utf8.h>

#include <cmath>

#include "core/library/read_file.hpp"
#include "core/voice/paths.hpp"

namespace core::translate {
namespace {

constexpr UChar32 coeng = 0x17D2;

bool usable_rate(double rate) { return std::isfinite(rate) && rate > 0; }

}  // namespace

// For ខ្មែរ the first consonant counts 1, the COENG 0, the consonant under it 0, the vowel sign 0
// and the last consonant 1: 2 units in all.
double speech_units(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    double units = 0;
    UChar32 previous = ' ';
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        // U8_NEXT moves `i` past the character and gives a negative value for malformed bytes,
        // which fits none of the ranges and adds nothing.
        U8_NEXT(s, i, length, c);
        if (c >= 0x1780 && c <= 0x17B3) {
            // A consonant after COENG is written below the one before it and adds no sound of its own.
            if (previous != coeng) units += 1;
        } else if ((c >= '0' && c <= '9') || (c >= 0x17E0 && c <= 0x17E9)) {
            units += 1.5;
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            units += 0.5;
        }
        previous = c;
    }
    return units;
}

double speech_rate_for(const records::SpeechRates& rates, std::optional<std::uint8_t> speaker) {
    const double fallback =
        rates.default_rate && usable_rate(*rates.default_rate) ? *rates.default_rate : base_speech_rate;
    if (!speaker) return fallback;
    auto found = rates.speakers.find(records::speaker_key(speaker));
    if (found != rates.speakers.end() && usable_rate(found->second)) return found->second;
    return fallback;
}

bool too_long_to_say(const records::SpeechRates& rates, std::string_view text, std::optional<std::uint8_t> speaker,
                     std::uint64_t cue_ms) {
    // At 8 units a second a 1000 ms cue allows 1.1 seconds: 8.5 units take 1.0625 and fit, 9 units
    // take 1.125 and are too long.
    const double rate = speech_rate_for(rates, speaker);
    return speech_units(text) / rate > static_cast<double>(cue_ms) * too_long_factor / 1000;
}

std::optional<records::SpeechRates> read_voice_timing(const std::filesystem::path& cue_file) {
    std::filesystem::path track = cue_file;
    track.replace_extension("wav");
    auto bytes = library::read_whole_file(voice::voice_timing_path(track), library::record_file_limit);
    if (!bytes) return std::nullopt;
    auto rates = records::read_speech_rates(*bytes);
    if (!rates) return std::nullopt;
    return std::move(rates).value();
}

}  // namespace core::translate
