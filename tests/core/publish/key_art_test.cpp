// Gemini's choice of frames for the key art.

#include "core/publish/key_art.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace {

using core::publish::frame_choices;

std::vector<std::size_t> chosen(std::string_view frames, std::size_t shown) {
    auto value = core::json::json_value_from_str(frames);
    EXPECT_TRUE(value.ok()) << frames;
    return frame_choices(*value, shown);
}

TEST(FrameChoices, WholeNumbersOfTheFramesShown) {
    EXPECT_EQ(chosen("[1, 3, 3, 0, 7, 2.0]", 4), (std::vector<std::size_t>{0, 2, 2}));
    EXPECT_EQ(chosen(R"([4, "2", -1, 1e0, null, 5, 1])", 4), (std::vector<std::size_t>{3, 0}));
    EXPECT_TRUE(chosen("[1, 2]", 0).empty());
    EXPECT_TRUE(chosen("[]", 4).empty());
    EXPECT_TRUE(chosen(R"({"frames":[1]})", 4).empty());
    EXPECT_EQ(chosen("[18446744073709551615]", 4), std::vector<std::size_t>{});
}

}  // namespace
