#pragma once
// The translate step's records: the translator's answer, each batch's outcome, the record a Khmer
// cue file keeps, proposed lines, the film's glossary and the settings of a translate job.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/records/cues.hpp"

namespace core::records {

/// Cue number to text, written in ascending numeric order of the numbers.
using CueTexts = std::map<std::uint32_t, std::string>;

/// Source term to its Khmer rendering, in byte order of the terms.
using Glossary = std::map<std::string, std::string>;

/// One Khmer line of a translator's answer.
struct LineOut {
    std::uint32_t n = 0;
    std::string km;

    friend bool operator==(const LineOut&, const LineOut&) = default;
};
constexpr auto describe(std::type_identity<LineOut>) {
    using namespace core::json;
    return record<LineOut>("LineOut", field("n", &LineOut::n), field("km", &LineOut::km));
}

/// A translator's answer.
struct Lines {
    std::vector<LineOut> lines;

    friend bool operator==(const Lines&, const Lines&) = default;
};
constexpr auto describe(std::type_identity<Lines>) {
    using namespace core::json;
    return record<Lines>("Lines", field("lines", &Lines::lines));
}

/// The outcome of one batch: the lines translated and the reason for each cue left out.
struct BatchResult {
    CueTexts lines;
    CueTexts failed;

    friend bool operator==(const BatchResult&, const BatchResult&) = default;
};
constexpr auto describe(std::type_identity<BatchResult>) {
    using namespace core::json;
    return record<BatchResult>("BatchResult", field("lines", &BatchResult::lines, defaulted),
                               field("failed", &BatchResult::failed, defaulted | null_is_default));
}

/// What a Khmer cue file keeps: its source, the source cues it was made from, the cues that
/// failed and the cues the user edited by hand.
struct EditState {
    std::filesystem::path source;
    std::map<std::uint32_t, Cue> snapshot;
    CueTexts failed;
    std::set<std::uint32_t> edited;

    friend bool operator==(const EditState&, const EditState&) = default;
};
constexpr auto describe(std::type_identity<EditState>) {
    using namespace core::json;
    return record<EditState>("EditState", field("source", &EditState::source, defaulted),
                             field("snapshot", &EditState::snapshot, defaulted),
                             field("failed", &EditState::failed, defaulted),
                             field("edited", &EditState::edited, defaulted));
}

/// What a translate job does.
enum class Task { translate, shorter, closer };
constexpr auto describe(std::type_identity<Task>) {
    using namespace core::json;
    return enumeration<Task>(
        "Task", {{"translate", Task::translate}, {"shorter", Task::shorter}, {"closer", Task::closer}});
}

/// The register of the Khmer lines.
enum class Register { spoken, formal, literal };
constexpr auto describe(std::type_identity<Register>) {
    using namespace core::json;
    return enumeration<Register>(
        "Register",
        {{"spoken", Register::spoken}, {"formal", Register::formal}, {"literal", Register::literal}});
}

/// The user's choices for a translation.
struct TranslateOptions {
    std::string from;  // the source language code ("en", "zh")
    Register register_ = Register::spoken;
    bool fit_length = false;
    bool whole_scene = false;

    friend bool operator==(const TranslateOptions&, const TranslateOptions&) = default;
};
constexpr auto describe(std::type_identity<TranslateOptions>) {
    using namespace core::json;
    return record<TranslateOptions>("Options", field("from", &TranslateOptions::from),
                                    field("register", &TranslateOptions::register_),
                                    field("fit_length", &TranslateOptions::fit_length),
                                    field("whole_scene", &TranslateOptions::whole_scene));
}

/// Measured speaking rates in Khmer units per second: over all cues and per speaker key.
struct SpeechRates {
    std::optional<double> default_rate;
    std::map<std::string, double> speakers;

