#include "core/records/download.hpp"

namespace core::records {

json::JsonValue download_settings_to_value(const DownloadSettings& settings) {
    // Texts, numbers and switches only: no path, so the write cannot fail.
    return *json::to_json_value(settings);
}

Expected<DownloadSettings, json::Error> download_settings_from_object(const json::JsonValue& value) {
    return json::from_json_value<DownloadSettings>(value);
}

}  // namespace core::records
