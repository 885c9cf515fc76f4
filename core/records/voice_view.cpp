/*
 * Supplies what a voice view is filled with: each engine's voices and control ranges, the speaker
 * keys found in the cues, the limits that hold for one cue, and the JSON of the view and of a
 * clip's record. An engine's price key picks its catalogue, and a cue's own fix goes before the
 * draft's value. The voice lists are the only lasting state: each is built on first use and then
 * shared by reference.
 */
#include "core/records/voice_view.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/media/levels.hpp"
#include "core/text/numbers.hpp"

namespace core::records {
namespace {

constexpr std::string_view middle_dot = "\xC2\xB7";  // U+00B7

VoiceOption voice(std::string id, std::string_view name, std::string gender) {
    // Built before gender is moved from below; "Piseth" and "male" give "Piseth · male".
    std::string label = std::string(name) + " " + std::string(middle_dot) + " " + gender;
    return {std::move(id), std::move(label), std::move(gender), {}};
}

}  // namespace

const std::vector<VoiceOption>& azure_voices() {
    static const std::vector<VoiceOption> voices = {
        voice("km-KH-PisethNeural", "Piseth", "male"),
        voice("km-KH-SreymomNeural", "Sreymom", "female"),
    };
    return voices;
}

const std::vector<VoiceOption>& kiri_voices() {
    static const std::vector<VoiceOption> voices = [] {
        std::vector<VoiceOption> out;
        for (const char* id : {"Arun", "Bora", "Borey", "Chanda", "Oudom", "Rithy", "Setha"})
            out.push_back(voice(id, id, "male"));
        for (const char* id : {"Maly", "Bosba", "Neary", "Phanin", "Theary"})
            out.push_back(voice(id, id, "female"));
        return out;
    }();
    return voices;
}

const std::vector<VoiceOption>& voxcpm_voices() {
    static const std::vector<VoiceOption> voices = {
        voice("design:A middle-aged man, deep voice, calm and steady tone", "Deep man", "male"),
        voice("design:A young man, clear and bright voice, lively and confident", "Young man", "male"),
        voice("design:An elderly man, warm and slightly hoarse voice, speaking slowly", "Old man", "male"),
        voice("design:A man in his thirties, low and cold voice, firm and serious tone", "Stern man", "male"),
        voice("design:A young woman, clear and bright voice, cheerful tone", "Young woman", "female"),
        voice("design:A woman in her thirties, soft and gentle voice, warm and friendly tone", "Soft woman",
              "female"),
        voice("design:A middle-aged woman, mature and firm voice, serious tone", "Firm woman", "female"),
        voice("design:An elderly woman, kind and gentle voice, speaking slowly", "Old woman", "female"),
    };
    return voices;
}

// The voice list is copied into the result, so changing it leaves the shared catalogue as it was.
std::optional<EngineControls> engine_controls(std::string_view price_key) {
    // The test tone stands in for Azure Speech, so it shows Azure's voices and ranges.
    if (price_key == "azure_tts_neural" || price_key == "fixture")
        return EngineControls{azure_voices(), {-12, 7}, {0.8f, 1.25f}};
    if (price_key == "kiritts") return EngineControls{kiri_voices(), {0, 0}, {0.8f, 1.2f}};
    if (price_key == "voxcpm" || price_key == "voxcpm_local")
        return EngineControls{voxcpm_voices(), {0, 0}, {1.0f, 1.0f}};
    return std::nullopt;
}

std::vector<std::string> speaker_tags(const std::vector<Cue>& cues) {
    bool unnumbered = false;
    // The set drops repeats and sorts by number, so speakers 10, none, 2, 10 give "all", "S2",
    // "S10"; sorting the keys as text would put S10 before S2.
    std::set<std::uint8_t> numbers;
    for (const Cue& cue : cues) {
        if (cue.speaker)
            numbers.insert(*cue.speaker);
        else
            unnumbered = true;
    }
    std::vector<std::string> tags;
    if (unnumbered) tags.push_back("all");
    for (std::uint8_t n : numbers) tags.push_back(speaker_key(n));
    return tags;
}

float clip_max_speed(const Draft& draft, const CueFix* fix) {
    float limit = fix && fix->max_speed ? *fix->max_speed : draft.max_speed;
    // A limit that is not a number (a hand-edited draft) allows no speed-up, as the fit reads it.
    if (std::isnan(limit)) return 1.0f;
    // A fix of 1.5 gives 1.3 and one of 0.9 gives 1.0. NaN has to be caught earlier, since clamp's
    // comparisons would let it through.
    return std::clamp(limit, 1.0f, 1.3f);
}

Overrun clip_rule(const Draft& draft, const CueFix* fix) {
    // A fix may exist without a rule, for instance with only a take, and then the draft's rule
    // still holds.
    return fix && fix->rule ? *fix->rule : draft.overrun;
}

Meta meta_of_samples(std::span<const std::int16_t> samples) {
    Meta meta;
    // Multiplying before dividing keeps the part below a second: 24,000 samples give 500 ms, where
    // dividing first would give 0. A remainder under 48 samples is dropped.
    meta.ms = samples.size() * 1000 / 48000;
    meta.peaks = media::clip_peaks(samples, 40);
    return meta;
}

Expected<std::string, json::Error> serialize_voice_view(const VoiceView& view) {
    return json::to_compact_json(view);
}

// Meta holds only integers, so the write has nothing to fail on and the result is dereferenced
// directly.
std::string serialize_meta(const Meta& meta) { return *json::to_compact_json(meta); }

Expected<Meta, json::Error> parse_meta_json(std::string_view bytes) {
    return json::from_json_bytes<Meta>(bytes);
}

std::string list_cue_numbers(const std::vector<std::uint32_t>& numbers) {
    std::string out;
    const std::vector<std::string> shown = text::cue_number_texts(numbers, 30);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (i) out += ", ";
        out += shown[i];
    }
    // The count is taken from the full list: 30 numbers end plainly, 31 end in the ellipsis.
    if (numbers.size() > 30) out += ", \xE2\x80\xA6";
    return out;
}

}  // namespace core::records
