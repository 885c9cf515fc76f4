/*
 * Both returning forms go through the appending one, which cuts the input and writes two digits
 * per byte.
 */
#include "core/text/hex.hpp"

namespace core::text {

void append_hex(std::string& text, std::string_view bytes, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    bytes = bytes.substr(0, n);
    text.reserve(text.size() + bytes.size() * 2);
    for (char c : bytes) {
        // A negative char would index outside the digits; as unsigned, 0xAF gives "a", then "f".
        const auto b = static_cast<unsigned char>(c);
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0xF]);
    }
}

std::string to_hex_prefix(std::string_view bytes, std::size_t n) {
    std::string out;
    append_hex(out, bytes, n);
    return out;
}

std::string to_hex(std::string_view bytes) { return to_hex_prefix(bytes, bytes.size()); }

}  // namespace core::text
