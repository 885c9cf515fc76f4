#include "core/voice/speakers.hpp"

#include <cmath>

#include "core/text/white_space.hpp"

namespace core::voice {

const records::VoiceOption* least_used_voice(const std::vector<records::VoiceOption>& voices, std::string_view gender,
                                             const std::map<std::string, records::CastEntry>& cast) {
    const records::VoiceOption* chosen = nullptr;
    std::size_t fewest = 0;
    for (const records::VoiceOption& voice : voices) {
        if (voice.gender != gender) continue;
        std::size_t uses = 0;
        for (const auto& [key, entry] : cast)
            if (entry.voice == voice.id) ++uses;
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
    if (!(totals.units > 0 && totals.seconds > 0)) return std::nullopt;
    return std::round(totals.units / totals.seconds * 100) / 100;
}

std::vector<std::pair<std::string, double>> speaker_rates(const std::map<std::string, VoicedTotals>& totals) {
    std::vector<std::pair<std::string, double>> rates;
    for (const auto& [speaker, spoken] : totals)
        if (auto rate = speaking_rate(spoken)) rates.emplace_back(speaker, *rate);
    return rates;
}

}  // namespace core::voice
