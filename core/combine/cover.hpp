#pragma once
// Saving a thumbnail or banner the Combine screen made: a JPEG, directly inside an existing folder.

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace core::combine {

/// Writes `jpeg` as `dir`/`name` through the atomic writer and answers the path. Refuses, with
/// one sentence, a folder that is not there, a name that is not a plain "….jpg" file name inside
/// it, and bytes that do not start as a JPEG.
Result<std::filesystem::path> combine_save_cover_file(const std::filesystem::path& dir, std::string_view name,
                                                      std::string_view jpeg);

}  // namespace core::combine
