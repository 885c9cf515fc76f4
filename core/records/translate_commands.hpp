#pragma once
// What the Translate screen sends and is answered: the plan of a run, the lines the user edited,
// the editor's view of a film's translation, a running job's progress, the quote and the two
// alternatives proposed for one cue.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/prices/prices.hpp"
#include "core/records/translate.hpp"

namespace core::records {

/// What a run asked for from the Translate screen does. Not the job's Task: alternatives never
/// become a job, they are asked for with translate_alternatives.
enum class PlanKind { translate, shorter, alternatives };
constexpr auto describe(std::type_identity<PlanKind>) {
    using namespace core::json;
    return enumeration<PlanKind>("PlanKind", {{"translate", PlanKind::translate},
                                              {"shorter", PlanKind::shorter},
                                              {"alternatives", PlanKind::alternatives}});
}

/// The plan argument of start_translate, translate_quote and translate_alternatives.
struct Plan {
    std::filesystem::path dir;  // the film folder
    PlanKind kind = PlanKind::translate;
    std::optional<std::vector<std::uint32_t>> only;  // none: every cue; an empty list is no cue
    std::string from;                                // the source language code: "en", "zh"
    Register register_ = Register::spoken;
    bool fit_length = false;
    bool whole_scene = false;
    std::optional<double> confirmed_usd;  // any amount confirms

    friend bool operator==(const Plan&, const Plan&) = default;
};
constexpr auto describe(std::type_identity<Plan>) {
    using namespace core::json;
    // confirmed_usd may also be left off the end of the array form.
    return record<Plan>("Plan", field("dir", &Plan::dir), field("kind", &Plan::kind),
                        field("only", &Plan::only), field("from", &Plan::from),
                        field("register", &Plan::register_), field("fit_length", &Plan::fit_length),
                        field("whole_scene", &Plan::whole_scene),
                        field("confirmed_usd", &Plan::confirmed_usd, defaulted));
}

/// One Khmer line as the user left it in the editor; `edited` marks it as changed by hand.
struct Edit {
    std::uint32_t n = 0;
    std::string text;
    bool edited = false;

    friend bool operator==(const Edit&, const Edit&) = default;
};
constexpr auto describe(std::type_identity<Edit>) {
    using namespace core::json;
    return record<Edit>("Edit", field("n", &Edit::n), field("text", &Edit::text),
                        field("edited", &Edit::edited));
}

/// A film's translation as the editor shows it, with what the length check needs.
struct TranslationDoc {
    std::vector<TranslatedLine> lines;
    std::optional<std::filesystem::path> source;  // the source cue file it was made from, when recorded
    std::vector<std::uint32_t> stale;             // cues whose source line changed since
    std::vector<std::uint32_t> removed;           // cues the source no longer has
    CueTexts proposals;                           // shorter lines proposed, by cue number
    SpeechRates rates;
    // The length check's constants: Khmer units a second where no measured rate applies, and
    // how far a line may run past its cue before it is too long to say.
    double base_rate = 8.0;
    double too_long = 1.1;

    friend bool operator==(const TranslationDoc&, const TranslationDoc&) = default;
};
constexpr auto describe(std::type_identity<TranslationDoc>) {
    using namespace core::json;
    return record<TranslationDoc>(
        "TranslationDoc", field("lines", &TranslationDoc::lines), field("source", &TranslationDoc::source),
        field("stale", &TranslationDoc::stale), field("removed", &TranslationDoc::removed),
        field("proposals", &TranslationDoc::proposals), field("rates", &TranslationDoc::rates),
        field("base_rate", &TranslationDoc::base_rate), field("too_long", &TranslationDoc::too_long));
}

/// The answer of translate_open.
struct TranslateView {
    std::optional<std::filesystem::path> source;  // the film's source cue file, when it has one
    std::optional<std::string> from;              // "en" or "zh" from that file's name
    std::uint64_t source_cues = 0;
    bool has_tags = false;              // some source cue has a speaker
    std::filesystem::path out;          // the film's Khmer cue file
    std::optional<TranslationDoc> doc;  // none until the Khmer cue file exists
    Glossary glossary;
    std::string engine;  // the label of the translator the settings select

    friend bool operator==(const TranslateView&, const TranslateView&) = default;
};
constexpr auto describe(std::type_identity<TranslateView>) {
    using namespace core::json;
    return record<TranslateView>(
        "TranslateView", field("source", &TranslateView::source), field("from", &TranslateView::from),
        field("source_cues", &TranslateView::source_cues), field("has_tags", &TranslateView::has_tags),
        field("out", &TranslateView::out), field("doc", &TranslateView::doc),
        field("glossary", &TranslateView::glossary), field("engine", &TranslateView::engine));
}

/// The answer of translate_progress: the translation's keys at the top level, then the cues of the
/// first batch that has no saved result yet (empty once every batch has one).
struct TranslateProgress {
    TranslationDoc doc;
    std::vector<std::uint32_t> working;

    friend bool operator==(const TranslateProgress&, const TranslateProgress&) = default;
};
constexpr auto describe(std::type_identity<TranslateProgress>) {
    using namespace core::json;
    return record<TranslateProgress>("TranslateProgress", field("doc", &TranslateProgress::doc, flatten),
                                     field("working", &TranslateProgress::working));
}

/// The answer of translate_quote: what the plan sends, the translator's label and the cost.
struct TranslateQuote {
    std::uint64_t cues = 0;
    std::uint64_t chars = 0;  // for alternatives, twice the characters: two requests are sent
    std::string engine;
    std::optional<prices::Estimate> estimate;  // none when no rate is known for the translator

    friend bool operator==(const TranslateQuote&, const TranslateQuote&) = default;
};
constexpr auto describe(std::type_identity<TranslateQuote>) {
    using namespace core::json;
    return record<TranslateQuote>(
        "TranslateQuote", field("cues", &TranslateQuote::cues), field("chars", &TranslateQuote::chars),
        field("engine", &TranslateQuote::engine), field("estimate", &TranslateQuote::estimate));
}

/// The answer of translate_alternatives: a shorter and a closer Khmer line for one cue.
struct Alternatives {
    std::string shorter;
    std::string closer;

    friend bool operator==(const Alternatives&, const Alternatives&) = default;
};
constexpr auto describe(std::type_identity<Alternatives>) {
    using namespace core::json;
    return record<Alternatives>("Alternatives", field("shorter", &Alternatives::shorter),
                                field("closer", &Alternatives::closer));
}

}  // namespace core::records
