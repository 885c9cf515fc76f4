/*
 * Parses one value, then ends the reader, and turns an Error thrown by either into a returned
 * failure.
 */
#include "core/json/json.hpp"

namespace core::json {

Expected<JsonValue, Error> json_value_from_str(std::string_view text) {
    TextReader reader(text);
    try {
        JsonValue v = reader.parse_value();
        reader.end();
        return v;
    } catch (Error& e) {
        return fail(std::move(e));
    }
}

}  // namespace core::json
