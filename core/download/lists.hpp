#pragma once
// What the download probe keeps of yt-dlp's description of a video, the jobs a download request
// opens for its videos, and the caption files a download leaves.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/download/requests.hpp"
#include "core/json/value.hpp"
#include "core/records/download.hpp"

namespace core::download {

/// Tells whether a value of the probe's answer is there and is exactly the text.
bool is_text(const json::JsonValue* value, std::string_view text);

/// Returns, in order, the formats of the probe's "formats" array that can be offered: a format
/// whose "vcodec" is "none", or else whose "ext" is "mhtml", is dropped (exact texts).
std::vector<const json::JsonValue*> video_formats(const json::JsonValue& formats);

/// Returns the caption languages of the probe's "subtitles" object in key order, "live_chat"
/// left out; a language's name is the "name" of its first entry when that is text, else its code.
std::vector<records::Caption> caption_languages(const json::JsonValue& subtitles);

/// Returns the videos of a probe's answer when it is a playlist ("_type" "playlist" and an
/// "entries" array), in order, leaving out the elements without an address; else none.
std::vector<records::Entry> playlist_entries(const json::JsonValue& reply);

/// Returns the lengths that the entries state, in entry order.
std::vector<double> known_durations(std::span<const records::Entry> entries);

/// Opens or finds the download job of each video in order. The first failure ends the walk and
/// is the answer; the films and job files made for the videos before it stay on disk.
Result<std::vector<jobs::Job>> download_jobs_for_videos(const std::vector<Video>& videos,
                                                        const records::Choices& choices, const RequestContext& context);

/// Keeps the names in an opened listing of a folder (where a download wrote its captions) that
/// are captions of the film: valid UTF-8, "{stem}." then something, then ".srt" (exact case).
std::vector<std::string> collect_caption_names(std::filesystem::directory_iterator& listing, std::string_view stem);

}  // namespace core::download
