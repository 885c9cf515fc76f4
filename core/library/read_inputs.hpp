#pragma once
// The inputs of a step's output as the step read them. An output is recorded with the content
// each input had when the step took it in, never with what lies on disk when the step ends: an
// input edited while the step ran then leaves the output out of date.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace core::library {

/// The content hash of each input of an output as the step that made it read it, by the input's
/// name in the film folder (an absolute name for a file that lies elsewhere).
using InputHashes = std::map<std::string, std::string>;

/// Stands in a record for an input that the output's parts were made from in different contents
/// (a job resumed after its input changed). No file has this hash, so the output reads out of date
/// until it is made again or its inputs are accepted.
inline constexpr std::string_view mixed_content_hash =
    "0000000000000000000000000000000000000000000000000000000000000000";

/// The file in a job's work folder that keeps what its parts read, for the part that records.
inline constexpr std::string_view reads_file_name = "inputs-read.json";

/// Hashes the named files of a film folder as they are now, through the folder's hash cache. A
/// name given twice is hashed once; the first file that cannot be hashed fails the call.
Result<InputHashes> hash_film_files(const std::filesystem::path& dir, const std::vector<std::string>& names);

/// Joins two reads of a job's inputs: an input read with two different contents is marked mixed,
/// an input read once keeps its hash.
InputHashes join_reads(InputHashes earlier, const InputHashes& later);

/// Writes a job's reads as compact JSON.
Result<void> save_reads(const std::filesystem::path& file, const InputHashes& reads);

/// Reads a job's reads back; none when the file is missing or unreadable (a job begun before its
/// reads were kept).
std::optional<InputHashes> load_reads(const std::filesystem::path& file);

/// The reads kept in `file` for the part that records; a job begun before its reads were kept can
/// only tell its inputs as they are now, which `now` hashes.
Result<InputHashes> kept_reads_or(const std::filesystem::path& file,
                                  const std::function<Result<InputHashes>()>& now);

}  // namespace core::library
