#pragma once
// Reading the members of a free value whose shape another program chose: each step answers none
// when the value is not what it should be, so a chain of steps needs no checks in between.

#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace core::json {

/// Returns the member `key` of an object; none when `value` is none, is not an object or lacks it.
const JsonValue* member(const JsonValue* value, std::string_view key);

/// Returns the text of the member `key` of an object; none when that member is not a string.
const std::string* text_member(const JsonValue* value, std::string_view key);

/// Returns whether `value` is a string equal to `text`; none is not.
bool is_text(const JsonValue* value, std::string_view text);

}  // namespace core::json