    friend bool operator==(const SpeechRates&, const SpeechRates&) = default;
};
constexpr auto describe(std::type_identity<SpeechRates>) {
    using namespace core::json;
    return record<SpeechRates>("SpeechRates", field("default", &SpeechRates::default_rate, defaulted),
                               field("speakers", &SpeechRates::speakers, defaulted));
}

struct GeminiTranslator {
    std::string model;
    friend bool operator==(const GeminiTranslator&, const GeminiTranslator&) = default;
};
constexpr auto describe(std::type_identity<GeminiTranslator>) {
    using namespace core::json;
    return variant_record<GeminiTranslator>("TranslatorChoice::Gemini",
                                            field("model", &GeminiTranslator::model));
}
struct ClaudeTranslator {
    std::string model;
    friend bool operator==(const ClaudeTranslator&, const ClaudeTranslator&) = default;
};
constexpr auto describe(std::type_identity<ClaudeTranslator>) {
    using namespace core::json;
    return variant_record<ClaudeTranslator>("TranslatorChoice::Claude",
                                            field("model", &ClaudeTranslator::model));
}
/// The recorded-answer test engine with the path of its recordings.
struct FixtureTranslator {
    std::filesystem::path path;
    friend bool operator==(const FixtureTranslator&, const FixtureTranslator&) = default;
};

/// The translation engine, tagged outside: {"gemini": {"model": …}}, {"claude": …}, {"fixture": path}.
using TranslatorChoice = std::variant<GeminiTranslator, ClaudeTranslator, FixtureTranslator>;
constexpr auto describe(std::type_identity<TranslatorChoice>) {
    using namespace core::json;
    return tagged_outside<TranslatorChoice>("TranslatorChoice", struct_variant<GeminiTranslator>("gemini"),
                                            struct_variant<ClaudeTranslator>("claude"),
                                            newtype_variant("fixture", &FixtureTranslator::path));
}

/// The settings of a translate job.
struct TranslateSettings {
    TranslatorChoice engine;
    std::filesystem::path out;  // the Khmer cue file
    Task task = Task::translate;
    std::optional<std::vector<std::uint32_t>> only;  // none: every cue
    TranslateOptions options;
    Glossary glossary;
    SpeechRates rates;
    std::map<std::string, std::string> speakers;  // speaker key to name
    std::string input_hash;

    friend bool operator==(const TranslateSettings&, const TranslateSettings&) = default;
};
constexpr auto describe(std::type_identity<TranslateSettings>) {
    using namespace core::json;
    return record<TranslateSettings>(
        "Settings", field("engine", &TranslateSettings::engine), field("out", &TranslateSettings::out),
        field("task", &TranslateSettings::task), field("only", &TranslateSettings::only),
        field("options", &TranslateSettings::options), field("glossary", &TranslateSettings::glossary),
        field("rates", &TranslateSettings::rates), field("speakers", &TranslateSettings::speakers),
        field("input_hash", &TranslateSettings::input_hash));
}

/// One cue as the translate request sends it. Absent values are left out, not written null.
struct RequestLine {
    std::uint32_t n = 0;
    std::optional<std::string> speaker;      // the speaker tag ("S2"), when the cue has a speaker
    std::string text;                        // the source line
    std::optional<std::string> km;           // the cue's current Khmer line, when the request carries it
    std::optional<std::uint32_t> max_units;  // the most Khmer units that fit the cue, when fitting

    friend bool operator==(const RequestLine&, const RequestLine&) = default;
};
constexpr auto describe(std::type_identity<RequestLine>) {
    using namespace core::json;
    return record<RequestLine>("RequestLine", field("n", &RequestLine::n),
                               field("speaker", &RequestLine::speaker, skip_absent),
                               field("text", &RequestLine::text), field("km", &RequestLine::km, skip_absent),
                               field("max_units", &RequestLine::max_units, skip_absent));
}

/// A translate request as the alternatives' reply cache names it: the request's fields in their
/// order, each line and context line as its value (keys in byte order).
struct RequestKey {
    Task task = Task::translate;
    std::string from;
    Register register_ = Register::spoken;
    bool fit_length = false;
    std::vector<json::JsonValue> context;
    std::vector<json::JsonValue> lines;
    Glossary glossary;
    std::map<std::string, std::string> speakers;

    friend bool operator==(const RequestKey&, const RequestKey&) = default;
};
constexpr auto describe(std::type_identity<RequestKey>) {
    using namespace core::json;
    return record<RequestKey>("TranslateRequest", field("task", &RequestKey::task), field("from", &RequestKey::from),
                              field("register", &RequestKey::register_),
                              field("fit_length", &RequestKey::fit_length), field("context", &RequestKey::context),
                              field("lines", &RequestKey::lines), field("glossary", &RequestKey::glossary),
                              field("speakers", &RequestKey::speakers));
}

/// One row of the translate editor: the cue with its Khmer text, then its source line and state.
struct TranslatedLine {
    Cue cue;
    std::optional<std::string> source;  // the source cue's text
    std::optional<std::string> failed;  // why the translator's line for the cue was rejected
    bool edited = false;                // the user changed the line by hand
    bool stale = false;                 // the source line changed since the line was made

