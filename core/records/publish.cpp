/*
 * Converts publish settings to and from JSON values and pulls typed lists out of site replies,
 * where both list readers share one helper.
 */
#include "core/records/publish.hpp"

namespace core::records {
namespace {

template <class T>
Expected<std::vector<T>, json::Error> list_under(const json::JsonValue& reply, std::string_view key) {
    const json::JsonValue* list = reply.find(key);
    // A missing key gives a null pointer, so an empty value stands in for it: the reader then
    // returns an error instead of dereferencing null.
    return json::from_json_value<std::vector<T>>(list ? *list : json::JsonValue());
}

}  // namespace

Expected<json::JsonValue, json::Error> publish_settings_to_value(const PublishSettings& settings) {
    return json::to_json_value(settings);
}

Expected<PublishSettings, json::Error> publish_settings_from_value(const json::JsonValue& value) {
    return json::from_json_value<PublishSettings>(value);
}

Expected<std::vector<SiteSeries>, json::Error> site_series_from_reply(const json::JsonValue& reply) {
    return list_under<SiteSeries>(reply, "series");
}

Expected<std::vector<Genre>, json::Error> genres_from_reply(const json::JsonValue& reply) {
    return list_under<Genre>(reply, "genres");
}

}  // namespace core::records
