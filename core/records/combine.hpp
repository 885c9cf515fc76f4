#pragma once
// The combine step's records: its settings (the mix, the picture, the tracks and the subtitles of
// the export), the report of a finished export, and the sound levels of a file with their cache.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/json.hpp"

namespace core::records {

/// One channel of the mix: its gain in decibels and whether it is silenced.
struct Channel {
    float db = 0;
    bool mute = false;

    friend bool operator==(const Channel&, const Channel&) = default;
};
constexpr auto describe(std::type_identity<Channel>) {
    using namespace core::json;
    return record<Channel>("Channel", field("db", &Channel::db), field("mute", &Channel::mute));
}

/// The levels of the three channels; `duck` lowers music and original sound under the voices.
struct Mix {
    Channel voice;
    Channel music;
    Channel original;
    bool duck = false;

    friend bool operator==(const Mix&, const Mix&) = default;
};
constexpr auto describe(std::type_identity<Mix>) {
    using namespace core::json;
    return record<Mix>("Mix", field("voice", &Mix::voice), field("music", &Mix::music),
                       field("original", &Mix::original), field("duck", &Mix::duck));
}

/// Keep the video stream as it is, or encode it again.
enum class Picture { copy, reencode };
constexpr auto describe(std::type_identity<Picture>) {
    using namespace core::json;
    return enumeration<Picture>("Picture", {{"copy", Picture::copy}, {"reencode", Picture::reencode}});
}

/// The sound tracks the export carries.
enum class Tracks { khmer_and_original, khmer_only };
constexpr auto describe(std::type_identity<Tracks>) {
    using namespace core::json;
    return enumeration<Tracks>(
        "Tracks", {{"khmer_and_original", Tracks::khmer_and_original}, {"khmer_only", Tracks::khmer_only}});
}

struct NoSubs {
    friend bool operator==(const NoSubs&, const NoSubs&) = default;
};
/// The subtitle file carried as a track of its own.
struct TrackSubs {
    std::filesystem::path path;
    friend bool operator==(const TrackSubs&, const TrackSubs&) = default;
};
/// The subtitle file drawn into the picture.
struct BurnSubs {
    std::filesystem::path path;
    friend bool operator==(const BurnSubs&, const BurnSubs&) = default;
};

/// What is done with subtitles: "none", {"track": path} or {"burn": path}.
using Subs = std::variant<NoSubs, TrackSubs, BurnSubs>;
constexpr auto describe(std::type_identity<Subs>) {
    using namespace core::json;
    return tagged_outside<Subs>("Subs", unit_variant<NoSubs>("none"),
                                newtype_variant("track", &TrackSubs::path),
                                newtype_variant("burn", &BurnSubs::path));
}

/// The settings of an export.
struct CombineSettings {
    std::filesystem::path video;
    std::filesystem::path voice;                 // the Khmer voice track (WAV)
    std::optional<std::filesystem::path> music;  // music and effects laid under the voices
    bool split_music = false;                    // take the music out of the film's own sound first
    Mix mix;
    float lufs = 0;  // the loudness target
    std::int32_t offset_ms = 0;
    Picture picture = Picture::copy;
    Tracks tracks = Tracks::khmer_and_original;
    Subs subs;
    std::optional<double> sample_from;  // the second from which a two-minute sample is rendered
    std::filesystem::path out;

    friend bool operator==(const CombineSettings&, const CombineSettings&) = default;
};
constexpr auto describe(std::type_identity<CombineSettings>) {
    using namespace core::json;
    return record<CombineSettings>(
        "Settings", field("video", &CombineSettings::video), field("voice", &CombineSettings::voice),
        field("music", &CombineSettings::music),
        field("split_music", &CombineSettings::split_music, defaulted), field("mix", &CombineSettings::mix),
        field("lufs", &CombineSettings::lufs), field("offset_ms", &CombineSettings::offset_ms),
        field("picture", &CombineSettings::picture), field("tracks", &CombineSettings::tracks),
        field("subs", &CombineSettings::subs), field("sample_from", &CombineSettings::sample_from),
        field("out", &CombineSettings::out));
}

/// The values of ffmpeg's loudness filter for the mix.
struct Loudness {
    double input_i = 0;
    double input_tp = 0;
    double input_lra = 0;
    double input_thresh = 0;
    double output_i = 0;
    double output_tp = 0;
    double target_offset = 0;
    std::string normalization_type;

