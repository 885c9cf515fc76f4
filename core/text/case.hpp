#pragma once
// Lower-casing: by Unicode's full mapping, as the searches and the glossary compare texts, and
// of ASCII letters alone, as protocol names compare.

#include <string>
#include <string_view>

namespace core::text {

/// Returns the text with Unicode's full lower-casing (final sigma included), where one character
/// may become several.
std::string lower_case(std::string_view text);

/// Returns the text with only A to Z lower-cased, as protocol names (header names, schemes, hosts)
/// compare; every other byte is kept.
std::string ascii_lower_case(std::string_view text);

}  // namespace core::text
