#pragma once
// Reading a whole file into memory, never more of it than its reader's limit, with the system's
// error when that fails.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error.hpp"

namespace core::library {

/// The most bytes a reader takes of one file, and what it takes the file for, as the sentence
/// that refuses a larger one names it ("a subtitle file").
struct FileLimit {
    std::uint64_t bytes = 0;
    std::string_view kind;
};

/// The most bytes of one of the program's own records (film.json, a job, a review, a chain...):
/// the largest real one, a ten-hour film's translation record, holds about 2 MB.
inline constexpr FileLimit record_file_limit{10'000'000, "a record"};

/// Returns the sentence that refuses a file of `size` bytes, past its reader's limit: "{file} is
/// {N} MB, larger than {kind} can be, so it was not read.", N in whole megabytes rounded up.
std::string too_large_file_sentence(const std::filesystem::path& path, std::uint64_t size,
                                    const FileLimit& limit);

/// Returns the file's bytes; a folder, a missing file or a failed read gives the system's error.
/// A file larger than the limit is not read: its size is looked at first, and a file that grows
/// while it is read (or a device without a size) is read no further than the limit; either gives
/// the sentence of `too_large_file_sentence`.
Result<std::string> read_whole_file(const std::filesystem::path& path, const FileLimit& limit);

/// A file's bytes and the size the system gave for it as it was opened (0 when it gave none).
struct SizedBytes {
    std::string bytes;
    std::uint64_t size = 0;
};

/// Returns the file's bytes as `read_whole_file` does, with the size the system gave for it, so
/// that a reader can tell a read that ended short of it.
Result<SizedBytes> read_whole_file_sized(const std::filesystem::path& path, const FileLimit& limit);

/// Reads the file's bytes into `bytes`, replacing what it held but keeping its capacity, so that
/// a loop over many files of one size allocates once; fails as `read_whole_file` does.
Result<void> read_whole_file_into(const std::filesystem::path& path, std::string& bytes,
                                  const FileLimit& limit);

/// Returns the bytes of a file its reader can do without: none when it is missing or cannot be
/// read. A file larger than the limit still fails with its sentence, so that it is never taken
/// for an absent one and written over.
Result<std::optional<std::string>> read_file_unless_too_large(const std::filesystem::path& path,
                                                              const FileLimit& limit);

/// Returns the record a file holds, as `parse` reads its bytes: none when the file is missing,
/// cannot be read or does not parse, for a reader that can do without it. A file larger than the
/// limit fails with its sentence, as `read_file_unless_too_large` does.
template <class Parse>
auto read_optional_record(const std::filesystem::path& path, const FileLimit& limit, Parse parse)
    -> Result<std::optional<std::remove_cvref_t<decltype(*parse(std::string_view()))>>> {
    using Record = std::remove_cvref_t<decltype(*parse(std::string_view()))>;
    auto bytes = read_file_unless_too_large(path, limit);
    if (!bytes) return fail(std::move(bytes).error());
    if (!*bytes) return std::optional<Record>();
    auto record = parse(**bytes);
    if (!record) return std::optional<Record>();
    return std::optional<Record>(std::move(record).value());
}

/// Returns the last `most` bytes of a file (all of it when it is shorter), for the end of a log
/// that may have grown without bound; fails with the system's error.
Result<std::string> read_file_end(const std::filesystem::path& path, std::uint64_t most);

}  // namespace core::library
