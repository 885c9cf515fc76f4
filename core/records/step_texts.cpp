/*
 * Turns JSON text into the records the steps work with, each function fixing the target type of
 * one call to the JSON reader. No state is kept between calls, and a failed read comes back as the
 * reader's own `json::Error`, passed on unchanged.
 */
#include "core/records/step_texts.hpp"

namespace core::records {

Expected<Report, json::Error> report_from_str(std::string_view text) {
    return json::from_json_bytes<Report>(text);
}

Expected<Made, json::Error> made_from_str(std::string_view text) { return json::from_json_bytes<Made>(text); }

Expected<assemblyai::Reply, json::Error> assemblyai_reply_from_str(std::string_view text) {
    return json::from_json_bytes<assemblyai::Reply>(text);
}

Expected<assemblyai::Progress, json::Error> assemblyai_progress_from_str(std::string_view text) {
    return json::from_json_bytes<assemblyai::Progress>(text);
}

Expected<gemini_stt::Run, json::Error> run_from_str(std::string_view text) {
    return json::from_json_bytes<gemini_stt::Run>(text);
}

Expected<AddonLine, json::Error> addon_line_from_str(std::string_view text) {
    return json::from_json_bytes<AddonLine>(text);
}

// Gives a typed `ReplayLines` despite the name; for a JSON value of no fixed type use
// `value_from_str`.
Expected<ReplayLines, json::Error> json_object_from_str(std::string_view text) {
    return json::from_json_bytes<ReplayLines>(text);
}

Expected<std::vector<std::string>, json::Error> value_list_from_str(std::string_view text) {
    return json::from_json_bytes<std::vector<std::string>>(text);
}

// Makes the same call as `value_from_str`, so a change to one parser belongs in both.
Expected<json::JsonValue, json::Error> value_from_slice(std::string_view bytes) {
    return json::json_value_from_str(bytes);
}

Expected<json::JsonValue, json::Error> value_from_str(std::string_view text) {
    return json::json_value_from_str(text);
}

}  // namespace core::records
