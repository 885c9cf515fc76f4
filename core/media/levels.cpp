/*
 * Reduces sound samples and pixels to coarse numbers in one pass each; clip_peaks only picks a
 * chunk length and leaves the measuring to peak_levels.
 */
#include "core/media/levels.hpp"

#include <algorithm>
#include <cstdlib>

namespace core::media {

std::vector<std::uint8_t> peak_levels(std::span<const std::int16_t> samples, std::size_t chunk) {
    std::vector<std::uint8_t> levels;
    // A zero chunk would divide by zero below and never advance the loop.
    if (chunk == 0) return levels;
    levels.reserve((samples.size() + chunk - 1) / chunk);
    for (std::size_t start = 0; start < samples.size(); start += chunk) {
        const std::size_t end = std::min(samples.size(), start + chunk);
        std::int32_t loudest = 0;
        // In 32 bits, so that the magnitude of -32768 is 32768 (level 100).
        for (std::size_t i = start; i < end; ++i) loudest = std::max(loudest, std::abs(std::int32_t{samples[i]}));
        // The product is at most 3,276,800, well within 32 bits; a peak of 16384 gives 50.
        levels.push_back(static_cast<std::uint8_t>(loudest * 100 / 32768));
    }
    return levels;
}

std::vector<std::uint8_t> clip_peaks(std::span<const std::int16_t> samples, std::size_t buckets) {
    if (samples.empty()) return std::vector<std::uint8_t>(buckets, 0);
    if (buckets == 0) return {};
    // Rounding up keeps the count within `buckets`, sometimes below it: 5 samples in 4 buckets
    // make chunks of 2, so 3 levels.
    return peak_levels(samples, (samples.size() + buckets - 1) / buckets);
}

std::vector<double> pixel_lumas(std::span<const std::uint8_t> pixels, std::size_t channels) {
    std::vector<double> lumas;
    if (channels < 3) return lumas;
    lumas.reserve(pixels.size() / channels);
    for (std::size_t i = 0; i + channels <= pixels.size(); i += channels) {
        const double r = pixels[i], g = pixels[i + 1], b = pixels[i + 2];
        lumas.push_back(0.114 * b + (0.587 * g + 0.299 * r));
    }
    return lumas;
}

}  // namespace core::media
