#pragma once
// The one writer of every file the application itself keeps: a reader sees either the old
// file or the new one, never half of it.

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace core::library {

/// Returns the path a write of `target` goes through: its last extension replaced by "tmp~".
std::filesystem::path temp_sibling(const std::filesystem::path& target);

/// Writes `bytes` to the temporary sibling of `target`, then renames it onto `target`.
///
/// Missing folders are not created. On failure the target keeps its old content and the
/// temporary file may be left behind for the next write to overwrite. Writes in this process
/// that share one temporary sibling (KEY.json and KEY.wav) take turns.
Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes);

}  // namespace core::library
