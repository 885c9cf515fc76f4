/*
 * Turns ffprobe's answer into the moments where a file's picture, sound and subtitles end, and
 * derives lengths from them. Ends are kept on the file's own clock, which need not begin at 0, so
 * the start is subtracted only when a length is asked for.
 */
#include "core/media/track_ends.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/media/probe.hpp"
#include "core/text/numbers.hpp"

namespace core::media {

namespace {

std::optional<double> seconds_of(const json::JsonValue* v) {
    if (v && v->is_string()) return text::parse_decimal(v->as_string());
    return number_of(v);
}

// A readable DURATION tag is taken as the end itself, with no start added. Without one the end is
// start plus duration: 1.5 and 10 give 11.5, and an unknown start counts as 0.
std::optional<double> stream_end(const json::JsonValue& stream) {
    const json::JsonValue* tags = stream.find("tags");
    const json::JsonValue* tag = tags && tags->is_object() ? tags->find("DURATION") : nullptr;
    if (tag && tag->is_string()) {
        if (auto end = clock_seconds(tag->as_string()); end && std::isfinite(*end)) return end;
    }
    auto duration = seconds_of(stream.find("duration"));
    if (!duration || !std::isfinite(*duration)) return std::nullopt;
    auto start = seconds_of(stream.find("start_time"));
    return (start && std::isfinite(*start) ? *start : 0) + *duration;
}

// An unknown end never displaces a known one, so one unreadable track doesn't hide the others.
void keep_latest(std::optional<double>& latest, std::optional<double> end) {
    if (end && (!latest || *end > *latest)) latest = end;
}

}  // namespace

TrackEnds track_ends_from_answer(const json::JsonValue& answer) {
    TrackEnds ends;
    // This index counts covers and stills too, so the loop below must advance its counter on every
    // video stream, chosen or not.
    const std::optional<std::uint32_t> picture = probed_media_from_answer(answer).picture.index;
    if (const json::JsonValue* format = answer.find("format"); format && format->is_object()) {
        auto start = seconds_of(format->find("start_time"));
        if (start && std::isfinite(*start)) ends.start_s = *start;
    }
    const json::JsonValue* streams = answer.find("streams");
    if (!streams || !streams->is_array()) return ends;
    std::uint32_t video = 0;
    for (const auto& stream : streams->as_array()) {
        const json::JsonValue* type = stream.find("codec_type");
        if (!type || !type->is_string()) continue;
        if (type->as_string() == "video") {
            if (picture && video == *picture) ends.picture = stream_end(stream);
            ++video;
        } else if (type->as_string() == "audio") {
            keep_latest(ends.sound, stream_end(stream));
        } else if (type->as_string() == "subtitle") {
            keep_latest(ends.subtitles, stream_end(stream));
        }
    }
    return ends;
}

Result<TrackEnds> probe_track_ends(const std::filesystem::path& path) {
    auto answer = probe_answer(path);
    if (!answer) return fail(std::move(answer).error());
    return track_ends_from_answer(*answer);
}

// With the picture ending at 12, the sound at 14 and a start of 2, the length is 12. Subtitles are
// left out, however long they run.
std::optional<double> picture_and_sound_length(const TrackEnds& ends) {
    std::optional<double> latest;
    keep_latest(latest, ends.picture);
    keep_latest(latest, ends.sound);
    if (!latest) return std::nullopt;
    return *latest - ends.start_s;
}

std::optional<double> picture_end(const TrackEnds& ends) { return ends.picture ? ends.picture : ends.sound; }

Result<double> probe_picture_length(const std::filesystem::path& path) {
    auto answer = probe_answer(path);
    if (!answer) return fail(std::move(answer).error());
    const TrackEnds ends = track_ends_from_answer(*answer);
    // The sound's end stands in for a missing picture end; when neither is known, the length
    // recorded for the whole file is used.
    if (const std::optional<double> end = picture_end(ends)) return *end - ends.start_s;
    return media_facts_from_probe(*answer).duration_s;
}

}  // namespace core::media