    friend bool operator==(const TranslatedLine&, const TranslatedLine&) = default;
};
constexpr auto describe(std::type_identity<TranslatedLine>) {
    using namespace core::json;
    // The cue's keys stand at the row's own level.
    return record<TranslatedLine>("TranslatedLine", field("cue", &TranslatedLine::cue, flatten),
                                  field("source", &TranslatedLine::source),
                                  field("failed", &TranslatedLine::failed),
                                  field("edited", &TranslatedLine::edited),
                                  field("stale", &TranslatedLine::stale));
}

/// Returns the task as its JSON string.
json::JsonValue task_to_value(Task task);

/// Returns the register as its JSON string.
json::JsonValue register_to_value(Register register_);

/// Returns the engine as its one-key object; fails only on a fixture path that is not UTF-8.
Expected<json::JsonValue, json::Error> translator_choice_to_value(const TranslatorChoice& choice);

/// Returns the rates as a value; a rate that is not finite stands as null.
json::JsonValue speech_rates_to_value(const SpeechRates& rates);

/// Writes the rates as the voice step's timing file holds them: pretty, `default` then `speakers`.
std::string write_speech_rates_pretty(const SpeechRates& rates);

/// Reads the rates from a timing file's bytes; a key given twice in the record is refused, a
/// speaker given twice keeps the rate given last.
Expected<SpeechRates, json::Error> read_speech_rates(std::string_view bytes);

/// Returns one request line as a value; its keys stand in byte order when written.
json::JsonValue request_line_to_value(const RequestLine& line);

/// Reads a translator's reply text; only blanks may follow the answer.
Expected<Lines, json::Error> parse_lines_json_text(std::string_view text);

/// Returns a batch's file name: "batch-007.json".
std::string batch_file_name(std::uint32_t batch);

/// Writes a batch's outcome as its file holds it (compact).
std::string serialize_batch_result(const BatchResult& batch);

/// Reads a batch file.
Expected<BatchResult, json::Error> parse_batch_json(std::string_view bytes);

/// Returns the record of a Khmer cue file: `.work/translate/<whole name>.json` in its folder.
std::filesystem::path edit_state_file_path(const std::filesystem::path& km_file);

/// Returns the proposals of a Khmer cue file, beside its record: `<whole name>.proposals.json`.
std::filesystem::path proposals_file_path(const std::filesystem::path& km_file);

/// Writes a Khmer cue file's record (compact); fails only on a source path that is not UTF-8.
Expected<std::string, json::Error> serialize_edit_state(const EditState& state);

/// Reads a Khmer cue file's record.
Expected<EditState, json::Error> parse_edit_state_json(std::string_view bytes);

/// Writes a proposals map as the whole content of its file (compact).
std::string serialize_proposals(const CueTexts& proposals);

/// Reads a proposals file.
Expected<CueTexts, json::Error> parse_proposals_json(std::string_view bytes);

/// Writes the glossary as its file holds it: pretty, terms in byte order.
std::string glossary_to_pretty_json(const Glossary& glossary);

/// Reads an object of texts (the glossary, the hash cache); a term given twice keeps the last.
Expected<std::map<std::string, std::string>, json::Error> parse_string_map_json(std::string_view bytes);

/// Turns an object of texts into a value.
json::JsonValue string_map_to_value(const std::map<std::string, std::string>& map);

/// Makes a translate job's settings value; fails only on a path that is not UTF-8.
Expected<json::JsonValue, json::Error> translate_settings_to_value(const TranslateSettings& settings);

/// Reads a translate job's settings value.
Expected<TranslateSettings, json::Error> translate_settings_from_value(const json::JsonValue& value);

/// Puts every incoming entry into `target`, the incoming text winning; `incoming` is left empty.
void merge_cue_texts(CueTexts& target, CueTexts& incoming);

}  // namespace core::records
