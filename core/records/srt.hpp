#pragma once
// The one reader and the one writer of cue files (SRT). The reader takes what people and other
// programs write and never fails; the writer always writes the same exact form, which the reader
// reads back as the same cues. A speaker travels in the text as "[S{n}] " before the first line.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/library/read_file.hpp"
#include "core/records/cues.hpp"

namespace core::records {

/// The most bytes a cue file may hold: a ten-hour film's file holds a few MB, and every screen
/// that opens one holds its cues and their answer besides.
inline constexpr library::FileLimit cue_file_limit{20'000'000, "a subtitle file"};

/// The most bytes one cue's text may hold: a real cue holds a line or two, a few hundred bytes.
inline constexpr std::size_t cue_text_limit = 20'000;

/// Returns the sentence that refuses a cue file for a cue longer than `cue_text_limit`: "Cue {n} of
/// {file} is {N} KB long, longer than a cue can be, so the file was not read.", N rounded up.
std::string too_long_cue_sentence(const std::filesystem::path& path, const Cue& cue);

/// Reads cues from a cue file's text, in file order; text without any timing line gives none.
std::vector<Cue> srt_parse(std::string_view text);

/// Writes cues as a cue file's text: LF line ends, no byte-order mark, no renumbering.
std::string srt_write(const std::vector<Cue>& cues);

/// Returns a cue file's bytes as text: as UTF-16 when they begin with its byte-order mark (FF FE or
/// FE FF), else as UTF-8 with each broken stretch as U+FFFD.
std::string cue_file_text(std::string_view bytes);

/// Reads a cue file from disk, its bytes as `cue_file_text` reads them. Fails when the file cannot
/// be read, is larger than `cue_file_limit` or holds a cue longer than `cue_text_limit`, so that
/// no screen or step takes part of a file for the whole of it.
Result<std::vector<Cue>> read_srt_cues(const std::filesystem::path& path);

/// A cue file as one reading of it found it: its cues and the SHA-256 of the bytes they came from.
struct ReadCues {
    std::vector<Cue> cues;
    std::string hash;
};

/// Reads a cue file as `read_srt_cues` does, hashing the very bytes it parses, so that the hash
/// names the content the cues came from even while the file is being replaced.
Result<ReadCues> read_srt_cues_hashed(const std::filesystem::path& path);

/// Reads one time ("01:02:03,045", "02:03.5", "00:75:00") as milliseconds.
std::optional<std::uint64_t> parse_srt_time(std::string_view text);

/// Reads a timing line ("00:00:01,000 --> 00:00:02,000 X1:10") as its start and end.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_timing_line(std::string_view line);

}  // namespace core::records
