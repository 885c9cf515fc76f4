#pragma once
// The voice cache: every voiced line kept on disk under its key, so that a line is paid for once
// however often a voicing is paused, resumed, rerun or changed. A key's files lie side by side in
// the cache folder: KEY.wav (the clip, silence trimmed), KEY.json (its record), KEY.err (the last
// failure), KEY.raw.wav (the engine's answer as it came), KEY.conv.wav (that answer converted)
// and KEY-x1.15.wav (the clip sped up). Also the tempo fit: the one ffmpeg run that makes a sped
// copy and converts an engine's answer.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/records/voice_view.hpp"
#include "core/voice/items.hpp"

namespace core::voice {

/// Returns the cache folder joined with key, ".", ending.
std::filesystem::path voice_cache_file(const std::filesystem::path& cache, std::string_view key,
                                       std::string_view ending);

/// Returns the sped copy of a clip: "KEY-x{speed with two decimals}.wav".
std::filesystem::path voice_cache_fitted_clip(const std::filesystem::path& cache, std::string_view key,
                                              float speed);

/// Returns the file to lay or play for a fit: the sped copy when the fit speeds the clip up and
/// that copy exists, else the clip.
std::filesystem::path voice_cache_clip_path(const std::filesystem::path& cache, std::string_view key,
                                            const ClipFit& fit);

/// Returns a key's clip record; none when it cannot be read or parsed (the clip is then not cached).
std::optional<records::Meta> voice_cache_read_clip_info(const std::filesystem::path& cache,
                                                        std::string_view key);

/// Writes a key's error file (the text without a line end) through the atomic writer.
Result<void> voice_cache_write_error(const std::filesystem::path& cache, std::string_view key,
                                     std::string_view text);

/// Returns a key's error text; none when the file cannot be read or is not UTF-8.
std::optional<std::string> voice_cache_read_error(const std::filesystem::path& cache, std::string_view key);

/// Returns the filter that plays a clip `speed` times as fast at its own pitch, as voice_tempo_fit
/// takes it ("atempo=1.15").
std::string voice_tempo_filter(float speed);

/// Runs ffmpeg once over `input`, through `filter` when given, into `output` as 48 kHz mono 16-bit
/// WAV. ffmpeg writes a temporary sibling (the last extension replaced by "part.wav") that is then
/// renamed over the output, so the output only ever exists whole. Fails with Missing when ffmpeg
/// is not found, Io when it cannot be started or the rename fails, Failed ("ffmpeg failed: " and
/// its trimmed error output) when it exits with an error, and Paused when the control asks for a
/// pause (ffmpeg is then killed; its temporary file may stay).
Result<void> voice_tempo_fit(const std::filesystem::path& input, const std::optional<std::string>& filter,
                             const std::filesystem::path& output, const jobs::ControlReceiver& control);

}  // namespace core::voice
