#pragma once
// Reading a whole file into memory, with the system's error when that fails.

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace core::library {

/// Returns the file's bytes; a folder, a missing file or a failed read gives the system's error.
Result<std::string> read_whole_file(const std::filesystem::path& path);

/// Reads the file's bytes into `bytes`, replacing what it held but keeping its capacity, so that
/// a loop over many files of one size allocates once; fails as `read_whole_file` does.
Result<void> read_whole_file_into(const std::filesystem::path& path, std::string& bytes);

}  // namespace core::library
