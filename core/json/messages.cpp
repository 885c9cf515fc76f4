/*
 * Builds the longer parts of error sentences, choosing singular, plural or list wording by count.
 * Quoted text passes through debug_quoted, which decodes it one code point at a time.
 */
#include "core/json/messages.hpp"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>

#include "core/json/debug_quoted.hpp"
#include "core/json/float_text.hpp"

namespace core::json::msg {

// A whole number keeps its fraction, so 3 reads as `3.0` and can't be mistaken for an integer.
std::string float_found(double d) { return "floating point `" + float_for_message(d) + "`"; }

std::string debug_quoted(std::string_view bytes) {
    std::string out = "\"";
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    for (std::int32_t i = 0; i < length;) {
        // U8_NEXT moves i past the sequence, so its start is kept for copying or escaping the
        // original bytes.
        const std::int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        char escaped[16];
        // A negative c marks ill-formed UTF-8; each byte passed over is escaped, so a lone 0xFF
        // becomes \xFF.
        if (c < 0) {
            for (std::int32_t k = at; k < i; ++k) {
                std::snprintf(escaped, sizeof escaped, "\\x%02X", s[k]);
                out += escaped;
            }
            continue;
        }
        switch (c) {
            case '\\': out += "\\\\"; continue;
            case '"': out += "\\\""; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c));
            out += escaped;
            continue;
        }
        out.append(bytes, static_cast<std::size_t>(at), static_cast<std::size_t>(i - at));
    }
    return out + "\"";
}

std::string string_found(std::string_view s) { return "string " + debug_quoted(s); }

std::string unknown_variant(std::string_view name, const std::vector<std::string_view>& names) {
    std::string out = "unknown variant `" + std::string(name) + "`, expected ";
    if (names.empty()) return out + "there are no variants";
    if (names.size() == 1) return out + "`" + std::string(names[0]) + "`";
    if (names.size() == 2) return out + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    // Three or more names are joined by commas alone, as in one of `a`, `b`, `c`.
    out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += "`" + std::string(names[i]) + "`";
    }
    return out;
}

std::string struct_with(std::string_view struct_word, std::string_view name, std::size_t n) {
    return std::string(struct_word) + " " + std::string(name) + " with " + std::to_string(n) +
           (n == 1 ? " element" : " elements");
}

// Zero takes the plural, which read_inside_rest uses for a unit variant given extra elements.
std::string elements_in_sequence(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace core::json::msg
