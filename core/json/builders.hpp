#pragma once
// Free JSON values built from texts, for request bodies and add-on request lines.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace core::json {

/// Returns a JSON array of the two texts as strings, in order.
JsonValue json_array_of_two(std::string_view first, std::string_view second);

/// Returns a JSON string with a copy of the text, or null when there is none (never "").
JsonValue json_string_or_null(const std::optional<std::string>& text);

/// Returns a JSON string with a copy of the text.
JsonValue json_string_value(std::string_view text);

/// Returns a JSON string with a copy of the text (the same as `json_string_value`).
inline JsonValue json_str_value(std::string_view text) { return json_string_value(text); }

/// Returns an independent deep copy of each value, in the same order.
std::vector<JsonValue> clone_json_values(std::span<const JsonValue> values);

}  // namespace core::json
