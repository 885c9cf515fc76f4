#pragma once
// The voice code's lists over speakers: the least used voice for a new speaker, the sexes of
// Gemini's guess, the measured speaking rates, and the speaker keys of a voice plan.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "core/records/cues.hpp"
#include "core/records/voice_draft.hpp"
#include "core/records/voice_view.hpp"

namespace core::voice {

/// Returns, among the voices of exactly that gender, the one the fewest cast entries use, the
/// earliest in list order on a tie; none (null) when no voice has that gender.
const records::VoiceOption* least_used_voice(const std::vector<records::VoiceOption>& voices, std::string_view gender,
                                             const std::map<std::string, records::CastEntry>& cast);

/// Reads the (tag, sex) pairs of Gemini's guess, in order, from its "speakers" array: the sex
/// exactly "female" or "male", the tag a string, trimmed and without every leading "Speaker ".
std::vector<std::pair<std::string, std::string>> speaker_genders(const json::JsonValue& answer);

/// What one speaker (or all of them) said: Khmer units and seconds of voice.
struct VoicedTotals {
    double units = 0;
    double seconds = 0;
};

/// Returns units per second with two decimals (halves away from zero), or none when either
/// total is not above zero.
std::optional<double> speaking_rate(const VoicedTotals& totals);

/// Returns (speaker, rate) in key order for every speaker that has a rate.
std::vector<std::pair<std::string, double>> speaker_rates(const std::map<std::string, VoicedTotals>& totals);

/// Gives an entry of a folder listing's speakers map when its name is UTF-8, starts with `prefix`,
/// ends with ".speakers.json" and the file reads; else none.
std::optional<records::SpeakerMap> read_speakers_entry(const std::filesystem::directory_entry& entry,
                                                       std::string_view prefix);

/// Returns the speakers of a cue file: its own speakers file, else the first speakers file of
/// the same film found in its folder ("Film.en.speakers.json" beside "Film.km.srt", in listing
/// order), else none.
records::SpeakerMap speakers_for_cues(const std::filesystem::path& cue_file);

/// Casts every speaker of `tags` that has no entry yet, after dropping the entries of tags not in
/// the list and of voices the engine does not have. The gender comes from the speakers map when
/// it says exactly "male" or "female", else from the number (even: female); the voice is the
/// least used of that gender, its pitch the next of the steps 0, -4, 4, -7, 7, -10 for that
/// voice, within the engine's range; pace 1. The user's own entries stay as they are.
void default_cast(records::Draft& draft, const std::vector<std::string>& tags, const records::SpeakerMap& speakers,
                  const records::VoiceChoice& engine);

/// Returns the speaker key of each entry of a plan keyed by speaker number, in key order: "all"
/// for no speaker (first), else "S" and the number.
template <class V>
std::vector<std::string> collect_map_strings(const std::map<std::optional<std::uint8_t>, V>& plan) {
    std::vector<std::string> keys;
    keys.reserve(plan.size());
    for (const auto& entry : plan) keys.push_back(records::speaker_key(entry.first));
    return keys;
}

}  // namespace core::voice
