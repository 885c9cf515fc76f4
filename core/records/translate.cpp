/*
 * Converts the translate step's records to and from JSON and names the files kept for batches and
 * Khmer cue files. The shape of each record comes from its describe() function in the header.
 * Writers whose record can hold a path return an Expected; the others dereference the result at
 * once, so adding a path to such a record means changing its writer too.
 */
#include "core/records/translate.hpp"

#include <cstdio>

namespace core::records {

Expected<Lines, json::Error> parse_lines_json_text(std::string_view text) {
    return json::from_json_bytes<Lines>(text);
}

// The number is padded to three digits but never cut: 7 gives "batch-007.json" and 1000 gives
// "batch-1000.json". The largest number makes 21 characters, which fits the buffer.
std::string batch_file_name(std::uint32_t batch) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "batch-%03u.json", static_cast<unsigned>(batch));
    return buf;
}

std::string serialize_batch_result(const BatchResult& batch) {
    // Texts and numbers only: writing cannot fail.
    return *json::to_compact_json(batch);
}

Expected<BatchResult, json::Error> parse_batch_json(std::string_view bytes) {
    return json::from_json_bytes<BatchResult>(bytes);
}

// The extension stays in the name, so "film/a.srt" gives "film/.work/translate/a.srt.json" and cue
// files differing only by extension keep separate records.
std::filesystem::path edit_state_file_path(const std::filesystem::path& km_file) {
    return km_file.parent_path() / ".work" / "translate" / (km_file.filename().string() + ".json");
}

std::filesystem::path proposals_file_path(const std::filesystem::path& km_file) {
    return km_file.parent_path() / ".work" / "translate" / (km_file.filename().string() + ".proposals.json");
}

// The source path may fail to convert, so the error is passed on instead of dereferencing the
// result.
Expected<std::string, json::Error> serialize_edit_state(const EditState& state) {
    return json::to_compact_json(state);
}

Expected<EditState, json::Error> parse_edit_state_json(std::string_view bytes) {
    return json::from_json_bytes<EditState>(bytes);
}

std::string serialize_proposals(const CueTexts& proposals) { return *json::to_compact_json(proposals); }

Expected<CueTexts, json::Error> parse_proposals_json(std::string_view bytes) {
    return json::from_json_bytes<CueTexts>(bytes);
}

std::string glossary_to_pretty_json(const Glossary& glossary) { return *json::to_pretty_json(glossary); }

Expected<std::map<std::string, std::string>, json::Error> parse_string_map_json(std::string_view bytes) {
    return json::from_json_bytes<std::map<std::string, std::string>>(bytes);
}

json::JsonValue string_map_to_value(const std::map<std::string, std::string>& map) {
    return *json::to_json_value(map);
}

Expected<json::JsonValue, json::Error> translate_settings_to_value(const TranslateSettings& settings) {
    return json::to_json_value(settings);
}

Expected<TranslateSettings, json::Error> translate_settings_from_value(const json::JsonValue& value) {
    return json::from_json_value<TranslateSettings>(value);
}

// None of these records holds a path, so turning them into values cannot fail.
json::JsonValue task_to_value(Task task) { return *json::to_json_value(task); }

json::JsonValue register_to_value(Register register_) { return *json::to_json_value(register_); }

Expected<json::JsonValue, json::Error> translator_choice_to_value(const TranslatorChoice& choice) {
    return json::to_json_value(choice);
}

json::JsonValue speech_rates_to_value(const SpeechRates& rates) { return *json::to_json_value(rates); }

std::string write_speech_rates_pretty(const SpeechRates& rates) { return *json::to_pretty_json(rates); }

Expected<SpeechRates, json::Error> read_speech_rates(std::string_view bytes) {
    return json::from_json_bytes<SpeechRates>(bytes);
}

json::JsonValue request_line_to_value(const RequestLine& line) { return *json::to_json_value(line); }

// With target {1: a, 2: b} and incoming {2: c, 3: d}, target becomes {1: a, 2: c, 3: d}. The two
// must be different maps, as the final clear would empty a shared one.
void merge_cue_texts(CueTexts& target, CueTexts& incoming) {
    for (auto& [n, text] : incoming) target.insert_or_assign(n, std::move(text));
    // Moving the texts leaves their entries behind, so they are removed here.
    incoming.clear();
}

}  // namespace core::records
