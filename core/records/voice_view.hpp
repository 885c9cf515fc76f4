#pragma once
// What the Voice screen shows: each cue with the state of its voiced clip, the chosen engine's
// voices and control ranges; the small record kept beside each cached clip; the speaker sex guess.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/records/cues.hpp"
#include "core/records/voice_draft.hpp"

namespace core::records {

/// The state of one cue's clip.
enum class ClipState { waiting, ready, into_gap, too_long, cut, failed, empty };
constexpr auto describe(std::type_identity<ClipState>) {
    using namespace core::json;
    return enumeration<ClipState>("ClipState", {{"waiting", ClipState::waiting},
                                                {"ready", ClipState::ready},
                                                {"into_gap", ClipState::into_gap},
                                                {"too_long", ClipState::too_long},
                                                {"cut", ClipState::cut},
                                                {"failed", ClipState::failed},
                                                {"empty", ClipState::empty}});
}

/// One voice of an engine's catalogue; `id` is what a cast entry names.
struct VoiceOption {
    std::string id;
    std::string label;   // the name, " · " and the gender
    std::string gender;  // "male" or "female"
    std::vector<std::string> styles;

    friend bool operator==(const VoiceOption&, const VoiceOption&) = default;
};
constexpr auto describe(std::type_identity<VoiceOption>) {
    using namespace core::json;
    return record<VoiceOption>("VoiceOption", field("id", &VoiceOption::id),
                               field("label", &VoiceOption::label), field("gender", &VoiceOption::gender),
                               field("styles", &VoiceOption::styles));
}

/// One cue of the view with its clip. Without a clip: voice_ms and clip null, speed 1, over_ms 0,
/// no peaks.
struct ClipRow {
    std::uint32_t n = 0;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::optional<std::uint8_t> speaker;
    std::string text;
    ClipState state = ClipState::waiting;
    std::optional<std::uint64_t> voice_ms;
    float speed = 1.0f;
    std::uint64_t over_ms = 0;
    std::uint64_t gap_ms = 0;
    float max_speed = 1.15f;
    Overrun rule = Overrun::flag;
    std::vector<std::uint8_t> peaks;
    std::optional<std::filesystem::path> clip;
    std::optional<std::string> reason;  // the engine's message when voicing failed and there is no clip
    std::uint64_t chars = 0;            // the characters the cue is billed for

    friend bool operator==(const ClipRow&, const ClipRow&) = default;
};
constexpr auto describe(std::type_identity<ClipRow>) {
    using namespace core::json;
    return record<ClipRow>("ClipRow", field("n", &ClipRow::n), field("start_ms", &ClipRow::start_ms),
                           field("end_ms", &ClipRow::end_ms), field("speaker", &ClipRow::speaker),
                           field("text", &ClipRow::text), field("state", &ClipRow::state),
                           field("voice_ms", &ClipRow::voice_ms), field("speed", &ClipRow::speed),
                           field("over_ms", &ClipRow::over_ms), field("gap_ms", &ClipRow::gap_ms),
                           field("max_speed", &ClipRow::max_speed), field("rule", &ClipRow::rule),
                           field("peaks", &ClipRow::peaks), field("clip", &ClipRow::clip),
                           field("reason", &ClipRow::reason), field("chars", &ClipRow::chars));
}

/// The answer of opening and saving the Voice screen.
struct VoiceView {
    std::filesystem::path srt;
    std::filesystem::path out;
    bool out_exists = false;
    Draft draft;
    SpeakerMap speakers;
    std::vector<std::string> tags;
    std::vector<ClipRow> cues;
    std::vector<std::uint32_t> changed;
    std::uint64_t total_ms = 0;
    std::vector<VoiceOption> voices;
    std::string engine;  // the engine's price key
    std::pair<std::int8_t, std::int8_t> pitch_st{0, 0};
    std::pair<float, float> pace{1.0f, 1.0f};

