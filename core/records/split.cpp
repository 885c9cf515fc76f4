/*
 * Binds the generic JSON calls to the split records, whose `describe` overloads set the keys both
 * read and written.
 */
#include "core/records/split.hpp"

namespace core::records {

Expected<json::JsonValue, json::Error> split_settings_to_value(const SplitSettings& settings) {
    return json::to_json_value(settings);
}

Expected<SplitSettings, json::Error> split_settings_from_value(const json::JsonValue& value) {
    return json::from_json_value<SplitSettings>(value);
}

Expected<Chunks, json::Error> parse_chunks_json(std::string_view bytes) {
    return json::from_json_bytes<Chunks>(bytes);
}

Expected<std::string, json::Error> chunks_to_pretty_json(const Chunks& chunks) {
    return json::to_pretty_json(chunks);
}

// Differs from the pretty form only in layout, so `parse_chunks_json` can read either one.
Expected<std::string, json::Error> chunks_to_compact_json(const Chunks& chunks) {
    return json::to_compact_json(chunks);
}

}  // namespace core::records
