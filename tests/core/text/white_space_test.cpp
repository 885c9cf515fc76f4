// Unicode white space: the trims every reader of text shares.

#include "core/text/white_space.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using core::text::is_blank;
using core::text::trim_white_space;
using core::text::trim_white_space_end;
using core::text::trim_white_space_start;

TEST(TrimWhiteSpaceTest, TakesUnicodeWhiteSpaceOffBothEndsOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"  Holiday.2023 ", "Holiday.2023"},
        {"\t\r\n\v\f x \n", "x"},
        {"\xC2\xA0\xE3\x80\x80\xE2\x80\xA8key\xC2\x85", "key"},  // no-break, ideographic, line separator, NEL
        {"\xE2\x80\x8Bkey", "\xE2\x80\x8Bkey"},                   // a zero-width space is not white space
        {"a  b", "a  b"},
        {"   ", ""},
        {"", ""},
        {" \xFF ", "\xFF"},  // a broken byte is not white space and stops the trim
    };
    for (const auto& [given, trimmed] : cases) EXPECT_EQ(trim_white_space(given), trimmed) << given;
}

TEST(TrimWhiteSpaceTest, EachEndOnItsOwn) {
    struct Case {
        std::string given, start_trimmed, end_trimmed;
    };
    const Case cases[] = {
        {" \t a b \r\n", "a b \r\n", " \t a b"},
        {"\xE3\x80\x80x\xC2\xA0", "x\xC2\xA0", "\xE3\x80\x80x"},
        {"\xE2\x80\xA9", "", ""},
        {"", "", ""},
        // A broken sequence stops the trim from either side.
        {"\xE3\x80 x \xFF", "\xE3\x80 x \xFF", "\xE3\x80 x \xFF"},
        // A sequence cut short at the end is not mistaken for the white space it began.
        {"x \xE3\x80", "x \xE3\x80", "x \xE3\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_white_space_start(c.given), c.start_trimmed) << c.given;
        EXPECT_EQ(trim_white_space_end(c.given), c.end_trimmed) << c.given;
    }
}

TEST(TrimWhiteSpaceTest, BlankTexts) {
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank(" \t\r\n\xE3\x80\x80\xC2\x85"));
    EXPECT_FALSE(is_blank(" . "));
    EXPECT_FALSE(is_blank("\xE2\x80\x8B"));  // a zero-width space is not white space
}

}  // namespace