    friend bool operator==(const VoiceView&, const VoiceView&) = default;
};
constexpr auto describe(std::type_identity<VoiceView>) {
    using namespace core::json;
    return record<VoiceView>("VoiceView", field("srt", &VoiceView::srt), field("out", &VoiceView::out),
                             field("out_exists", &VoiceView::out_exists), field("draft", &VoiceView::draft),
                             field("speakers", &VoiceView::speakers), field("tags", &VoiceView::tags),
                             field("cues", &VoiceView::cues), field("changed", &VoiceView::changed),
                             field("total_ms", &VoiceView::total_ms), field("voices", &VoiceView::voices),
                             field("engine", &VoiceView::engine), field("pitch_st", &VoiceView::pitch_st),
                             field("pace", &VoiceView::pace));
}

/// Kept beside each cached clip: its length and a coarse outline of its loudness.
struct Meta {
    std::uint64_t ms = 0;
    std::vector<std::uint8_t> peaks;

    friend bool operator==(const Meta&, const Meta&) = default;
};
constexpr auto describe(std::type_identity<Meta>) {
    using namespace core::json;
    return record<Meta>("Meta", field("ms", &Meta::ms), field("peaks", &Meta::peaks));
}

/// One speaker's guessed sex and median voice pitch.
struct SexGuess {
    std::string gender;
    std::uint32_t hz = 0;

    friend bool operator==(const SexGuess&, const SexGuess&) = default;
};
constexpr auto describe(std::type_identity<SexGuess>) {
    using namespace core::json;
    return record<SexGuess>("SexGuess", field("gender", &SexGuess::gender), field("hz", &SexGuess::hz));
}

/// The guess answer: speaker key to guess, in byte order of the keys (S10 before S2).
using SexGuesses = std::map<std::string, SexGuess>;

/// An engine's voices and the ranges of its pitch and pace controls (equal ends: no control).
struct EngineControls {
    std::vector<VoiceOption> voices;
    std::pair<std::int8_t, std::int8_t> pitch_st;
    std::pair<float, float> pace;
};

/// Returns the two Azure voices.
const std::vector<VoiceOption>& azure_voices();
/// Returns the twelve Kiri voices, the seven male ones first.
const std::vector<VoiceOption>& kiri_voices();
/// Returns the eight VoxCPM2 voice designs.
const std::vector<VoiceOption>& voxcpm_voices();

/// Returns the controls of an engine by its price key ("azure_tts_neural", "kiritts", "voxcpm",
/// "voxcpm_local", "fixture"), or none for another key.
std::optional<EngineControls> engine_controls(std::string_view price_key);

/// Returns the speaker keys of the cues, each once: "all" first, then "S" keys by speaker number.
std::vector<std::string> speaker_tags(const std::vector<Cue>& cues);

/// Returns the speed limit of a cue: its fix's, else the draft's, held between 1.0 and 1.3.
float clip_max_speed(const Draft& draft, const CueFix* fix);

/// Returns the overrun rule of a cue: its fix's, else the draft's.
Overrun clip_rule(const Draft& draft, const CueFix* fix);

/// Measures a clip of 48 kHz samples: its length and at most 40 peaks (40 zeros when empty).
Meta meta_of_samples(std::span<const std::int16_t> samples);

/// Writes the view as the command's compact answer; fails only on a path that is not UTF-8.
Expected<std::string, json::Error> serialize_voice_view(const VoiceView& view);

/// Writes a clip's record compact, as its cache file holds it.
std::string serialize_meta(const Meta& meta);

/// Reads a clip's cache record; a failure means the clip is not cached.
Expected<Meta, json::Error> parse_meta_json(std::string_view bytes);

/// Returns the first 30 numbers joined by ", ", followed by ", …" when there are more.
std::string list_cue_numbers(const std::vector<std::uint32_t>& numbers);

}  // namespace core::records
