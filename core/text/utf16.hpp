#pragma once
// Text saved as UTF-16 with a byte-order mark, as Windows' editors and many subtitle programs
// write "Unicode" files, read as UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace core::text {

/// Returns the UTF-8 text of bytes that begin with a UTF-16 byte-order mark (FF FE: little-endian,
/// FE FF: big-endian), without the mark; an unpaired surrogate, and an odd byte at the end, each
/// become one U+FFFD. Bytes that begin otherwise give none.
std::optional<std::string> utf16_text(std::string_view bytes);

/// Returns UTF-16 code units as UTF-8; an unpaired surrogate becomes one U+FFFD.
std::string utf16_units_to_utf8(std::u16string_view units);

}  // namespace core::text
