/*
 * Turns the chosen translator and what it answered into a label, numbered lines and notes for
 * failed cues. The choice is a variant, and the alternative it holds picks both the label's
 * wording and the reader of a saved reply. The functions keep nothing between calls, so they can
 * be called in any order.
 */
#include "core/translate/translator.hpp"

#include "core/engines/claude.hpp"

#include <limits>
#include <variant>

namespace core::translate {
namespace {

constexpr std::string_view dot = " \xC2\xB7 ";  // U+00B7 with a space on each side

// Merges several lambdas into one callable, so that std::visit picks the lambda by the type of the
// alternative held.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string translator_label(const records::TranslatorChoice& choice) {
    return std::visit(Overloaded{
                          [](const records::GeminiTranslator& g) { return "Gemini" + std::string(dot) + g.model; },
                          [](const records::ClaudeTranslator& c) {
                              return "Claude" + std::string(dot) + c.model + std::string(dot) + "subscription";
                          },
                          [](const records::FixtureTranslator&) {
                              return "Test replay" + std::string(dot) + "nothing sent";
                          },
                      },
                      choice);
}

// Takes all lines or none: the first bad element drops the lines already read too. An empty array
// gives an empty list, which is not the same as none. Order and repeated cue numbers pass through
// unchanged.
std::optional<std::vector<records::LineOut>> claude_answer_lines(const json::Array& lines) {
    std::vector<records::LineOut> out;
    out.reserve(lines.size());
    for (const json::JsonValue& element : lines) {
        const json::JsonValue* n = element.find("n");
        const json::JsonValue* km = element.find("km");
        // Only a number written as a plain whole number reads as the unsigned kind.
        if (!n || n->kind() != json::JsonValue::Kind::unsigned_int ||
            n->as_unsigned() > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
        if (!km || !km->is_string()) return std::nullopt;
        // The range check above keeps this cast exact; without it 4294967296 would wrap to cue 0.
        out.push_back({static_cast<std::uint32_t>(n->as_unsigned()), km->as_string()});
    }
    return out;
}

std::vector<std::pair<std::uint32_t, std::string>> rejected_cue_notes(std::span<const records::Cue> cues,
                                                                     const records::CueTexts& reasons,
                                                                     std::string_view batch_reason) {
    std::vector<std::pair<std::uint32_t, std::string>> notes;
    notes.reserve(cues.size());
    for (const records::Cue& cue : cues) {
        auto own = reasons.find(cue.n);
        // With cues 4 and 5 and a reason kept only for 5, cue 4 gets batch_reason and cue 5 its
        // own. The view borrows from the caller's data and is copied into the note at once.
        const std::string_view reason = own != reasons.end() ? std::string_view(own->second) : batch_reason;
        notes.emplace_back(cue.n, "The translator's reply was rejected twice: " + std::string(reason));
    }
    return notes;
}

// The bytes are not looked at to find their form, so choice must be the translator that produced
// them. Every alternative but Claude takes the second reader, a newly added one included.
Result<engines::ReplyLines> parse_translator_reply(const records::TranslatorChoice& choice, std::string_view bytes) {
    if (std::holds_alternative<records::ClaudeTranslator>(choice)) return engines::parse_claude_reply(bytes);
    return engines::parse_lines_reply(bytes);
}

}  // namespace core::translate
