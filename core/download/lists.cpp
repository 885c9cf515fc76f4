/*
 * Reduces yt-dlp's parsed JSON to the formats, captions and playlist entries worth keeping, opens
 * the jobs for chosen videos, and picks a film's caption files out of a folder. The JSON readers
 * answer a value of the wrong shape with an empty list, not an error, so only opening jobs reports
 * a failure.
 */
#include "core/download/lists.hpp"

#include "core/download/probe.hpp"
#include "core/library/listing.hpp"
#include "core/text/utf8.hpp"

namespace core::download {

// A null pointer counts as no match, so the result of a find can be passed straight in.
bool is_text(const json::JsonValue* value, std::string_view text) {
    return value && value->is_string() && value->as_string() == text;
}

// The pointers lead into `formats`, which must outlive the list and stay unchanged.
std::vector<const json::JsonValue*> video_formats(const json::JsonValue& formats) {
    std::vector<const json::JsonValue*> kept;
    if (!formats.is_array()) return kept;
    for (const json::JsonValue& format : formats.as_array()) {
        // Only the exact text drops a format: one with no "vcodec" at all is kept.
        if (is_text(format.find("vcodec"), "none")) continue;
        if (is_text(format.find("ext"), "mhtml")) continue;
        kept.push_back(&format);
    }
    return kept;
}

std::vector<records::Caption> caption_languages(const json::JsonValue& subtitles) {
    std::vector<records::Caption> captions;
    if (!subtitles.is_object()) return captions;
    for (const auto& [code, entries] : subtitles.as_object()) {
        if (code == "live_chat") continue;
        std::string name = code;
        // The emptiness test must come before front(), which needs an element; without a usable
        // name the code stays as the name.
        if (entries.is_array() && !entries.as_array().empty()) {
            const json::JsonValue* first_name = entries.as_array().front().find("name");
            if (first_name && first_name->is_string()) name = first_name->as_string();
        }
        captions.push_back({code, std::move(name)});
    }
    return captions;
}

std::vector<records::Entry> playlist_entries(const json::JsonValue& reply) {
    std::vector<records::Entry> entries;
    const json::JsonValue* elements = reply.find("entries");
    if (!is_text(reply.find("_type"), "playlist") || !elements || !elements->is_array()) return entries;
    // Elements that yield no entry are skipped, so positions here may differ from those in the
    // reply.
    for (const json::JsonValue& element : elements->as_array())
        if (auto entry = playlist_entry_info(element)) entries.push_back(std::move(*entry));
    return entries;
}

Result<std::vector<jobs::Job>> download_jobs_for_videos(const std::vector<Video>& videos,
                                                        const records::Choices& choices, const RequestContext& context) {
    std::vector<jobs::Job> jobs;
    for (const Video& video : videos) {
        auto job = download_job_for_video(video, choices, context);
        if (!job) return fail(std::move(job).error());
        jobs.push_back(std::move(job).value());
    }
    return jobs;
}

// Entries without a length leave no gap, so the result cannot be matched to the entries by index.
std::vector<double> known_durations(std::span<const records::Entry> entries) {
    std::vector<double> durations;
    for (const records::Entry& entry : entries)
        if (entry.duration_s) durations.push_back(*entry.duration_s);
    return durations;
}

std::vector<std::string> collect_caption_names(std::filesystem::directory_iterator& listing, std::string_view stem) {
    // The dot keeps "film2.en.srt" from passing for the stem "film". In "film.srt" one dot serves
    // both prefix and ending, so only the size test refuses it: 8 characters, where more than 5 +
    // 4 are needed.
    const std::string prefix = std::string(stem) + ".";
    return library::collect_listing(listing, [&](const std::filesystem::directory_entry& entry) {
        std::string name = entry.path().filename().string();
        // Something, the language, must stand between the prefix and ".srt".
        const bool caption = text::valid_utf8(name) && name.starts_with(prefix) && name.ends_with(".srt") &&
                             name.size() > prefix.size() + 4;
        return caption ? std::optional<std::string>(std::move(name)) : std::nullopt;
    });
}

}  // namespace core::download
