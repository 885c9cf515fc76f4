#pragma once
// Reading and writing the whole numbers of texts: decimal fields, the pieces of a time such as
// "01:02:03", and lists of cue numbers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace core::text {

/// Reads a whole unsigned decimal number: an optional leading "+" and then only the digits 0 to
/// 9 (leading zeros allowed). No blanks, no minus sign; a value that does not fit fails.
template <class T>
std::optional<T> parse_decimal_unsigned(std::string_view s) {
    static_assert(std::is_unsigned_v<T>);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    T value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(value, T{10}, &value)) return std::nullopt;
        if (__builtin_add_overflow(value, static_cast<T>(c - '0'), &value)) return std::nullopt;
    }
    return value;
}

/// Reads the numbers between the ":" of a time, each piece trimmed of Unicode white space and
/// then read by `parse_decimal_unsigned`; one piece that does not read fails the whole text.
std::optional<std::vector<std::uint64_t>> time_field_numbers(std::string_view text);

/// Returns the first `limit` cue numbers written in decimal.
std::vector<std::string> cue_number_texts(std::span<const std::uint32_t> numbers, std::size_t limit);

}  // namespace core::text
