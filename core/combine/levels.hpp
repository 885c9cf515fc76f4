#pragma once
// How loud a media file is over time, in steps of 100 ms, kept in a cache file beside it for as
// long as the file's size and modification time stay the same.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/error.hpp"
#include "core/records/combine.hpp"

namespace core::combine {

/// The level of one step of signed 16-bit little-endian samples (a trailing odd byte is
/// ignored): 20 log10 of the RMS, floored at 1e-6, limited to -60 … 0 and rounded half away from
/// zero.
std::int8_t step_level(std::span<const char> bytes);

/// The text that tells one version of a file from another: its size, a hyphen and its
/// modification time as a count of 100-nanosecond intervals since 1601.
std::string levels_stamp(std::uintmax_t size, std::filesystem::file_time_type modified);

/// Where the levels of `media` are cached: `.work/levels/<file name>.json` beside it.
std::filesystem::path levels_cache_path(const std::filesystem::path& media);

/// Answers the levels of the sound of `path` (the audio stream marked default, else the first)
/// from its cache, or measures them with ffmpeg and caches them. A file without sound gives no
/// values; cache failures are ignored.
Result<records::Levels> combine_levels_measure(const std::filesystem::path& path);

}  // namespace core::combine
