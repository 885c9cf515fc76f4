#pragma once
// The split step's options (the video, the length of each part, the folder for the parts) and
// its result: the pieces a video was cut into, kept in a `.chunks.json` file. Also what the
// Split screen is told of a video it is about to cut.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/records/manifest.hpp"

namespace core::records {

/// The settings of a split job. Any length reads, zero and negative included: the step checks it.
struct SplitSettings {
    std::filesystem::path video;
    double minutes = 0;  // the length of each part
    std::filesystem::path out_dir;

    friend bool operator==(const SplitSettings&, const SplitSettings&) = default;
};
constexpr auto describe(std::type_identity<SplitSettings>) {
    using namespace core::json;
    return record<SplitSettings>("Settings", field("video", &SplitSettings::video),
                                 field("minutes", &SplitSettings::minutes),
                                 field("out_dir", &SplitSettings::out_dir));
}

/// One piece of a split video: its file, where it starts in the source and its length, in seconds.
struct Chunk {
    std::filesystem::path path;
    double start_s = 0;
    double duration_s = 0;

    friend bool operator==(const Chunk&, const Chunk&) = default;
};
constexpr auto describe(std::type_identity<Chunk>) {
    using namespace core::json;
    return record<Chunk>("Chunk", field("path", &Chunk::path), field("start_s", &Chunk::start_s),
                         field("duration_s", &Chunk::duration_s));
}

/// The split result: the source video, the length asked for each piece in minutes, the pieces.
struct Chunks {
    std::filesystem::path source;
    double minutes = 0;
    std::vector<Chunk> chunks;

    friend bool operator==(const Chunks&, const Chunks&) = default;
};
constexpr auto describe(std::type_identity<Chunks>) {
    using namespace core::json;
    return record<Chunks>("Chunks", field("source", &Chunks::source), field("minutes", &Chunks::minutes),
                          field("chunks", &Chunks::chunks));
}

/// The answer of split_source: the video's facts and the folder proposed for its pieces.
struct SplitSource {
    MediaFacts facts;
    std::filesystem::path default_out;  // "{stem} chunks" beside the video

    friend bool operator==(const SplitSource&, const SplitSource&) = default;
};
constexpr auto describe(std::type_identity<SplitSource>) {
    using namespace core::json;
    return record<SplitSource>("SplitSource", field("facts", &SplitSource::facts),
                               field("default_out", &SplitSource::default_out));
}

/// Makes a split job's settings value; fails only on a path that is not UTF-8.
Expected<json::JsonValue, json::Error> split_settings_to_value(const SplitSettings& settings);

/// Reads split settings from the start_split argument or a split job's settings value.
Expected<SplitSettings, json::Error> split_settings_from_value(const json::JsonValue& value);

/// Reads a `.chunks.json` file; only blanks may follow the record.
Expected<Chunks, json::Error> parse_chunks_json(std::string_view bytes);

/// Writes a split result as its file holds it (pretty); fails only on a path that is not UTF-8.
Expected<std::string, json::Error> chunks_to_pretty_json(const Chunks& chunks);

/// Writes a split result as the `split_result` answer (compact).
Expected<std::string, json::Error> chunks_to_compact_json(const Chunks& chunks);

}  // namespace core::records
