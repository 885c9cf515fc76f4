/*
 * Converts the combine step's settings, reports and sound levels to and from JSON, following the
 * layouts that each type's describe function gives. Conversion errors go back to the caller as
 * json::Error, and export_record_settings builds on the two single converters.
 */
#include "core/records/combine.hpp"

namespace core::records {

Expected<json::JsonValue, json::Error> combine_settings_to_value(const CombineSettings& settings) {
    return json::to_json_value(settings);
}

Expected<CombineSettings, json::Error> combine_settings_from_value(const json::JsonValue& value) {
    return json::from_json_value<CombineSettings>(value);
}

Expected<json::JsonValue, json::Error> report_to_value(const Report& report) {
    return json::to_json_value(report);
}

Expected<json::JsonValue, json::Error> export_record_settings(const Report& report,
                                                              const CombineSettings& settings) {
    auto report_value = report_to_value(report);
    if (!report_value) return fail(std::move(report_value).error());
    auto settings_value = combine_settings_to_value(settings);
    if (!settings_value) return fail(std::move(settings_value).error());
    // Both conversions have succeeded by here, so a failure in either returns its error and no
    // half-filled object.
    json::Object object;
    object.set("report", std::move(report_value).value());
    object.set("settings", std::move(settings_value).value());
    return json::JsonValue(std::move(object));
}

// The pair becomes a two-element array: stamp "a", step 100 and levels -20, -18 give
// ["a",{"step_ms":100,"db":[-20,-18]}].
std::string keyed_levels_json(std::string_view stamp, const Levels& levels) {
    // Levels hold no path, so writing them cannot fail.
    return *json::to_compact_json(std::pair<std::string, Levels>(std::string(stamp), levels));
}

Expected<std::pair<std::string, Levels>, json::Error> parse_keyed_levels_json(std::string_view bytes) {
    return json::from_json_bytes<std::pair<std::string, Levels>>(bytes);
}

}  // namespace core::records
