/*
 * Decodes UTF-16 in two steps: the byte-order mark decides how pairs of bytes become 16-bit units,
 * then the units become code points that are appended as UTF-8. Once the mark is accepted decoding
 * cannot fail, because whatever has no partner is replaced, not refused.
 */
#include "core/text/utf16.hpp"

#include <cstdint>

#include "core/text/utf8.hpp"

namespace core::text {

std::string utf16_units_to_utf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // Each surrogate carries ten bits of the value above 0x10000: D83D DE00 gives 0x10000
            // + 0xF400 + 0x200 = 0x1F600. The extra step of i skips the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return out;
}

std::optional<std::string> utf16_text(std::string_view bytes) {
    if (bytes.size() < 2) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    bool big_endian;
    if (byte(0) == 0xFF && byte(1) == 0xFE) {
        big_endian = false;
    } else if (byte(0) == 0xFE && byte(1) == 0xFF) {
        big_endian = true;
    } else {
        return std::nullopt;
    }
    std::u16string units;
    units.reserve(bytes.size() / 2);
    std::size_t i = 2;
    for (; i + 1 < bytes.size(); i += 2)
        units += static_cast<char16_t>(big_endian ? (byte(i) << 8) | byte(i + 1) : (byte(i + 1) << 8) | byte(i));
    std::string out = utf16_units_to_utf8(units);
    // An odd byte at the end is half a unit.
    if (i < bytes.size()) append_utf8(out, 0xFFFD);
    return out;
}

}  // namespace core::text
