#pragma once
// Texts ffmpeg reads: filter graph labels and output name patterns.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/media/probe.hpp"

namespace core::media {

/// Returns "[i:a]" for every input i from `first` up to `end` - 1, joined with nothing (the
/// sound inputs of a concat filter); empty when first >= end. When the inputs, pieces of one file,
/// have more than one audio stream, each label names the file's `sound`: "[i:a:1]".
std::string concat_input_labels(std::uint64_t first, std::uint64_t end, const SoundTrack& sound = {});

/// Returns the text with every "%" doubled, so that ffmpeg reads it as itself in an output
/// name pattern beside its own "%04d".
std::string doubled_percent(std::string_view text);

}  // namespace core::media
