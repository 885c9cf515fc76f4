/*
 * Folds bytes into a wrapping 64-bit state and spells that state as fixed-width hex.
 */
#include "core/text/fnv1a.hpp"

namespace core::text {

std::uint64_t fnv1a_64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : bytes) {
        // Without the cast, a signed char from 0x80 up would be sign-extended and flip the upper
        // bits too.
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string fnv1a_64_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::uint64_t hash = fnv1a_64(bytes);
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) out[static_cast<std::size_t>(i)] = digits[hash & 0xF];
    return out;
}

}  // namespace core::text
