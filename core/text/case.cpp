/*
 * Lower-cases UTF-8 text, sending pure ASCII through a byte loop and other text through ICU by way
 * of UTF-16.
 */
#include "core/text/case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>

namespace core::text {

std::string lower_case(std::string_view text) {
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return ascii_lower_case(text);
    icu::UnicodeString wide =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale keeps the result independent of the machine's language: "I" becomes "i" even
    // on a Turkish system.
    wide.toLower(icu::Locale::getRoot());
    std::string out;
    wide.toUTF8String(out);
    return out;
}

std::string ascii_lower_case(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Bytes of multi-byte characters lie outside this range and stay whole.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
}

}  // namespace core::text
