/*
 * Builds text for ffmpeg by plain appending: audio input labels for a filter graph, and names
 * whose percent signs are escaped.
 */
#include "core/media/ffmpeg_labels.hpp"

namespace core::media {

std::string concat_input_labels(std::uint64_t first, std::uint64_t end, const SoundTrack& sound) {
    // A lone audio stream needs no number: inputs 0 up to 2 give "[0:a][1:a]".
    const std::string stream = sound.count > 1 ? "a:" + std::to_string(sound.index) : "a";
    std::string labels;
    for (std::uint64_t i = first; i < end; ++i) labels += "[" + std::to_string(i) + ":" + stream + "]";
    return labels;
}

std::string doubled_percent(std::string_view text) {
    std::string out;
    for (char c : text) {
        out.push_back(c);
        if (c == '%') out.push_back('%');
    }
    return out;
}

}  // namespace core::media
