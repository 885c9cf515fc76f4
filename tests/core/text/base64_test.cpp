// Standard base64.

#include "core/text/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using core::text::base64_encode;
using namespace std::string_literals;

TEST(Base64, StandardAlphabetWithPadding) {
    // Padding follows from the length modulo three: one byte over gives two pad signs, two bytes
    // over give one. Four zero bytes are 3 + 1, hence "AAAAAA==". That row needs the s suffix,
    // because a plain literal would end at its first zero byte and arrive empty.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
        {"\xfb\xff", "+/8="},
        {"\x00\x00\x00\x00"s, "AAAAAA=="},
        {"\xFF\xD8\xFF\xE0", "/9j/4A=="},  // the start of a JPEG file
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(base64_encode(bytes), text);
    // No line breaks, however long.
    EXPECT_EQ(base64_encode(std::string(300, 'a')).find('\n'), std::string::npos);
    // 300 bytes are 100 groups of three, each written as four symbols, with no padding.
    EXPECT_EQ(base64_encode(std::string(300, 'a')).size(), 400u);
}

TEST(Base64, DecodesWhatItEncodesAndRefusesAnythingLoose) {
    // The lengths 0, 1, 2, 3, 6 and 301 leave each remainder modulo three, so decoding meets each
    // amount of padding.
    for (const std::string& bytes :
         {""s, "f"s, "fo"s, "foo"s, "foobar"s, "\x00\xff\x10"s, std::string(301, '\xa5')}) {
        auto back = core::text::base64_decode(base64_encode(bytes));
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, bytes);
    }
    // The length is judged before the symbols, so "Zm9v\n" is refused for its five bytes and not
    // for the line feed. Offsets count from zero.
    const std::pair<std::string, std::string> refused[] = {
        {"Zg=", "invalid length 3, not a multiple of 4"},
        {"Zg", "invalid length 2, not a multiple of 4"},
        {"Zm9v\n", "invalid length 5, not a multiple of 4"},
        {"Zm-v", "invalid symbol at offset 2"},
        {"Zm9vYm F", "invalid symbol at offset 6"},
        {"Zg==Zm8=", "invalid padding at offset 2"},  // padding only at the very end
        {"Z===", "invalid padding at offset 1"},
        {"=AAA", "invalid padding at offset 0"},
        {"Zh==", "invalid last symbol at offset 1"},  // bits left over: not canonical
        {"Zm9=", "invalid last symbol at offset 2"},
    };
    for (const auto& [text, message] : refused) {
        auto decoded = core::text::base64_decode(text);
        ASSERT_FALSE(decoded.ok()) << text;
        EXPECT_EQ(decoded.error(), message) << text;
    }
}

}  // namespace
