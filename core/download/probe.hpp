#pragma once
// Before anything is downloaded: the check that a pasted text is a link, and the probe that asks
// yt-dlp what is behind it and reads its JSON into what the Download screen offers (title,
// channel, length, captions, the quality choices with their sizes, the videos of a playlist).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "core/records/download.hpp"

namespace core::download {

/// The answer to a text that is no link, also given for each refused video of a request.
inline constexpr std::string_view not_a_link = "That is not a link. Paste the full address, starting with https://.";

/// Passes a text longer than 10 bytes that starts with "https://" or "http://" (lower case) and
/// holds no white space anywhere; anything else fails with `not_a_link`. Nothing is trimmed.
Result<void> check_link(std::string_view text);

/// How long a read of a link (yt-dlp's or ffprobe's) may go without a byte of answer before the
/// helper and what it started are ended.
inline constexpr std::chrono::milliseconds link_silence_limit{120'000};

/// The answer to a link that was read and kept silent for `link_silence_limit`.
inline constexpr std::string_view link_silent_message =
    "The link did not answer within 2 minutes. Check that it opens in a browser, then try again.";

/// Runs yt-dlp once in its JSON mode on a link (the whole playlist, or only the one video) and
/// reads what it prints. Blocks until yt-dlp ends, or until it has said nothing for
/// `silence_limit`, which ends it and answers `link_silent_message`. A failed run answers the
/// sentence `ytdlp_error_message` makes of its error output.
Result<records::Info> ytdlp_probe(std::string_view url, bool playlist,
                                  std::chrono::milliseconds silence_limit = link_silence_limit);

/// Returns the arguments of the probe run for a link.
std::vector<std::string> ytdlp_probe_args(std::string_view url, bool playlist);

/// Reads yt-dlp's JSON output into an Info. Only output that is not one JSON value fails; odd or
/// missing keys fall back field by field.
Result<records::Info> video_info_from_json(std::string_view output);

/// Removes the reaction and view counts some sites put before a title and " | Facebook" after
/// it; the result may be empty.
std::string clean_video_title(std::string_view title);

/// Reads one element of a playlist's entries; none when it has no address.
std::optional<records::Entry> playlist_entry_info(const json::JsonValue& element);

/// Returns a format's stated size ("filesize", else "filesize_approx") in bytes.
std::optional<std::uint64_t> format_size_bytes(const json::JsonValue& format);

/// Picks the best of the video formats within a height limit (none: no limit) and answers its
/// estimated download size, with the best sound-only format's size added when it has no sound.
std::optional<std::uint64_t> ytdlp_pick_best_format(const std::vector<const json::JsonValue*>& video_formats,
                                                    const json::JsonValue* best_audio,
                                                    std::optional<std::uint64_t> limit);

/// Returns the quality choices of a single video from its "formats", "Audio only" last.
std::vector<records::Choice> single_video_choices(const json::JsonValue& formats);

}  // namespace core::download
