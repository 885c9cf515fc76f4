#include "core/media/piece_subtitles.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "core/helpers/lookup.hpp"
#include "core/json/json.hpp"
#include "core/media/cut_streams.hpp"
#include "core/media/probe.hpp"
#include "core/media/track_ends.hpp"
#include "core/process/child.hpp"
#include "core/text/numbers.hpp"

namespace core::media {

namespace {

bool has_subtitles(const json::JsonValue& answer) {
    const json::JsonValue* streams = answer.find("streams");
    if (!streams || !streams->is_array()) return false;
    return std::any_of(streams->as_array().begin(), streams->as_array().end(), [](const json::JsonValue& stream) {
        const json::JsonValue* type = stream.find("codec_type");
        return type && type->is_string() && type->as_string() == "subtitle";
    });
}

// Where a file's picture starts on its own clock (its sound, when it has no picture).
double first_moment(const ProbedMedia& media) {
    return (media.picture.index ? media.picture.start_s : media.sound.start_s).value_or(0);
}

// The most ffprobe says of one packet.
constexpr std::uint64_t packet_answer_limit = 64 * 1024;

// Where the first packet of a file's picture (its sound, when it has no picture) stands on the
// file's own clock, a packet that an edit list hides counted: a film trimmed without re-encoding
// keeps the pictures from the keyframe before its cut, which its edit list hides and a piece cut
// from it shows. Its start as ffprobe tells it when the packet cannot be read.
double first_packet_s(const std::filesystem::path& file, const ProbedMedia& media) {
    const std::optional<std::uint32_t> stream = media.picture.index ? media.picture.stream : media.sound.stream;
    auto ffprobe = helpers::find_helper("ffprobe");
    if (!stream || !ffprobe) return first_moment(media);
    process::ChildRun run;
    run.program = *ffprobe;
    run.args = {"-v", "error", "-select_streams", std::to_string(*stream), "-show_entries", "packet=pts_time,dts_time",
                "-read_intervals", "%+#1", "-print_format", "json", file.string()};
    run.max_output_bytes = packet_answer_limit;
    auto exit = process::run_child(run);
    if (!exit || !exit->success()) return first_moment(media);
    auto answer = json::json_value_from_str(exit->stdout_bytes);
    const json::JsonValue* packets = answer ? answer->find("packets") : nullptr;
    if (!packets || !packets->is_array() || packets->as_array().empty()) return first_moment(media);
    const json::JsonValue& packet = packets->as_array().front();
    for (const char* key : {"pts_time", "dts_time"}) {
        const json::JsonValue* time = packet.find(key);
        if (!time || !time->is_string()) continue;
        if (auto seconds = text::parse_decimal(time->as_string()); seconds && std::isfinite(*seconds)) return *seconds;
    }
    return first_moment(media);
}

// A time in seconds as ticks of the stream's time base, in a bitstream filter's expression.
std::string ticks(double seconds, const char* time_base) {
    return "(" + text::fixed_decimals(seconds, 6) + "/" + time_base + ")";
}

// The arguments that copy `piece` whole into `out`, its own subtitles replaced by the film's from
// `from` to `to` (seconds on the film's clock, whose earliest moment is `film_start`): a cue that
// ends by `from` or starts at `to` or later is dropped, one that crosses either is cut there, and
// the rest are moved onto the piece's clock. Both files keep their clocks (-copyts). The film is
// read only up to `to`, and from `longest_cue_s` before `from`: a seek in Matroska lands after a
// cue still showing at `from`, and reading every piece's film from its start would read a long
// Matroska film about half a time over for each piece.
std::vector<std::string> piece_subtitle_args(const std::filesystem::path& piece, const json::JsonValue& piece_answer,
                                             const std::filesystem::path& film, double from, double to,
                                             double film_start, const std::filesystem::path& out) {
    // No cue of a real film shows for longer.
    constexpr double longest_cue_s = 120;
    std::vector<std::string> args = {"-copyts", "-i", piece.string()};
    if (from - longest_cue_s > film_start)
        args.insert(args.end(), {"-ss", text::fixed_decimals(from - longest_cue_s - film_start, 6)});
    if (to > film_start) args.insert(args.end(), {"-to", text::fixed_decimals(to - film_start, 6)});
    const std::string drop = "noise=drop=gte(pts\\," + ticks(to, "tb") + ")+lt(pts\\," + ticks(from, "tb") +
                             ")*lte(pts+duration\\," + ticks(from, "tb") + ")";
    const std::string from_ticks = ticks(from, "TB");
    const std::string move = "setts=ts=max(TS\\," + from_ticks + ")-" + from_ticks +
                             ":duration=max(0\\,min(PTS+DURATION\\," + ticks(to, "TB") + ")-max(PTS\\," + from_ticks +
                             "))";
    args.insert(args.end(), {"-i", film.string()});
    std::string ext = out.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    const std::vector<std::string> kept = cut_stream_maps(&piece_answer, ext, false);
    args.insert(args.end(), kept.begin(), kept.end());
    args.insert(args.end(), {"-map", "1:s", "-map_chapters", "0", "-c", "copy", "-bsf:s", drop + "," + move,
                             out.string()});
    return args;
}

}  // namespace

Result<std::vector<std::optional<double>>> fit_piece_subtitles(const std::filesystem::path& film,
                                                               const std::vector<CutPiece>& pieces,
                                                               const std::filesystem::path& scratch,
                                                               const FfmpegPass& pass) {
    auto film_answer = probe_answer(film);
    if (!film_answer) return fail(std::move(film_answer).error());
    const bool subtitled = has_subtitles(*film_answer);
    const ProbedMedia film_media = probed_media_from_answer(*film_answer);

    // The muxer starts each piece's clock where the piece starts on the cut's clock. The cut's
    // clock is the film's, moved by however far ffmpeg moved it to keep its timestamps from going
    // below zero; the first piece shows how far, since it starts with the film's first packet,
    // one that the film's edit list hides included, which the piece shows.
    double cut_zero = subtitled ? first_packet_s(film, film_media) : 0;
    std::vector<std::optional<double>> lengths;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const CutPiece& piece = pieces[i];
        auto answer = probe_answer(piece.file);
        if (i == 0 && subtitled)
            cut_zero -= (answer ? first_packet_s(piece.file, probed_media_from_answer(*answer)) : 0) + piece.start_s;
        if (!answer) {
            lengths.emplace_back();
            continue;
        }
        TrackEnds ends = track_ends_from_answer(*answer);
        const std::optional<double> end = picture_end(ends);
        if (subtitled && end && *end > 0) {
            const double from = cut_zero + piece.start_s;
            if (auto copied = pass(piece_subtitle_args(piece.file, *answer, film, from, from + *end,
                                                       film_media.start_s.value_or(0), scratch));
                !copied)
                return fail(std::move(copied).error());
            std::error_code ec;
            std::filesystem::rename(scratch, piece.file, ec);
            if (ec) return fail(CoreError::io(ec));
            auto fitted = probe_track_ends(piece.file);
            if (!fitted) {
                lengths.emplace_back();
                continue;
            }
            ends = *fitted;
        }
        lengths.push_back(picture_and_sound_length(ends));
    }
    return lengths;
}

}  // namespace core::media
