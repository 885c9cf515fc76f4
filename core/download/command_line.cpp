#include "core/download/command_line.hpp"

#include <array>
#include <charconv>

#include "core/media/probe.hpp"
#include "core/text/numbers.hpp"

namespace core::download {

using records::DownloadQuality;

namespace {

// What "-t mp4" stands for in the releases that know it: an MP4 file, remuxed when the source
// is not one, preferring H.264 and AAC to what a site's own order would pick first.
const std::vector<std::string> mp4_preset = {
    "--merge-output-format", "mp4", "--remux-video", "mp4", "-S", "vcodec:h264,lang,quality,res,fps,hdr:12,acodec:aac"};

std::optional<std::uint64_t> field_count(std::string_view field) {
    // Most fields are plain byte counts: read those directly, the rest as floats.
    std::uint64_t whole = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), whole);
    if (error == std::errc() && end == field.data() + field.size() && !field.empty()) return whole;
    const auto number = text::parse_decimal(field);
    if (!number) return std::nullopt;
    return media::saturating_u64(*number);
}

// A size in megabytes: one decimal below 10 MB, none from there on.
std::string megabytes(std::uint64_t bytes) {
    return text::fixed_decimals(static_cast<double>(bytes) / 1e6, bytes < 10'000'000 ? 1 : 0);
}

std::string time_left(std::uint64_t eta) {
    if (eta < 2) return "a second";
    if (eta < 60) return std::to_string(eta) + " seconds";
    if (eta < 5400) return std::to_string((eta + 30) / 60) + " minutes";
    return text::fixed_decimals(static_cast<double>(eta) / 3600.0, 1) + " hours";
}

}  // namespace

std::string section_bound_text(double seconds) { return text::shortest_decimal(seconds); }

std::vector<std::string> ytdlp_download_args(const records::DownloadSettings& settings, const DownloadPlaces& places,
                                             const YtdlpOptions& options) {
    const records::Choices& choices = settings.choices;
    std::vector<std::string> args = {"--no-update", "--ignore-config", "--newline"};
    if (options.progress_delta) args.insert(args.end(), {"--progress-delta", "0.5"});
    // A fragment of a stream that cannot be had fails the download; by default yt-dlp leaves it
    // out, and the film would have a hole or lack its end.
    args.insert(args.end(), {"--progress-template", std::string(progress_template), "--no-playlist", "--continue",
                             "--abort-on-unavailable-fragments", "--write-info-json"});
    if (choices.quality == DownloadQuality::audio) {
        args.insert(args.end(), {"-f", "ba[acodec^=mp4a]/ba/b", "-x", "--audio-format", "m4a"});
    } else {
        if (options.preset_alias)
            args.insert(args.end(), {"-t", "mp4"});
        else
            args.insert(args.end(), mp4_preset.begin(), mp4_preset.end());
        args.insert(args.end(), {"-S", choices.quality == DownloadQuality::p1080 ? "res:1080" : "res:720"});
    }
    if (choices.captions)
        args.insert(args.end(), {"--write-subs", "--sub-langs", "en.*,zh.*", "--convert-subs", "srt"});
    if (choices.section) {
        std::string part = "*";
        part += section_bound_text(choices.section->from_s);
        part += '-';
        part += section_bound_text(choices.section->to_s);
        args.insert(args.end(), {"--download-sections", part});
    }
    args.insert(args.end(), {"--write-thumbnail", "--convert-thumbnails", "jpg"});
    args.insert(args.end(), {"-o", places.stem + ".%(ext)s"});
    args.insert(args.end(), {"-o", "thumbnail:" + places.stem + ".source-thumbnail.%(ext)s"});
    args.insert(args.end(), {"--ffmpeg-location", places.ffmpeg_dir.string()});
    // What the file said of itself before it was remuxed or its sound taken out (the length its
    // header declares, where a part cut from it starts) is read from the file kept.
    args.push_back("--keep-video");
    args.insert(args.end(), {"--", settings.url});
    return args;
}

std::optional<YtdlpProgress> parse_ytdlp_progress(std::string_view line) {
    if (!line.starts_with(progress_marker) || line.size() <= progress_marker.size() ||
        line[progress_marker.size()] != ' ')
        return std::nullopt;
    // Split at every blank: two blanks in a row make an empty field. Five fields are read.
    std::array<std::optional<std::string_view>, 5> fields;
    std::string_view rest = line.substr(progress_marker.size() + 1);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto blank = rest.find(' ');
        fields[i] = rest.substr(0, blank);
        if (blank == std::string_view::npos) break;
        rest.remove_prefix(blank + 1);
    }
    auto field = [&](std::size_t i) { return fields[i] ? field_count(*fields[i]) : std::nullopt; };

    const auto downloaded = field(0);
    if (!downloaded) return std::nullopt;
    YtdlpProgress progress;
    progress.downloaded_bytes = *downloaded;
    progress.total_bytes = field(1);
    if (!progress.total_bytes) progress.total_bytes = field(2);
    progress.eta_s = field(4);

    // The codecs are the line's last two words, whatever stands before them.
    const auto last_blank = line.rfind(' ');
    const std::string_view sound = line.substr(last_blank + 1);
    const std::string_view before = line.substr(0, last_blank);
    const auto picture_blank = before.rfind(' ');
    const std::string_view picture = picture_blank == std::string_view::npos ? before : before.substr(picture_blank + 1);
    if (picture == "none" && sound != "none")
        progress.stream = StreamKind::sound_only;
    else if (picture != "none" && picture != "NA" && sound == "none")
        progress.stream = StreamKind::picture_only;
    return progress;
}

float download_overall_fraction(const YtdlpProgress& progress, DownloadQuality quality) {
    float base = 0;
    if (progress.total_bytes)
        base = static_cast<float>(progress.downloaded_bytes) / std::max(static_cast<float>(*progress.total_bytes), 1.0f);
    if (progress.stream == StreamKind::picture_only) return base * 0.9f;
    if (progress.stream == StreamKind::sound_only && quality != DownloadQuality::audio) return 0.9f + base * 0.1f;
    return base;
}

std::string download_progress_note(const YtdlpProgress& progress) {
    std::string note = progress.stream == StreamKind::sound_only ? "Sound: " : "";
    note += megabytes(progress.downloaded_bytes);
    if (progress.total_bytes) note += " of " + megabytes(*progress.total_bytes);
    note += " MB";
    if (progress.eta_s) note += " \u00b7 about " + time_left(*progress.eta_s) + " left";
    return note;
}

}  // namespace core::download
