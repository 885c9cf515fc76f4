#include "core/records/publish.hpp"

namespace core::records {

Expected<json::JsonValue, json::Error> publish_settings_to_value(const PublishSettings& settings) {
    return json::to_json_value(settings);
}

Expected<PublishSettings, json::Error> publish_settings_from_value(const json::JsonValue& value) {
    return json::from_json_value<PublishSettings>(value);
}

}  // namespace core::records
