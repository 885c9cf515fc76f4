#pragma once
// One file sent to a publishing site, which picks how it travels: to the site itself in pieces of
// at most 8 MiB at the offsets it asks for (so a new upload of the same file goes on where the
// site stopped), or straight into object storage as a multipart upload whose parts the site signs.
// Failed transfers are tried again a few times, with growing waits.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/publish/site.hpp"
#include "core/publish/timings.hpp"

namespace core::publish {

/// The largest piece sent to the site itself.
inline constexpr std::uint64_t site_piece_bytes = 8ull * 1024 * 1024;
/// The size of a storage part when the site names none.
inline constexpr std::uint64_t default_part_bytes = 16ull * 1024 * 1024;
/// A storage part up to this size is read once and kept for its attempts; a larger one is sent
/// from the file on each attempt, so the memory of an upload stays bounded whatever the site asks.
inline constexpr std::uint64_t held_part_bytes = 64ull * 1024 * 1024;
/// Further attempts after a failed piece or part.
inline constexpr int upload_retries = 5;
/// Accepted pieces in a row whose offset does not move on before the upload gives up on the site.
inline constexpr int upload_stalls = 5;

/// Told how far the upload has come, from 0 to 1.
using UploadProgress = std::function<void(float)>;

/// Returns the id that names this version of the file to the site: FNV-1a of
/// "{path}|{size}|{mtime}" and of "morvell|" before the same text, as 32 hex digits. The path is in
/// its display form (what is not UTF-8 becomes U+FFFD).
std::string upload_id(const std::filesystem::path& path, std::uint64_t size, std::uint64_t mtime_secs);

/// Returns the file's modification time in whole seconds since 1970, 0 when it cannot be read or
/// lies before 1970.
std::uint64_t modified_seconds(const std::filesystem::path& path);

/// Uploads a file under a kind ("video", "image") and answers the name the site keeps it under.
/// Every request gets `control`, and so does every wait before a further attempt: a pause ends the
/// upload at once, as Paused.
Result<std::string> site_upload_file(const SiteSession& session, std::string_view kind,
                                     const std::filesystem::path& path, const UploadProgress& progress,
                                     const PublishTimings& timings, const jobs::ControlReceiver& control);

}  // namespace core::publish
