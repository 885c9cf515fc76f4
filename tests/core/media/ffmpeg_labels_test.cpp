// Texts ffmpeg reads: filter graph labels and output name patterns.

#include "core/media/ffmpeg_labels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using core::media::concat_input_labels;
using core::media::doubled_percent;

TEST(ConcatInputLabels, OneLabelPerInput) {
    EXPECT_EQ(concat_input_labels(0, 3), "[0:a][1:a][2:a]");
    EXPECT_EQ(concat_input_labels(0, 1), "[0:a]");
    EXPECT_EQ(concat_input_labels(9, 11), "[9:a][10:a]");
    EXPECT_EQ(concat_input_labels(0, 0), "");
    EXPECT_EQ(concat_input_labels(5, 2), "");
    // Pieces of a file with several sound tracks each name the file's sound; with one, ffmpeg's own.
    EXPECT_EQ(concat_input_labels(0, 2, {1, 2}), "[0:a:1][1:a:1]");
    EXPECT_EQ(concat_input_labels(0, 2, {0, 3}), "[0:a:0][1:a:0]");
    EXPECT_EQ(concat_input_labels(0, 2, {0, 1}), "[0:a][1:a]");
}

TEST(DoubledPercent, EveryPercentSignStandsForItself) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/films/100% true/work", "/films/100%% true/work"},
        {"%%", "%%%%"},
        {"%04d", "%%04d"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& [text, pattern] : cases) EXPECT_EQ(doubled_percent(text), pattern) << text;
}

}  // namespace
