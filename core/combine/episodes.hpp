#pragma once
// Cutting a finished film into episodes of equal length, named after its title, in the
// `episodes` folder beside it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace core::combine {

/// The title as episode file names hold it: characters a file name cannot hold become spaces,
/// white space is collapsed and trimmed, and leading points are removed.
std::string clean_episode_title(std::string_view title);

/// Deletes every episode file in `folder` (of any title), cuts the video into episodes of
/// `every_s` seconds named "{title} ep-NN.mp4" without re-encoding, each with the film's subtitles
/// of its own time and lasting as long as its picture, and answers the episode files of the
/// folder, sorted. The folder's parent is the film's folder, whose `.work` holds the cut's
/// working files while it runs. A failure removes the folder again when this call made it and
/// nothing was written into it.
Result<std::vector<std::filesystem::path>> combine_split_episodes(const std::filesystem::path& video,
                                                                  std::uint32_t every_s,
                                                                  const std::filesystem::path& folder,
                                                                  std::string_view title);

}  // namespace core::combine
