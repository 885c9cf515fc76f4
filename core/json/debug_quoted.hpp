#pragma once
// Texts quoted as a debugging view writes them, for messages and for ids made of the text.

#include <string>
#include <string_view>

namespace core::json::msg {

/// Returns the text in double quotes as a debugging view writes it: backslash, double quote and
/// the usual control characters with a backslash, other control characters (C0, DEL and C1) as
/// \u{hex}, and bytes that are not UTF-8 as \xHH.
std::string debug_quoted(std::string_view bytes);

}  // namespace core::json::msg
