#include "core/media/ffmpeg_labels.hpp"

namespace core::media {

std::string concat_input_labels(std::uint64_t first, std::uint64_t end) {
    std::string labels;
    for (std::uint64_t i = first; i < end; ++i) labels += "[" + std::to_string(i) + ":a]";
    return labels;
}

}  // namespace core::media
