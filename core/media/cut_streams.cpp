#include "core/media/cut_streams.hpp"

#include "core/media/probe.hpp"

namespace core::media {

namespace {

std::string_view text_field(const json::JsonValue& stream, std::string_view key) {
    const json::JsonValue* value = stream.find(key);
    return value && value->is_string() ? std::string_view(value->as_string()) : std::string_view();
}

// Whether a file ending in `ext` holds a copy of a data track with this codec tag. The MOV writer
// copies any; the MP4 writer only the GoPro telemetry it knows (gpmd), refusing the rest with
// "Could not find tag for codec none"; Matroska, MPEG transport and program streams and the
// others hold none that ffmpeg copies.
bool holds_data_track(std::string_view ext, std::string_view tag) {
    if (tag == "tmcd") return false;  // written anew from the picture's timecode tag
    if (ext == "mov") return true;
    if (ext == "mp4" || ext == "m4v" || ext == "3gp" || ext == "3g2") return tag == "gpmd";
    return false;
}

}  // namespace

std::vector<std::string> cut_stream_maps(const json::JsonValue* answer, std::string_view ext, bool subtitles) {
    std::vector<std::string> maps = {"-map", "0:v?", "-map", "0:a?"};
    if (subtitles) maps.insert(maps.end(), {"-map", "0:s?"});
    const json::JsonValue* streams = answer ? answer->find("streams") : nullptr;
    if (streams && streams->is_array()) {
        for (const json::JsonValue& stream : streams->as_array()) {
            const json::JsonValue* index = stream.find("index");
            if (text_field(stream, "codec_type") != "data" || !index ||
                index->kind() != json::JsonValue::Kind::unsigned_int)
                continue;
            if (holds_data_track(ext, text_field(stream, "codec_tag_string")))
                maps.insert(maps.end(), {"-map", "0:" + std::to_string(index->as_unsigned())});
        }
    }
    if (ext == "mkv" || ext == "mka") maps.insert(maps.end(), {"-map", "0:t?"});
    return maps;
}

std::vector<std::string> cut_stream_maps(const std::filesystem::path& film, std::string_view ext) {
    auto answer = probe_answer(film);
    return cut_stream_maps(answer ? &*answer : nullptr, ext, true);
}

}  // namespace core::media
