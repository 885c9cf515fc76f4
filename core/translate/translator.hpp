#pragma once
// What the translate step, its quote, the full dub's planner and the translate commands share
// about the translator: its label, the lines of the claude agent's answer, and the notes kept
// for the cues of a batch whose reply was rejected twice.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engines/gemini_translate.hpp"
#include "core/error.hpp"
#include "core/json/value.hpp"
#include "core/library/read_file.hpp"
#include "core/records/cues.hpp"
#include "core/records/translate.hpp"

namespace core::translate {

/// The most bytes of a translator's reply kept on disk: the most a translator's reply may bring.
inline constexpr library::FileLimit translation_reply_limit{50'000'000, "a translation reply"};

/// Returns the translator as the user sees it: "Gemini · {model}", "Claude · {model} ·
/// subscription" or "Test replay · nothing sent".
std::string translator_label(const records::TranslatorChoice& choice);

/// Reads the "lines" array of the claude agent's answer; none when one element lacks a whole
/// cue number ("n", 0 to 4294967295, written without fraction or exponent) or a "km" string.
std::optional<std::vector<records::LineOut>> claude_answer_lines(const json::Array& lines);

/// Returns, per cue of the batch in order, its number with "The translator's reply was rejected
/// twice: {}" and the cue's own reason, else the batch's.
std::vector<std::pair<std::uint32_t, std::string>> rejected_cue_notes(std::span<const records::Cue> cues,
                                                                     const records::CueTexts& reasons,
                                                                     std::string_view batch_reason);

/// Reads a saved reply with the reader of its translator: Gemini's form for Gemini and the test
/// replay, the agent's own answer for claude.
Result<engines::ReplyLines> parse_translator_reply(const records::TranslatorChoice& choice, std::string_view bytes);

}  // namespace core::translate
