#pragma once
// UTF-8 checks shared by the JSON reader, the cue files and helper programs' output.

#include <string>
#include <string_view>

namespace core::text {

/// Returns true when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view s);

/// Returns the text with each broken sequence replaced by one U+FFFD (the longest well-formed start
/// of a sequence counts as one).
std::string lossy_utf8(std::string_view bytes);

/// Appends the UTF-8 bytes of the code point `c` to `out`.
void append_utf8(std::string& out, char32_t c);

}  // namespace core::text
