/*
 * Packs three bytes into a 24-bit number and writes it as four 6-bit symbols, and does the
 * reverse. The decoder accepts just the text the encoder would write for the same bytes, so two
 * different texts never decode alike.
 */
#include "core/text/base64.hpp"

#include <cstdint>

namespace core::text {

std::string base64_encode(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 symbols.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The cast to unsigned char keeps bytes from 0x80 up from spreading their sign over the
        // higher bits. "Man" is 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
        const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                                static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(alphabet[v >> 18 & 63]);
        out.push_back(alphabet[v >> 12 & 63]);
        out.push_back(alphabet[v >> 6 & 63]);
        out.push_back(alphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left fills two symbols and two bytes fill three, with "=" for the rest: "M" becomes
    // "TQ==".
    if (rest > 0) {
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out.push_back(alphabet[v >> 18 & 63]);
        out.push_back(alphabet[v >> 12 & 63]);
        out.push_back(rest == 2 ? alphabet[v >> 6 & 63] : '=');
        out.push_back('=');
    }
    return out;
}

namespace {

// Answers -1 for "=" too, so a padding sign out of its place is an error.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// Checks the length, then each symbol, then the unused bits of the last group. "TR==" fails at the
// end: R is 17, whose lowest bits fall outside the single byte, so the error names offset 4 - 2 -
// 1 = 1.
Expected<std::string, std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return fail("invalid length " + std::to_string(text.size()) + ", not a multiple of 4");
    std::size_t padding = 0;
    // The text holds at least four characters here, so the one before the last exists.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const std::size_t offset = at + k;
            // With padding 2, places 2 and 3 of the last group count as zero bits; with padding 0,
            // k never reaches 4.
            const bool pad = last && k >= 4 - padding;
            const int value = pad ? 0 : base64_value(text[offset]);
            if (value < 0)
                return fail(std::string(text[offset] == '=' ? "invalid padding" : "invalid symbol") + " at offset " +
                            std::to_string(offset));
            v = v << 6 | static_cast<std::uint32_t>(value);
        }
        out.push_back(static_cast<char>(v >> 16 & 0xFF));
        if (!(last && padding == 2)) out.push_back(static_cast<char>(v >> 8 & 0xFF));
        if (!(last && padding >= 1)) out.push_back(static_cast<char>(v & 0xFF));
        // The bits the padding stands for must be zero, or another text would decode the same.
        if (last && ((padding == 2 && (v & 0xFFFF) != 0) || (padding == 1 && (v & 0xFF) != 0)))
            return fail("invalid last symbol at offset " + std::to_string(text.size() - padding - 1));
    }
    return out;
}

}  // namespace core::text
