/*
 * Binds the draft, the job settings and the engine choice to the generic JSON code, which takes
 * keys, defaults and nesting from the describe overloads beside each type.
 */
#include "core/records/voice_draft.hpp"

namespace core::records {

Expected<Draft, json::Error> parse_draft_json(std::string_view bytes) {
    return json::from_json_bytes<Draft>(bytes);
}

// The result is dereferenced unchecked, so Draft must not gain a path field.
std::string draft_to_pretty_json(const Draft& draft) {
    // A draft holds no path, so writing it cannot fail.
    return *json::to_pretty_json(draft);
}

Expected<json::JsonValue, json::Error> serialize_voice_settings(const VoiceSettings& settings) {
    return json::to_json_value(settings);
}

Expected<VoiceSettings, json::Error> voice_settings_from_value(const json::JsonValue& value) {
    return json::from_json_value<VoiceSettings>(value);
}

Expected<VoiceChoice, json::Error> deserialize_voice_choice(const json::JsonValue& value) {
    return json::from_json_value<VoiceChoice>(value);
}

}  // namespace core::records
