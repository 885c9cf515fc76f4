#include "core/media/probe.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/helpers/lookup.hpp"
#include "core/json/json.hpp"
#include "core/process/child.hpp"
#include "core/process/failure.hpp"
#include "core/text/numbers.hpp"
#include "core/text/white_space.hpp"

namespace core::media {

std::optional<double> number_of(const json::JsonValue* v) {
    if (!v) return std::nullopt;
    switch (v->kind()) {
        case json::JsonValue::Kind::unsigned_int: return static_cast<double>(v->as_unsigned());
        case json::JsonValue::Kind::negative_int: return static_cast<double>(v->as_negative());
        case json::JsonValue::Kind::floating: return v->as_float();
        default: return std::nullopt;
    }
}

std::uint64_t saturating_u64(double d) {
    if (!(d > 0)) return 0;  // NaN and negatives
    if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(d);
}

namespace {

// A text parsed as a float, or a JSON number taken as one.
std::optional<double> float_of(const json::JsonValue* v) {
    if (v && v->is_string()) return text::parse_decimal(v->as_string());
    return number_of(v);
}

// A time ffprobe writes as text ("4.974000"); none for "N/A" and for what is not finite.
std::optional<double> finite_of(const json::JsonValue* v) {
    auto d = float_of(v);
    if (d && std::isfinite(*d)) return d;
    return std::nullopt;
}

std::uint32_t saturating_u32(double d) {
    if (!(d > 0)) return 0;
    if (d >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(d);
}

// A non-negative whole number kept in 32 bits: ffprobe never gives more, and a larger one keeps
// only its low bits rather than being refused.
std::optional<std::uint32_t> low_u32(const json::JsonValue* v) {
    if (!v || v->kind() != json::JsonValue::Kind::unsigned_int) return std::nullopt;
    return static_cast<std::uint32_t>(v->as_unsigned());
}

std::optional<std::string> text_of(const json::JsonValue* v) {
    if (v && v->is_string()) return v->as_string();
    return std::nullopt;
}

bool marked_default(const json::JsonValue& stream) {
    const json::JsonValue* disposition = stream.find("disposition");
    const json::JsonValue* mark = disposition ? disposition->find("default") : nullptr;
    return mark && mark->kind() == json::JsonValue::Kind::unsigned_int && mark->as_unsigned() == 1;
}

std::optional<double> frame_rate(const json::JsonValue* v) {
    if (!v || !v->is_string()) return std::nullopt;
    std::string_view text = v->as_string();
    auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto num = text::parse_decimal(text.substr(0, slash));
    auto den = text::parse_decimal(text.substr(slash + 1));
    if (!num || !den || !(*den > 0)) return std::nullopt;
    return *num / *den;
}

// Codecs that store pictures one by one; a stream of one of them is a film's picture only when it
// holds many frames (a Motion JPEG film).
bool image_codec(std::string_view codec) {
    static constexpr std::string_view codecs[] = {
        "mjpeg", "jpeg2000", "jpegls", "jpegxl", "png", "apng", "bmp", "gif", "webp", "tiff", "targa", "dds",
        "ppm", "pgm", "pgmyuv", "pbm", "pam", "pcx", "sgi", "sunrast", "xbm", "xpm", "xwd", "dpx", "exr",
        "hdr", "qoi", "psd", "pictor", "photocd",
    };
    for (std::string_view c : codecs)
        if (codec == c) return true;
    return false;
}

// A stream's own length: its duration, else the length its tags give (Matroska keeps it there,
// under "DURATION" or a name with a language after it).
std::optional<double> stream_seconds(const json::JsonValue& stream) {
    if (auto d = float_of(stream.find("duration")); d && std::isfinite(*d)) return d;
    const json::JsonValue* tags = stream.find("tags");
    if (!tags || !tags->is_object()) return std::nullopt;
    for (const auto& [key, value] : tags->as_object()) {
        if (key != "DURATION" && !key.starts_with("DURATION-")) continue;
        if (value.is_string()) return clock_seconds(value.as_string());
    }
    return std::nullopt;
}

// ffmpeg's readers of picture files ("image2", "jpeg_pipe", "png_pipe", …): what they read is one
// picture, told with no frame count and often no length at all.
bool picture_file_container(std::string_view container) {
    return container == "image2" || container == "image2pipe" || container.ends_with("_pipe");
}

// A picture stored as a video track: an image codec with a single frame, or lasting under a second
// in a file that lasts a second or more, or a picture file of its own. Such a track is a cover or a
// title card whatever its marks say, and a film made from it would be a blink of picture beside all
// of its sound.
bool still_stream(const json::JsonValue& stream, const std::optional<std::string>& codec,
                  const records::MediaFacts& file) {
    if (!codec || !image_codec(*codec)) return false;
    if (picture_file_container(file.container)) return true;
    if (auto frames = float_of(stream.find("nb_frames")); frames && *frames <= 1) return true;
    auto length = stream_seconds(stream);
    return length && *length < 1 && file.duration_s >= 1;
}

// Whether ffmpeg keeps a container's stream times as they are in a run that reads only some of its
// streams: MP4 and Matroska (ffprobe's "mov,mp4,…" and "matroska,webm"). For the others, a
// transport or a program stream above all, it moves the file's start to the earliest stream the
// run reads.
bool keeps_stream_times(std::string_view container) {
    const std::string_view first = container.substr(0, container.find(','));
    return first == "mov" || first == "matroska";
}

}  // namespace

std::optional<double> clock_seconds(std::string_view text) {
    double total = 0;
    for (int part = 0; part < 2; ++part) {
        auto colon = text.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        auto whole = text::parse_decimal(text.substr(0, colon));
        if (!whole || !(*whole >= 0)) return std::nullopt;
        total = total * 60 + *whole;
        text.remove_prefix(colon + 1);
    }
    auto seconds = text::parse_decimal(text);
    if (!seconds || !(*seconds >= 0)) return std::nullopt;
    return total * 60 + *seconds;
}

ProbedMedia probed_media_from_answer(const json::JsonValue& answer) {
    ProbedMedia probed;
    probed.picture.index.reset();  // until a video stream that is neither a cover nor a still is met
    records::MediaFacts& facts = probed.facts;
    static const json::JsonValue none;
    const json::JsonValue* format = answer.find("format");
    if (!format || !format->is_object()) format = &none;

    if (const auto* d = format->find("duration")) {
        if (d->is_string())
            facts.duration_s = text::parse_decimal(d->as_string()).value_or(0);
        else
            facts.duration_s = number_of(d).value_or(0);
    }
    facts.size_bytes = saturating_u64(float_of(format->find("size")).value_or(0));
    probed.start_s = finite_of(format->find("start_time"));
    facts.container = text_of(format->find("format_name")).value_or("");

    const json::JsonValue* streams = answer.find("streams");
    if (!streams || !streams->is_array()) {
        probed.facts = records::finite_facts(std::move(facts));
        return probed;
    }
    // The sound is the first track with a codec marked default; without one, the first with a codec.
    std::optional<std::uint32_t> marked;
    std::uint32_t audio = 0;
    for (const auto& stream : streams->as_array()) {
        const json::JsonValue* type = stream.find("codec_type");
        if (!type || !type->is_string() || type->as_string() != "audio") continue;
        if (!marked && text_of(stream.find("codec_name")) && marked_default(stream)) marked = audio;
        ++audio;
    }
    probed.sound.count = audio;

    audio = 0;
    std::uint32_t video = 0;
    std::uint32_t position = 0;
    for (const auto& stream : streams->as_array()) {
        // ffprobe lists the streams in the order it numbers them.
        const std::uint32_t number = low_u32(stream.find("index")).value_or(position);
        position = number + 1;
        auto codec = text_of(stream.find("codec_name"));
        const json::JsonValue* type = stream.find("codec_type");
        if (!type || !type->is_string()) continue;
        if (type->as_string() == "video") {
            const std::uint32_t track = video++;
            if (facts.video_codec) continue;
            const json::JsonValue* disposition = stream.find("disposition");
            const json::JsonValue* cover = disposition ? disposition->find("attached_pic") : nullptr;
            if (cover && cover->kind() == json::JsonValue::Kind::unsigned_int && cover->as_unsigned() == 1) continue;
            if (still_stream(stream, codec, facts)) continue;
            probed.picture.index = track;
            probed.picture.duration_s = stream_seconds(stream);
            probed.picture.start_s = finite_of(stream.find("start_time"));
            probed.picture.stream = number;
            facts.video_codec = codec;
            facts.width = low_u32(stream.find("width"));
            facts.height = low_u32(stream.find("height"));
            facts.fps = frame_rate(stream.find("avg_frame_rate"));
        } else if (type->as_string() == "audio") {
            const std::uint32_t track = audio++;
            if (marked ? track != *marked : facts.audio_codec.has_value()) continue;
            probed.sound.index = track;
            probed.sound.duration_s = stream_seconds(stream);
            probed.sound.start_s = finite_of(stream.find("start_time"));
            probed.sound.stream = number;
            facts.audio_codec = codec;
            facts.audio_channels = low_u32(stream.find("channels"));
            auto rate = float_of(stream.find("sample_rate"));
            facts.audio_sample_rate = rate ? std::optional<std::uint32_t>(saturating_u32(*rate)) : std::nullopt;
        } else if (type->as_string() == "data" && text_of(stream.find("codec_tag_string")) == "tmcd") {
            probed.picture.timecode_track = true;
        }
    }
    probed.picture.count = video;
    // ffmpeg counts a file's time from its start: the earliest of its streams.
    const double file_start = probed.start_s.value_or(probed.picture.start_s.value_or(0));
    probed.sound.starts_late = probed.sound.start_s && *probed.sound.start_s - file_start >= 0.001;
    if (probed.sound.starts_late && !keeps_stream_times(facts.container))
        probed.sound.clock_picture = probed.picture.index;
    probed.facts = records::finite_facts(std::move(facts));
    return probed;
}

records::MediaFacts media_facts_from_probe(const json::JsonValue& answer) {
    return probed_media_from_answer(answer).facts;
}

std::string sound_stream(const SoundTrack& sound) { return "0:a:" + std::to_string(sound.index); }

std::string picture_stream(const PictureTrack& picture) {
    return "0:v:" + std::to_string(picture.index ? *picture.index : picture.count);
}

std::string sound_clock_filter(const SoundTrack& sound) {
    return sound.starts_late ? "aresample=async=1:first_pts=0" : "";
}

std::vector<std::string> sound_clock_args(const SoundTrack& sound) {
    if (!sound.starts_late) return {};
    return {"-af", sound_clock_filter(sound)};
}

std::vector<std::string> sound_clock_output(const SoundTrack& sound, std::optional<double> length_s) {
    if (!sound.clock_picture) return {};
    std::vector<std::string> args = {"-map", "0:v:" + std::to_string(*sound.clock_picture), "-c", "copy"};
    if (length_s) args.insert(args.end(), {"-t", text::fixed_decimals(*length_s, 3)});
    args.insert(args.end(), {"-f", "null", "-"});
    return args;
}

std::vector<std::string> sound_map_args(const SoundTrack& sound) {
    if (sound.count <= 1) return {};
    return {"-map", sound_stream(sound)};
}

Result<double> film_duration_s(const records::Film& film, const std::filesystem::path& media) {
    if (film.manifest.facts && film.manifest.facts->duration_s > 0) return film.manifest.facts->duration_s;
    auto facts = probe_media(media);
    if (!facts) return fail(std::move(facts).error());
    return facts->duration_s;
}

Result<records::MediaFacts> probe_media(const std::filesystem::path& path) {
    auto probed = probe_media_tracks(path);
    if (!probed) return fail(std::move(probed).error());
    return std::move(probed->facts);
}

ProbedMedia probe_tracks_or_first(const std::filesystem::path& path) {
    auto probed = probe_media_tracks(path);
    return probed ? std::move(*probed) : ProbedMedia{};
}

Result<ProbedMedia> probe_media_tracks(const std::filesystem::path& path) {
    auto answer = probe_answer(path);
    if (!answer) return fail(std::move(answer).error());
    return probed_media_from_answer(*answer);
}

Result<json::JsonValue> probe_answer(const std::filesystem::path& path) {
    auto ffprobe = helpers::find_helper("ffprobe");
    if (!ffprobe) return fail(std::move(ffprobe).error());

    process::ChildRun run;
    run.program = *ffprobe;
    run.args = {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path.string()};
    run.max_output_bytes = probe_output_limit;
    auto exit = process::run_child(run);
    if (!exit) return fail(std::move(exit).error());
    if (!exit->success()) {
        return fail(process::helper_failure("ffprobe", *exit));
    }
    auto answer = json::json_value_from_str(exit->stdout_bytes);
    if (!answer) return fail(CoreError::json(std::move(answer).error()));
    return std::move(answer).value();
}

}  // namespace core::media
