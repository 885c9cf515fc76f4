#pragma once
// Finding, eight bytes at a time, where the plain part of a string ends: the bytes that neither
// the reader nor the writer has to look at one by one (anything but a quote, a backslash or a
// control character below 0x20).

#include <bit>
#include <cstdint>
#include <cstring>

namespace core::json::detail {

constexpr std::uint64_t every_byte(std::uint8_t b) { return 0x0101010101010101ull * b; }

// The high bit of each byte of `w` that equals `b` (exact: no carry crosses a byte).
inline std::uint64_t bytes_equal(std::uint64_t w, std::uint8_t b) {
    std::uint64_t x = w ^ every_byte(b);
    std::uint64_t low7 = (x & every_byte(0x7F)) + every_byte(0x7F);
    return ~(low7 | x) & every_byte(0x80);
}

// The high bit of each byte of `w` below 0x20.
inline std::uint64_t bytes_below_space(std::uint64_t w) {
    std::uint64_t low7 = (w & every_byte(0x7F)) + every_byte(0x60);
    return ~(low7 | w) & every_byte(0x80);
}

/// Returns the first byte from `p` on that is a quote, a backslash or a control (or `end`), and
/// sets `high` when a byte of 0x80 or above was passed on the way (text to check as UTF-8).
inline const char* skip_plain(const char* p, const char* end, bool& high) {
    std::uint64_t seen_high = 0;
    while (std::endian::native == std::endian::little && end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        std::uint64_t stop = bytes_equal(w, '"') | bytes_equal(w, '\\') | bytes_below_space(w);
        if (stop) {
            // Little-endian: the lowest set bit is the first stopping byte in memory order.
            unsigned k = static_cast<unsigned>(__builtin_ctzll(stop)) / 8;
            std::uint64_t before = k == 0 ? 0 : (~0ull >> (64 - 8 * k));
            seen_high |= w & before & every_byte(0x80);
            high = high || seen_high != 0;
            return p + k;
        }
        seen_high |= w & every_byte(0x80);
        p += 8;
    }
    high = high || seen_high != 0;
    for (; p < end; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) return p;
        if (c >= 0x80) high = true;
    }
    return p;
}

}  // namespace core::json::detail
