/*
 * Turns numbers into text and back without consulting the process's locale. Decimals are written
 * through std::to_chars, which ignores locales; they are read by checking the grammar by hand and
 * only then letting strtod_l do the rounding in a C locale of its own. Whole numbers are read by
 * the header's overflow-checked parser. A text that does not read gives an empty optional, so it
 * cannot be mistaken for zero.
 */
#include "core/text/numbers.hpp"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/text/case.hpp"
#include "core/text/white_space.hpp"

namespace core::text {

std::optional<std::vector<std::uint64_t>> time_field_numbers(std::string_view text) {
    std::vector<std::uint64_t> numbers;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = text.find(':', start);
        // For the last piece npos serves as the length, so substr takes the rest. An empty piece,
        // as in "1::2" or an empty text, then fails the parse.
        const std::string_view piece = text.substr(start, colon == std::string_view::npos ? colon : colon - start);
        auto number = parse_decimal_unsigned<std::uint64_t>(trim_white_space(piece));
        if (!number) return std::nullopt;
        numbers.push_back(*number);
        if (colon == std::string_view::npos) return numbers;
        start = colon + 1;
    }
}

std::vector<std::string> cue_number_texts(std::span<const std::uint32_t> numbers, std::size_t limit) {
    std::vector<std::string> texts;
    const std::size_t shown = std::min(numbers.size(), limit);
    texts.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) texts.push_back(std::to_string(numbers[i]));
    return texts;
}

namespace {

// Fixed notation is wide for extreme values (1e300 has 301 digits); gains, times and prices never
// come near, but the buffer holds any double all the same.
template <class F, class... Precision>
std::string fixed_text(F value, Precision... places) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[400];
    // Without places, to_chars picks the fewest digits that read back as the same F. A float must
    // therefore stay a float: 0.1f widened to double would come out as 0.10000000149011612.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, places...);
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

// The C locale, whatever the process's own: its decimal point is always ".".
locale_t c_locale() {
    // Made on the first call, once even when several threads call together, and never freed.
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t digits_from(std::string_view text, std::size_t i) {
    std::size_t n = 0;
    while (i + n < text.size() && is_digit(text[i + n])) ++n;
    return n;
}

}  // namespace

// The hours are neither padded nor wrapped at a day: 3723999 ms is 3723 s and gives "1:02:03",
// 90000000 ms gives "25:00:00".
std::string clock_text(std::uint64_t ms) {
    const std::uint64_t s = ms / 1000;
    const auto two_digits = [](std::uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    return std::to_string(s / 3600) + ":" + two_digits(s / 60 % 60) + ":" + two_digits(s % 60);
}

std::string fixed_decimals(double value, int places) { return fixed_text(value, places); }

std::string shortest_decimal(float value) { return fixed_text(value); }

std::string shortest_decimal(double value) { return fixed_text(value); }

std::optional<double> parse_decimal(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    const double inf = std::numeric_limits<double>::infinity();
    const std::string word = ascii_lower_case(body);
    if (word == "inf" || word == "infinity") return negative ? -inf : inf;
    if (word == "nan") return std::numeric_limits<double>::quiet_NaN();

    const std::size_t int_digits = digits_from(body, 0);
    std::size_t i = int_digits;
    std::size_t frac_digits = 0;
    // The point is stepped over before its digits are counted. Either side may be empty but not
    // both: "5." and ".5" pass, "." fails the next check.
    if (i < body.size() && body[i] == '.') frac_digits = digits_from(body, ++i);
    i += frac_digits;
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        const std::size_t exp_digits = digits_from(body, i);
        // An "e" without digits, as in "1e+", fails the whole text, where strtod alone would read
        // the 1 and stop.
        if (exp_digits == 0) return std::nullopt;
        i += exp_digits;
    }
    // Anything left over fails here: "1,5" stops at the comma and "0x10" at the "x".
    if (i != body.size()) return std::nullopt;
    // The grammar is checked here; the C library, in the C locale whatever the process's own,
    // does the rounding, and a value too large or too small becomes infinity or zero.
    const std::string copy(text);
    // The copy supplies the ending null byte that a view need not have, and it is made from text,
    // not body, to keep the sign.
    return ::strtod_l(copy.c_str(), nullptr, c_locale());
}

}  // namespace core::text
