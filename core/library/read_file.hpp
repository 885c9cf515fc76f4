#pragma once
// Reading a whole file into memory, with the system's error when that fails.

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace core::library {

/// Returns the file's bytes; a folder, a missing file or a failed read gives the system's error.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace core::library
