// Whole numbers in texts: decimal fields, time pieces, cue number lists.

#include "core/text/numbers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace core::text;
using Numbers = std::optional<std::vector<std::uint64_t>>;

TEST(TimeFieldNumbers, PiecesBetweenColons) {
    const std::vector<std::pair<std::string, Numbers>> cases = {
        {"01:02:03", std::vector<std::uint64_t>{1, 2, 3}},
        {" 1 : 02 ", std::vector<std::uint64_t>{1, 2}},
        {"+1:02", std::vector<std::uint64_t>{1, 2}},
        {"7", std::vector<std::uint64_t>{7}},
        {"00:75:00", std::vector<std::uint64_t>{0, 75, 0}},
        {"\xE3\x80\x80" "5\xC2\xA0:\t6", std::vector<std::uint64_t>{5, 6}},
        {"18446744073709551615", std::vector<std::uint64_t>{18446744073709551615u}},
        {"1::3", std::nullopt},
        {"1:-2", std::nullopt},
        {"-2", std::nullopt},
        {"1 2", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"1:", std::nullopt},
        {"", std::nullopt},
        {"1:2.5", std::nullopt},
        {"0x10", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"\xD9\xA1", std::nullopt},  // an Arabic-Indic digit is no digit here
    };
    for (const auto& [text, numbers] : cases) EXPECT_EQ(time_field_numbers(text), numbers) << text;
}

TEST(ParseDecimalUnsigned, FitsTheType) {
    EXPECT_EQ(parse_decimal_unsigned<std::uint8_t>("255"), 255);
    EXPECT_EQ(parse_decimal_unsigned<std::uint8_t>("256"), std::nullopt);
    EXPECT_EQ(parse_decimal_unsigned<std::uint32_t>("+0004294967295"), 4294967295u);
    EXPECT_EQ(parse_decimal_unsigned<std::uint32_t>("4294967296"), std::nullopt);
    EXPECT_EQ(parse_decimal_unsigned<std::uint32_t>(" 1"), std::nullopt);
}

TEST(CueNumberTexts, FirstNumbersInDecimal) {
    std::vector<std::uint32_t> numbers;
    for (std::uint32_t n = 1; n <= 35; ++n) numbers.push_back(n * 10);
    const auto texts = cue_number_texts(numbers, 30);
    ASSERT_EQ(texts.size(), 30u);
    EXPECT_EQ(texts.front(), "10");
    EXPECT_EQ(texts.back(), "300");
    EXPECT_EQ(cue_number_texts(std::vector<std::uint32_t>{0, 4294967295u}, 30),
              (std::vector<std::string>{"0", "4294967295"}));
    EXPECT_TRUE(cue_number_texts(numbers, 0).empty());
    EXPECT_TRUE(cue_number_texts({}, 30).empty());
}

}  // namespace
