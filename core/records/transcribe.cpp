/*
 * Both directions go through the same describe() record, so a key changed there changes for
 * writing and reading alike.
 */
#include "core/records/transcribe.hpp"

namespace core::records {

Expected<json::JsonValue, json::Error> transcribe_settings_to_value(const TranscribeSettings& settings) {
    return json::to_json_value(settings);
}

Expected<TranscribeSettings, json::Error> transcribe_settings_from_job_value(const json::JsonValue& value) {
    return json::from_json_value<TranscribeSettings>(value);
}

}  // namespace core::records
