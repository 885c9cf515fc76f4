#pragma once
// Earlier versions of the files a user edits (cue files, transcripts), kept in the history folder
// under the film's .work folder as "<file name>.<Unix second>", at most one per file per hour.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace core::library {

/// Returns N when the entry is named exactly `name`, a full stop and N (digits, one optional "+").
std::optional<std::uint64_t> history_number(std::string_view name,
                                            const std::filesystem::directory_entry& entry);

/// Walks the rest of the listing and returns the largest number of `name`'s versions, never below `floor`.
std::uint64_t max_history_number(std::string_view name, std::uint64_t floor,
                                 std::filesystem::directory_iterator& listing);

/// Copies a file that is about to be replaced into its history folder, unless a copy from the
/// last hour exists there, the file does not exist yet or its name is not UTF-8.
///
/// Fails only when the file cannot be read (one larger than a cue file can be is not read), the
/// history folder cannot be made or the copy cannot be written; the caller must then keep the
/// file as it is.
Result<void> save_history_copy(const std::filesystem::path& file);

/// The same at a given Unix second (0: a clock set before 1970, which copies nothing).
Result<void> save_history_copy(const std::filesystem::path& file, std::uint64_t now);

/// Copies a file that a new run is about to replace whole into its history folder, whatever the
/// hourly rule says: the user's edits in it are about to go. Nothing is copied when the file does
/// not exist yet, its name is not UTF-8 or the newest copy already holds the same bytes. A copy is
/// never written over: when the newest one is of this second (or later), the new one takes the
/// second after it.
///
/// Fails like `save_history_copy`; the caller must then keep the file as it is.
Result<void> save_history_copy_before_replacing(const std::filesystem::path& file);

/// The same at a given Unix second.
Result<void> save_history_copy_before_replacing(const std::filesystem::path& file, std::uint64_t now);

}  // namespace core::library
