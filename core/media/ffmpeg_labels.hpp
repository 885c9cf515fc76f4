#pragma once
// Texts of ffmpeg filter graphs.

#include <cstdint>
#include <string>

namespace core::media {

/// Returns "[i:a]" for every input i from `first` up to `end` - 1, joined with nothing (the
/// sound inputs of a concat filter); empty when first >= end.
std::string concat_input_labels(std::uint64_t first, std::uint64_t end);

}  // namespace core::media