    friend bool operator==(const Loudness&, const Loudness&) = default;
};
constexpr auto describe(std::type_identity<Loudness>) {
    using namespace core::json;
    return record<Loudness>("Loudness", field("input_i", &Loudness::input_i),
                            field("input_tp", &Loudness::input_tp), field("input_lra", &Loudness::input_lra),
                            field("input_thresh", &Loudness::input_thresh),
                            field("output_i", &Loudness::output_i), field("output_tp", &Loudness::output_tp),
                            field("target_offset", &Loudness::target_offset),
                            field("normalization_type", &Loudness::normalization_type));
}

/// The video's and the voice track's lengths compared, in seconds.
struct LengthCheck {
    double video_s = 0;
    double voice_s = 0;
    double diff_s = 0;
    bool matches = false;

    friend bool operator==(const LengthCheck&, const LengthCheck&) = default;
};
constexpr auto describe(std::type_identity<LengthCheck>) {
    using namespace core::json;
    return record<LengthCheck>("LengthCheck", field("video_s", &LengthCheck::video_s),
                               field("voice_s", &LengthCheck::voice_s), field("diff_s", &LengthCheck::diff_s),
                               field("matches", &LengthCheck::matches));
}

/// A moment of the export the user should check.
struct Look {
    std::uint64_t at_ms = 0;
    std::string note;

    friend bool operator==(const Look&, const Look&) = default;
};
constexpr auto describe(std::type_identity<Look>) {
    using namespace core::json;
    return record<Look>("Look", field("at_ms", &Look::at_ms), field("note", &Look::note));
}

/// The report of a finished export.
struct Report {
    std::uint64_t took_s = 0;
    Loudness loudness;
    LengthCheck length;
    std::optional<std::uint32_t> cues;      // none when not counted
    std::optional<std::uint32_t> speakers;  // none when not counted
    std::uint32_t overruns = 0;
    std::vector<Look> look;

    friend bool operator==(const Report&, const Report&) = default;
};
constexpr auto describe(std::type_identity<Report>) {
    using namespace core::json;
    return record<Report>("Report", field("took_s", &Report::took_s), field("loudness", &Report::loudness),
                          field("length", &Report::length), field("cues", &Report::cues),
                          field("speakers", &Report::speakers), field("overruns", &Report::overruns),
                          field("look", &Report::look));
}

/// The sound level of a file in steps of `step_ms`, in decibels.
struct Levels {
    std::uint32_t step_ms = 0;
    std::vector<std::int8_t> db;

    friend bool operator==(const Levels&, const Levels&) = default;
};
constexpr auto describe(std::type_identity<Levels>) {
    using namespace core::json;
    return record<Levels>("Levels", field("step_ms", &Levels::step_ms), field("db", &Levels::db));
}

/// Makes the settings value of a combine job; fails only on a path that is not UTF-8.
Expected<json::JsonValue, json::Error> combine_settings_to_value(const CombineSettings& settings);

/// Reads combine settings from a command argument or a job's settings value.
Expected<CombineSettings, json::Error> combine_settings_from_value(const json::JsonValue& value);

/// Makes the report's value for the export's file record.
Expected<json::JsonValue, json::Error> report_to_value(const Report& report);

/// Makes the settings of an export's file record: {"report": …, "settings": …}.
Expected<json::JsonValue, json::Error> export_record_settings(const Report& report,
                                                              const CombineSettings& settings);

/// Writes the levels cache file: `["stamp",{"step_ms":…,"db":[…]}]` with no blanks.
std::string keyed_levels_json(std::string_view stamp, const Levels& levels);

/// Reads the levels cache file: exactly a stamp and the levels, nothing but blanks after.
Expected<std::pair<std::string, Levels>, json::Error> parse_keyed_levels_json(std::string_view bytes);

}  // namespace core::records
