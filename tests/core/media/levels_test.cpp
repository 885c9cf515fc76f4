// Waveform levels of a clip and brightness of pixels.

#include "core/media/levels.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/records/voice_view.hpp"

namespace {

using core::media::peak_levels;
using core::media::pixel_lumas;
using Levels = std::vector<std::uint8_t>;

TEST(PeakLevels, LargestMagnitudePerChunk) {
    struct Case {
        std::vector<std::int16_t> samples;
        std::size_t chunk;
        Levels levels;
    };
    // A level is the largest magnitude times 100 over 32768, rounded down: 327 gives 0.998, so 0,
    // and 328 gives 1.001, so 1. The magnitude of -32768 does not fit in 16 bits, so it has to be
    // taken in a wider type. A chunk of 0 gives no levels.
    const std::vector<Case> cases = {
        {{0, 16384, -32768, 5}, 2, {50, 100}},
        {{0, 16384, -32768, 5}, 3, {100, 0}},  // the last chunk is shorter
        {{0, 16384, -32768, 5}, 4, {100}},
        {{0, 16384, -32768, 5}, 10, {100}},
        {{32767, -1, 327, 328, 0}, 1, {99, 0, 0, 1, 0}},  // floor, never rounded up
        {{-16383, 16383}, 1, {49, 49}},
        {{}, 3, {}},
        {{1, 2, 3}, 0, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(peak_levels(c.samples, c.chunk), c.levels) << c.chunk;
}

TEST(PeakLevels, ClipOutlinesKeepAtMostFortyLevels) {
    // The voice step's clip record takes ceil(count / 40) samples a level.
    std::vector<std::int16_t> samples(41, 3277);
    // 41 samples take ceil(41 / 40) = 2 a level, which makes 21 levels, the last of this one
    // sample alone. 3277 is the smallest magnitude that gives 10.
    samples[40] = -32768;
    const auto meta = core::records::meta_of_samples(samples);
    ASSERT_EQ(meta.peaks.size(), 21u);
    EXPECT_EQ(meta.peaks.front(), 10);
    EXPECT_EQ(meta.peaks.back(), 100);
    EXPECT_EQ(core::records::meta_of_samples(std::vector<std::int16_t>(48000, 1)).peaks.size(), 40u);
    EXPECT_EQ(core::records::meta_of_samples(std::vector<std::int16_t>(48000, 1)).ms, 1000u);
    // An empty clip is the one case outside the levels: forty zeros.
    EXPECT_EQ(core::records::meta_of_samples({}).peaks, Levels(40, 0));
}

TEST(PeakLevels, AClipOutlineHasAtMostItsBuckets) {
    struct Case {
        std::size_t count;
        std::size_t buckets;
        std::size_t levels;
    } cases[] = {{41, 40, 21}, {40, 40, 40}, {39, 40, 39}, {80, 40, 40}, {81, 40, 27}, {5, 2, 2}, {0, 40, 40},
                 {0, 3, 3}, {7, 0, 0}};
    // The samples per level are rounded up, so there can be fewer levels than buckets: 81 in 40
    // takes 3 a level and gives 27. Without samples there is a zero for each bucket.
    for (const Case& c : cases) {
        const std::vector<std::int16_t> samples(c.count, 16384);
        const Levels peaks = core::media::clip_peaks(samples, c.buckets);
        EXPECT_EQ(peaks.size(), c.levels) << c.count << " in " << c.buckets;
        EXPECT_EQ(peaks, Levels(c.levels, c.count == 0 ? 0 : 50)) << c.count;
    }
}

TEST(PixelLumas, OneBrightnessPerWholePixel) {
    const std::vector<std::uint8_t> white = {255, 255, 255};
    ASSERT_EQ(pixel_lumas(white, 3).size(), 1u);
    EXPECT_NEAR(pixel_lumas(white, 3)[0], 255.0, 1e-9);
    // A fourth byte in a pixel is skipped, and bytes left over that do not fill a pixel are
    // dropped.
    EXPECT_EQ(pixel_lumas(std::vector<std::uint8_t>{255, 255, 255, 0}, 4), pixel_lumas(white, 3));
    EXPECT_EQ(pixel_lumas(std::vector<std::uint8_t>{255, 255, 255, 9, 9}, 3).size(), 1u);
    EXPECT_TRUE(pixel_lumas(std::vector<std::uint8_t>{1, 2}, 3).empty());

    // Red, green and blue weigh differently, summed in the order blue, then green plus red.
    const auto lumas = pixel_lumas(std::vector<std::uint8_t>{200, 0, 0, 0, 200, 0, 0, 0, 200, 10, 20, 30}, 3);
    ASSERT_EQ(lumas.size(), 4u);
    // Compared exactly, not nearly: adding doubles in another order can change the last bit, so
    // the expected sums are grouped as the code under test groups them.
    EXPECT_EQ(lumas[0], 0.114 * 0 + (0.587 * 0 + 0.299 * 200));
    EXPECT_EQ(lumas[1], 0.114 * 0 + (0.587 * 200 + 0.299 * 0));
    EXPECT_EQ(lumas[2], 0.114 * 200 + (0.587 * 0 + 0.299 * 0));
    EXPECT_EQ(lumas[3], 0.114 * 30 + (0.587 * 20 + 0.299 * 10));
    // Two bytes cannot hold the three colours, so such a pixel size gives nothing.
    EXPECT_TRUE(pixel_lumas(white, 2).empty());
}

}  // namespace
