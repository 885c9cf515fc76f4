/*
 * Decides which voice each speaker gets and gathers what is known about speakers: their sex from a
 * guess or a speakers file, and how fast they talk. default_cast joins the parts: it prunes the
 * draft's cast, finds a gender per tag and asks for the least used voice, with each new entry
 * counting towards the next choice. The speakers map it takes has the type speakers_for_cues
 * returns.
 */
#include "core/voice/speakers.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/library/listing.hpp"
#include "core/text/numbers.hpp"
#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"
#include "core/voice/items.hpp"

namespace core::voice {

// The result points into voices, so that list must outlive it and stay unchanged while it is used.
// Uses are counted over the whole cast by voice id.
const records::VoiceOption* least_used_voice(const std::vector<records::VoiceOption>& voices, std::string_view gender,
                                             const std::map<std::string, records::CastEntry>& cast) {
    const records::VoiceOption* chosen = nullptr;
    std::size_t fewest = 0;
    for (const records::VoiceOption& voice : voices) {
        if (voice.gender != gender) continue;
        std::size_t uses = 0;
        for (const auto& [key, entry] : cast)
            if (entry.voice == voice.id) ++uses;
        // The strict comparison keeps the earlier voice on a tie.
        if (!chosen || uses < fewest) {
            chosen = &voice;
            fewest = uses;
        }
    }
    return chosen;
}

std::vector<std::pair<std::string, std::string>> speaker_genders(const json::JsonValue& answer) {
    std::vector<std::pair<std::string, std::string>> pairs;
    const json::JsonValue* speakers = answer.find("speakers");
    if (!speakers || !speakers->is_array()) return pairs;
    for (const json::JsonValue& element : speakers->as_array()) {
        const json::JsonValue* gender = element.find("gender");
        // An element with any other gender, or without a string tag, is skipped alone; the rest of
        // the answer still counts. Repeated tags are all kept.
        if (!gender || !gender->is_string() || (gender->as_string() != "female" && gender->as_string() != "male"))
            continue;
        const json::JsonValue* tag = element.find("tag");
        if (!tag || !tag->is_string()) continue;
        // "Speaker 2" and "2" name the same speaker.
        std::string_view name = text::trim_white_space(tag->as_string());
        while (name.starts_with("Speaker ")) name.remove_prefix(8);
        pairs.emplace_back(std::string(name), gender->as_string());
    }
    return pairs;
}

std::optional<double> speaking_rate(const VoicedTotals& totals) {
    // Written as a negated test so that a NaN total gives no rate either.
    if (!(totals.units > 0 && totals.seconds > 0)) return std::nullopt;
    // 37 units in 8 s are 4.625, which becomes 462.5, rounds to 463 and gives 4.63.
    return std::round(totals.units / totals.seconds * 100) / 100;
}

std::vector<std::pair<std::string, double>> speaker_rates(const std::map<std::string, VoicedTotals>& totals) {
    std::vector<std::pair<std::string, double>> rates;
    for (const auto& [speaker, spoken] : totals)
        if (auto rate = speaking_rate(spoken)) rates.emplace_back(speaker, *rate);
    return rates;
}

std::optional<records::SpeakerMap> read_speakers_entry(const std::filesystem::directory_entry& entry,
                                                       std::string_view prefix) {
    const std::string name = entry.path().filename().string();
    // The name is tested first, so files that do not match are never opened. A matching file that
    // fails to read gives none, just like a wrong name.
    if (!text::valid_utf8(name) || !name.starts_with(prefix) || !name.ends_with(".speakers.json")) return std::nullopt;
    auto read = records::read_speakers_file(entry.path());
    return read ? std::move(read).value() : std::nullopt;
}

records::SpeakerMap speakers_for_cues(const std::filesystem::path& cue_file) {
    // The names only label the screen's rows: a file too large to read is passed over like a
    // damaged one.
    if (auto own = records::read_speakers_file(records::speakers_file_path(cue_file)); own && *own)
        return std::move(**own);
    std::string name = cue_file.filename().string();
    // A name that cannot be used as text falls back to "out", so the search is then for "out."
    // files.
    if (name.empty() || !text::valid_utf8(name)) name = "out";
    // Cut at the first dot, with the dot put back: "Film.km.srt" gives "Film.", which matches
    // "Film.en.speakers.json" but not "Film2.speakers.json". A name without a dot is used whole.
    const std::string prefix = name.substr(0, name.find('.')) + ".";
    std::filesystem::path folder = cue_file.parent_path();
    // A bare file name has no parent path; its folder is the current one.
    if (folder.empty()) folder = ".";
    auto found = library::find_dir_entry(
        folder, [&](const std::filesystem::directory_entry& entry) { return read_speakers_entry(entry, prefix); });
    return found ? std::move(*found) : records::SpeakerMap{};
}

namespace {

// Even speaker numbers are cast as women, odd ones (and anything not a number) as men.
std::string_view gender_of(const std::string& tag, const records::SpeakerMap& speakers) {
    // Any other gender text in the map is ignored, and the number decides as if the speaker were
    // unknown.
    if (auto known = speakers.find(tag); known != speakers.end() && known->second.gender &&
                                         (*known->second.gender == "male" || *known->second.gender == "female"))
        return *known->second.gender;
    // "S4" leaves 4, which is even and so female; "all" is no number and so male.
    std::string_view rest = tag;
    while (rest.starts_with('S')) rest.remove_prefix(1);
    auto number = text::parse_decimal_unsigned<std::uint32_t>(rest);
    return number && *number % 2 == 0 ? "female" : "male";
}

}  // namespace

void default_cast(records::Draft& draft, const std::vector<std::string>& tags, const records::SpeakerMap& speakers,
                  const records::VoiceChoice& engine) {
    const records::EngineControls controls = *records::engine_controls(voice_engine_label(engine));
    auto& cast = draft.cast;
    // Done before any casting, so that dropped entries do not count as uses of a voice below.
    std::erase_if(cast, [&](const auto& entry) {
        const bool tagged = std::find(tags.begin(), tags.end(), entry.first) != tags.end();
        const bool known = std::any_of(controls.voices.begin(), controls.voices.end(),
                                       [&](const records::VoiceOption& v) { return v.id == entry.second.voice; });
        return !tagged || !known;
    });
    static constexpr std::array<std::int8_t, 6> pitch_steps = {0, -4, 4, -7, 7, -10};
    // The order of tags matters, as each entry added changes the counts for the next. With two
    // female voices A and B, an empty cast and no known genders, S2 gets A, S4 gets B, and S6 gets
    // A again at pitch -4. A repeated tag is passed over.
    for (const std::string& tag : tags) {
        if (cast.contains(tag)) continue;
        const records::VoiceOption* voice = least_used_voice(controls.voices, gender_of(tag, speakers), cast);
        // An engine without a voice of this gender leaves the speaker without an entry.
        if (!voice) continue;
        // Entries the user made count as well, whatever their pitch. The uses pick the step, so
        // speakers sharing a voice sound apart; the seventh starts again at 0.
        const auto uses = static_cast<std::size_t>(std::count_if(
            cast.begin(), cast.end(), [&](const auto& entry) { return entry.second.voice == voice->id; }));
        // The clamp can make two steps equal: in a range ending at -6, both -7 and -10 become -6.
        const std::int8_t pitch = std::clamp(pitch_steps[uses % pitch_steps.size()], controls.pitch_st.first,
                                             controls.pitch_st.second);
        cast.emplace(tag, records::CastEntry{voice->id, pitch, 1.0f});
    }
}

}  // namespace core::voice
