#pragma once
// The download step's options: the user's choice of what to fetch (held among the keys of the
// download request and of each download job's settings) and the settings of one download job.

#include <optional>
#include <string>

#include "core/json/json.hpp"

namespace core::records {

/// What a download fetches: a video up to a picture height, or the sound only. Its JSON texts
/// are strings even where they look like numbers.
enum class DownloadQuality { p1080, p720, audio };
constexpr auto describe(std::type_identity<DownloadQuality>) {
    using namespace core::json;
    return enumeration<DownloadQuality>("DownloadQuality", {{"1080", DownloadQuality::p1080},
                                                            {"720", DownloadQuality::p720},
                                                            {"audio", DownloadQuality::audio}});
}

/// The part of a video to fetch, in seconds from its start. The record bounds neither time: the
/// download command refuses a part that does not end after it starts.
struct Section {
    double from_s = 0;
    double to_s = 0;

    friend bool operator==(const Section&, const Section&) = default;
};
constexpr auto describe(std::type_identity<Section>) {
    using namespace core::json;
    return record<Section>("Section", field("from_s", &Section::from_s), field("to_s", &Section::to_s));
}

/// The user's choice of what to fetch. Its keys stand in the object of the record that holds it.
struct Choices {
    DownloadQuality quality = DownloadQuality::p1080;
    bool audio_too = false;          // with a video quality, also keep the sound by itself as .m4a
    bool captions = false;           // also fetch the uploader's captions (the languages are the step's)
    std::optional<Section> section;  // none: the whole video
    bool rights = false;             // the user stated they may reuse the video

    friend bool operator==(const Choices&, const Choices&) = default;
};
constexpr auto describe(std::type_identity<Choices>) {
    using namespace core::json;
    return record<Choices>("Choices", field("quality", &Choices::quality),
                           field("audio_too", &Choices::audio_too), field("captions", &Choices::captions),
                           field("section", &Choices::section), field("rights", &Choices::rights));
}

/// The settings of one download job: the video and the user's choices.
struct DownloadSettings {
    std::string url;
    std::string title;                 // the new film is named after it
    std::optional<double> duration_s;  // when the site states the length
    Choices choices;

    friend bool operator==(const DownloadSettings&, const DownloadSettings&) = default;
};
constexpr auto describe(std::type_identity<DownloadSettings>) {
    using namespace core::json;
    return record<DownloadSettings>("Settings", field("url", &DownloadSettings::url),
                                    field("title", &DownloadSettings::title),
                                    field("duration_s", &DownloadSettings::duration_s),
                                    field("choices", &DownloadSettings::choices, flatten));
}

/// Makes a download job's settings value, all eight keys; writing cannot fail.
json::JsonValue download_settings_to_value(const DownloadSettings& settings);

/// Reads a download job's settings value; only an object is read.
Expected<DownloadSettings, json::Error> download_settings_from_object(const json::JsonValue& value);

}  // namespace core::records
