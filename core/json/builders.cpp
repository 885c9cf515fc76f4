#include "core/json/builders.hpp"

namespace core::json {

JsonValue json_array_of_two(std::string_view first, std::string_view second) {
    return JsonValue(Array{JsonValue(first), JsonValue(second)});
}

JsonValue json_string_or_null(const std::optional<std::string>& text) {
    if (!text) return JsonValue();
    return JsonValue(*text);
}

JsonValue json_string_value(std::string_view text) { return JsonValue(text); }

std::vector<JsonValue> clone_json_values(std::span<const JsonValue> values) {
    // A value owns everything inside it, so a copy shares nothing with its original.
    return std::vector<JsonValue>(values.begin(), values.end());
}

}  // namespace core::json
