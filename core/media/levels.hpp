#pragma once
// Coarse levels of sound and picture: the waveform outline of a clip and the brightness of pixels.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace core::media {

/// Returns one level per chunk of `chunk` samples (the last chunk may be shorter), ceil(count /
/// chunk) in all: the chunk's largest magnitude as floor(m * 100 / 32768), 0 for silence and 100
/// for full scale (-32768 counts as 32768). A chunk length of 0 gives no levels.
std::vector<std::uint8_t> peak_levels(std::span<const std::int16_t> samples, std::size_t chunk);

/// Returns a clip's waveform outline of at most `buckets` levels: `peak_levels` over chunks of
/// ceil(count / buckets) samples. An empty clip still draws a flat outline of `buckets` zeros.
std::vector<std::uint8_t> clip_peaks(std::span<const std::int16_t> samples, std::size_t buckets);

/// Returns the brightness of each pixel, 0.114 B + (0.587 G + 0.299 R), from bytes in groups of
/// `channels` (red, green and blue first); a shorter last group is ignored, and fewer than three
/// channels give nothing.
std::vector<double> pixel_lumas(std::span<const std::uint8_t> pixels, std::size_t channels);

}  // namespace core::media
