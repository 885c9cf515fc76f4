#pragma once
// Reading and writing the numbers of texts: decimal fields, the pieces of a time such as
// "01:02:03", lists of cue numbers, and the numbers with decimals that ffmpeg, yt-dlp, sites,
// caches and logs read or write. Every one is read and written with a point for the decimals and
// no grouping, whatever the process's locale: printf's "%f" and strtod follow it, and the toolkit
// sets it from the user's, which may write a decimal comma.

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

/// Writes milliseconds as a time of whole seconds, always with the hours ("1:02:03"); what is
/// left of a second is dropped.
std::string clock_text(std::uint64_t ms);

/// Writes a number with exactly `places` decimals, rounded as printf rounds (754.2 with 3 gives
/// "754.200", 1.005 with 2 gives "1.00"); "NaN", "inf" or "-inf" for what is not finite.
std::string fixed_decimals(double value, int places);

/// Writes the shortest decimal text that reads back as the same 32-bit float, without a fraction
/// part when the value is whole (-6 gives "-6", 0.1 gives "0.1"), never in exponent form.
std::string shortest_decimal(float value);

/// The same for a 64-bit float (-23.53 gives "-23.53", 0.0 gives "0").
std::string shortest_decimal(double value);

/// Reads a number as programs write it: an optional sign, then digits with an optional point and
/// an optional exponent ("4.974000", "-1.5e-3", ".5"), or inf, infinity or nan in any case. The
/// whole text must be the number: no blanks, no comma, no hexadecimal. A value beyond a double's
/// range reads as infinity, one too small for it as zero.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace core::text
