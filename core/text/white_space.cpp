/*
 * Walks UTF-8 with ICU's macros and tests each character for the White_Space property. The trims
 * only move a byte offset inwards and return a view into the caller's text, so the result must not
 * outlive that text. ICU gives a negative code point for a broken sequence, and each loop tests
 * for that before asking for the property.
 */
#include "core/text/white_space.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace core::text {

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view trim_white_space_start(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto end = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < end) {
        std::int32_t next = start;
        UChar32 c;
        U8_NEXT(s, next, end, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        // U8_NEXT has already moved next past the character, so start follows only once it is
        // known to be white space.
        start = next;
    }
    return text.substr(static_cast<std::size_t>(start));
}

std::string_view trim_white_space_end(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    auto end = static_cast<std::int32_t>(text.size());
    while (end > 0) {
        std::int32_t prev = end;
        UChar32 c;
        U8_PREV(s, 0, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return text.substr(0, static_cast<std::size_t>(end));
}

std::string_view trim_white_space(std::string_view text) {
    return trim_white_space_end(trim_white_space_start(text));
}

bool has_white_space(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto end = static_cast<std::int32_t>(text.size());
    // The loop head has no step because U8_NEXT advances i.
    for (std::int32_t i = 0; i < end;) {
        UChar32 c;
        U8_NEXT(s, i, end, c);
        if (c >= 0 && u_isUWhiteSpace(c)) return true;
    }
    return false;
}

std::size_t count_non_white_space(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto end = static_cast<std::int32_t>(text.size());
    std::size_t n = 0;
    for (std::int32_t i = 0; i < end;) {
        UChar32 c;
        U8_NEXT(s, i, end, c);
        // The condition adds 0 or 1; a broken sequence counts as a character.
        n += c < 0 || !u_isUWhiteSpace(c);
    }
    return n;
}

// Stops at the first character that is not white space; an empty text is blank.
bool is_blank(std::string_view text) { return trim_white_space_start(text).empty(); }

}  // namespace core::text
