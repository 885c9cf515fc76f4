// Standard base64.

#include "core/text/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using core::text::base64_encode;
using namespace std::string_literals;

TEST(Base64, StandardAlphabetWithPadding) {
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
    EXPECT_EQ(base64_encode(std::string(300, 'a')).size(), 400u);
}

}  // namespace
