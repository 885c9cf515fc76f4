// The correlation sums of the pitch tracking.

#include "core/voice/pitch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using core::voice::lag_correlations;

TEST(LagCorrelations, PeaksAtThePeriod) {
    // A sine with a period of 8 samples, 16 samples a frame.
    std::vector<float> samples;
    for (int i = 0; i < 40; ++i) samples.push_back(1000.0f * std::sin(2 * 3.14159265f * i / 8));
    float energy = 0;
    for (int j = 0; j < 16; ++j) energy += samples[j] * samples[j];
    const auto c = lag_correlations(samples, 16, energy, 2, 12);
    ASSERT_EQ(c.size(), 11u);
    EXPECT_NEAR(c[8 - 2], 1.0f, 1e-4);   // in phase again after one period
    EXPECT_NEAR(c[4 - 2], -1.0f, 1e-4);  // half a period: opposite
    EXPECT_NEAR(c[6 - 2], 0.0f, 1e-3);
}

TEST(LagCorrelations, ExactSumsAndTheFloorOfOne) {
    const std::vector<float> x = {1, 2, 3, 4, 5};
    // Lag 1 over 2 samples: s = 1*2 + 2*3 = 8, e = 4 + 9 = 13, E = 5.
    const auto c = lag_correlations(x, 2, 5, 1, 3);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_FLOAT_EQ(c[0], 8 / std::sqrt(13.0f * 5));
    EXPECT_FLOAT_EQ(c[1], (1 * 3 + 2 * 4) / std::sqrt(25.0f * 5));
    EXPECT_FLOAT_EQ(c[2], (1 * 4 + 2 * 5) / std::sqrt(41.0f * 5));
    // Quiet frames divide by 1, not by their tiny energy.
    const std::vector<float> quiet = {0.1f, 0.1f, 0.1f};
    EXPECT_FLOAT_EQ(lag_correlations(quiet, 2, 0.02f, 1, 1)[0], 0.1f * 0.1f * 2);
}

TEST(LagCorrelations, NoSamplesGiveZeros) {
    EXPECT_EQ(lag_correlations(std::vector<float>{1, 2, 3}, 0, 14, 1, 2), (std::vector<float>{0, 0}));
    EXPECT_TRUE(lag_correlations(std::vector<float>{1, 2, 3}, 2, 5, 3, 2).empty());
}

}  // namespace
