#pragma once
// The download step's options: the user's choice of what to fetch (held among the keys of the
// download request and of each download job's settings) and the settings of one download job.
// Also what a probe of a link found, as download_info answers it and the page sends it back
// inside the download request.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

/// A caption language the uploader offers.
struct Caption {
    std::string code;
    std::string name;  // for display

    friend bool operator==(const Caption&, const Caption&) = default;
};
constexpr auto describe(std::type_identity<Caption>) {
    using namespace core::json;
    return record<Caption>("Caption", field("code", &Caption::code), field("name", &Caption::name));
}

/// One way to download the video.
struct Choice {
    DownloadQuality quality = DownloadQuality::p1080;
    std::string label;                        // "Up to 1080p video"
    std::string ext;                          // with its dot: ".mp4", ".m4a"
    std::optional<std::uint64_t> size_bytes;  // when the site states it

    friend bool operator==(const Choice&, const Choice&) = default;
};
constexpr auto describe(std::type_identity<Choice>) {
    using namespace core::json;
    return record<Choice>("Choice", field("quality", &Choice::quality), field("label", &Choice::label),
                          field("ext", &Choice::ext), field("size_bytes", &Choice::size_bytes));
}

/// One video of a playlist.
struct Entry {
    std::string url;
    std::string title;
    std::optional<double> duration_s;

    friend bool operator==(const Entry&, const Entry&) = default;
};
constexpr auto describe(std::type_identity<Entry>) {
    using namespace core::json;
    return record<Entry>("Entry", field("url", &Entry::url), field("title", &Entry::title),
                         field("duration_s", &Entry::duration_s));
}

/// What a link holds. The page sends it back unchanged, so every key is written, a none as null.
struct Info {
    std::string url;
    std::string title;
    std::optional<std::string> channel;
    std::optional<double> duration_s;
    std::optional<std::string> upload_date;  // YYYY-MM-DD
    std::optional<std::string> license;
    std::optional<std::string> language;
    std::optional<std::string> thumbnail;  // the address of the site's picture
    std::vector<Caption> captions;
    std::vector<Choice> choices;
    std::vector<Entry> entries;  // empty for a single video

    friend bool operator==(const Info&, const Info&) = default;
};
constexpr auto describe(std::type_identity<Info>) {
    using namespace core::json;
    return record<Info>("Info", field("url", &Info::url), field("title", &Info::title),
                        field("channel", &Info::channel), field("duration_s", &Info::duration_s),
                        field("upload_date", &Info::upload_date), field("license", &Info::license),
                        field("language", &Info::language), field("thumbnail", &Info::thumbnail),
                        field("captions", &Info::captions), field("choices", &Info::choices),
                        field("entries", &Info::entries));
}

/// The request of download_start: the probe's Info under "info", the choices beside it. Read from
/// an object only; info is read first, so a request without it names info whatever else is missing.
struct StartDownload {
    Info info;
    Choices choices;

    friend bool operator==(const StartDownload&, const StartDownload&) = default;
};
constexpr auto describe(std::type_identity<StartDownload>) {
    using namespace core::json;
    return record<StartDownload>("StartDownload", field("info", &StartDownload::info),
                                 field("choices", &StartDownload::choices, flatten));
}

/// One job download_clear is asked to clear: the film folder and the job's id.
using DownloadJobRef = std::pair<std::filesystem::path, std::string>;

/// Makes a download job's settings value, all eight keys; writing cannot fail.
json::JsonValue download_settings_to_value(const DownloadSettings& settings);

/// Reads a download job's settings value; only an object is read.
Expected<DownloadSettings, json::Error> download_settings_from_object(const json::JsonValue& value);

}  // namespace core::records
