#pragma once
// Bytes written as lower-case hexadecimal: digests, job ids, cache keys.

#include <cstddef>
#include <string>
#include <string_view>

namespace core::text {

/// Returns two lower-case hex digits per byte, high nibble first, with no separator.
std::string to_hex(std::string_view bytes);

/// Returns `to_hex` of the first n bytes (of all of them when there are fewer).
std::string to_hex_prefix(std::string_view bytes, std::size_t n);

/// Appends `to_hex` of the first n bytes to the text.
void append_hex(std::string& text, std::string_view bytes, std::size_t n);

}  // namespace core::text
