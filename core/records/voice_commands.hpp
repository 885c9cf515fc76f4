#pragma once
// What the Voice screen sends and is answered besides the view itself: the request that starts
// the voicing, the Khmer lines edited on the screen, the quote and how the speakers' sex is
// guessed.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/json/record.hpp"
#include "core/prices/prices.hpp"
#include "core/records/voice_draft.hpp"

namespace core::records {

/// The req argument of start_voice. In the array form all three values stand, the cost as null
/// when none was confirmed.
struct StartVoice {
    std::filesystem::path dir;  // the film folder
    Draft draft;
    std::optional<double> confirmed_usd;

    friend bool operator==(const StartVoice&, const StartVoice&) = default;
};
constexpr auto describe(std::type_identity<StartVoice>) {
    using namespace core::json;
    return record<StartVoice>("StartVoice", field("dir", &StartVoice::dir),
                              field("draft", &StartVoice::draft),
                              field("confirmed_usd", &StartVoice::confirmed_usd));
}

/// The texts argument of voice_save: the Khmer line the user typed, by cue number.
using VoiceTexts = std::map<std::uint32_t, std::string>;

/// The answer of voice_quote: the cues still to voice (waiting or failed), their characters, the
/// engine's label and the cost; none when nothing is to be voiced or the engine has no price.
struct VoiceQuote {
    std::uint32_t cues = 0;
    std::uint64_t chars = 0;
    std::string engine;
    std::optional<prices::Estimate> estimate;

    friend bool operator==(const VoiceQuote&, const VoiceQuote&) = default;
};
constexpr auto describe(std::type_identity<VoiceQuote>) {
    using namespace core::json;
    return record<VoiceQuote>("VoiceQuote", field("cues", &VoiceQuote::cues),
                              field("chars", &VoiceQuote::chars), field("engine", &VoiceQuote::engine),
                              field("estimate", &VoiceQuote::estimate));
}

/// How voice_guess_sex tells the speakers apart: each one's median pitch, or Gemini listening.
enum class SexGuessMethod { pitch, gemini };

/// Returns the method the `with` argument asks for: Gemini only for exactly "gemini".
inline SexGuessMethod sex_guess_method(const std::optional<std::string>& with) {
    return with && *with == "gemini" ? SexGuessMethod::gemini : SexGuessMethod::pitch;
}

}  // namespace core::records
