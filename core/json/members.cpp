/*
 * Null-tolerant lookups, where text_member builds on member and so inherits its checks.
 */
#include "core/json/members.hpp"

namespace core::json {

const JsonValue* member(const JsonValue* value, std::string_view key) {
    return value && value->is_object() ? value->find(key) : nullptr;
}

// The result points into the value's own string and must not outlive it.
const std::string* text_member(const JsonValue* value, std::string_view key) {
    const JsonValue* found = member(value, key);
    return found && found->is_string() ? &found->as_string() : nullptr;
}

bool is_text(const JsonValue* value, std::string_view text) {
    return value && value->is_string() && value->as_string() == text;
}

}  // namespace core::json
