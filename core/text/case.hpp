#pragma once
// Lower-casing by Unicode's full mapping, as the searches and the glossary compare texts.

#include <string>
#include <string_view>

namespace core::text {

/// Returns the text with Unicode's full lower-casing (final sigma included), where one character
/// may become several.
std::string lower_case(std::string_view text);

}  // namespace core::text
