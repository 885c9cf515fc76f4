#pragma once
// The split step's chunk files: their names, and the segment list ffmpeg writes as it cuts.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

namespace core::split {

/// Returns, for every chunk number i from `first` up to `end` - 1, the folder joined with i
/// padded with zeros to at least four digits, a point and the extension ("0007.mp4", "12345.mp4").
std::vector<std::filesystem::path> chunk_paths(const std::filesystem::path& folder, std::string_view extension,
                                               std::uint64_t first, std::uint64_t end);

/// Reads ffmpeg's segment list (one "name,start,end" line per chunk) into the (start, end) of
/// every line whose last two comma-separated fields, trimmed, read as decimal numbers; other
/// lines are left out.
std::vector<std::pair<double, double>> chunk_spans(std::string_view text);

}  // namespace core::split
