// Texts of ffmpeg filter graphs.

#include "core/media/ffmpeg_labels.hpp"

#include <gtest/gtest.h>

namespace {

using core::media::concat_input_labels;

TEST(ConcatInputLabels, OneLabelPerInput) {
    EXPECT_EQ(concat_input_labels(0, 3), "[0:a][1:a][2:a]");
    EXPECT_EQ(concat_input_labels(0, 1), "[0:a]");
    EXPECT_EQ(concat_input_labels(9, 11), "[9:a][10:a]");
    EXPECT_EQ(concat_input_labels(0, 0), "");
    EXPECT_EQ(concat_input_labels(5, 2), "");
}

}  // namespace
