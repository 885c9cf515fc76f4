#pragma once
// Content hashes of a film's files, and the cache that spares hashing large media again while a
// file's size and modification time stay the same: hashes.json in the film's .work folder.
//
// A file system keeps modification times to its own tick (two seconds on FAT), so two writes of
// the same size within one tick leave the same key. A hash is therefore kept only for a file last
// written well before the moment it was hashed, and that moment is stored beside the entry, under
// a key no lookup by name, size and time matches. A file written less than that before the
// lookup, or at a time the clock has not reached, is hashed on every lookup; so is a file whose
// entry lacks that moment (kept by an earlier version of the program), once.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace core::library {

/// The hash cache: "name|size|mtime in nanoseconds" to 64 lower-case hexadecimal digits, and beside
/// each entry "name|size|mtime in nanoseconds|hashed at" to the Unix second its hash was taken.
using HashCache = std::map<std::string, std::string>;

/// Returns the SHA-256 digest of bytes: 32 raw bytes (`text::to_hex` writes them out).
std::string sha256_digest(std::string_view bytes);

/// Returns the SHA-256 of bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

/// Returns a file's SHA-256 as 64 lower-case hexadecimal digits, reading it in blocks of 1 MiB.
Result<std::string> file_sha256(const std::filesystem::path& file);

/// Reads a hash cache; a missing, unreadable or broken file is an empty cache.
HashCache load_hash_cache(const std::filesystem::path& cache_file);

/// Writes a hash cache as compact JSON. A failed write is dropped: the next lookup hashes again.
void save_hash_cache(const std::filesystem::path& cache_file, const HashCache& cache);

/// Returns the key by which the cache knows a file's content: "name|size|mtime in nanoseconds" of
/// the file as it is now. None when the file's name is not UTF-8 or its time lies before 1970 (its
/// content is then never taken as known); the system's error when it cannot be looked at.
Result<std::optional<std::string>> file_cache_key(const std::filesystem::path& file);

/// Returns a file's SHA-256, from the film's cache when its name, size and modification time match
/// an entry hashed well after that time, at a moment the clock has not gone back before since.
///
/// The cache is used only for a file lying directly in a film folder (beside film.json) whose
/// name is UTF-8 and whose modification time is not before 1970; any other file is hashed afresh.
/// A fresh hash is stored only when the file was written well before the lookup began.
Result<std::string> cached_file_hash(const std::filesystem::path& file);

}  // namespace core::library
