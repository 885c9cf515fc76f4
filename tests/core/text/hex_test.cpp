// Bytes as lower-case hexadecimal.

#include "core/text/hex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace core::text;
using namespace std::string_literals;

TEST(Hex, TwoLowerCaseDigitsPerByte) {
    // The s suffix keeps the leading zero byte, at which a plain literal would end.
    EXPECT_EQ(to_hex("\x00\xff"s), "00ff");
    EXPECT_EQ(to_hex(""), "");
    EXPECT_EQ(to_hex("\x01\x23\x45\x67\x89\xab\xcd\xef"), "0123456789abcdef");
    EXPECT_EQ(to_hex(std::string(32, '\x7f')).size(), 64u);
}

TEST(Hex, PrefixAndAppend) {
    const std::string bytes = "\xde\xad\xbe\xef\x00\x10\x20\x30"s;
    // The limit counts bytes and not digits: six bytes give twelve digits.
    EXPECT_EQ(to_hex_prefix(bytes, 6), "deadbeef0010");
    EXPECT_EQ(to_hex_prefix(bytes, 0), "");
    EXPECT_EQ(to_hex_prefix(bytes, 100), to_hex(bytes));

    std::string name = "alt-";
    append_hex(name, bytes, 7);
    EXPECT_EQ(name, "alt-deadbeef001020");
    // A count past the end appends what there is, here one byte, after the text already in the
    // name.
    append_hex(name, "\x0a", 3);
    EXPECT_EQ(name, "alt-deadbeef0010200a");
}

}  // namespace
