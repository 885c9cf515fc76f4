#pragma once
// One picture of bounded size from any still picture or video file, as a JPEG held in memory.

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace core::media {

/// Returns the first frame of a picture or video file as JPEG bytes, scaled down (never up) so
/// that neither side exceeds 2048 pixels. Blocks until ffmpeg has finished.
Result<std::string> reference_frame_jpeg(const std::filesystem::path& path);

}  // namespace core::media
