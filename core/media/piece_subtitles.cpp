#include "core/media/piece_subtitles.hpp"

#include <algorithm>
#include <system_error>

#include "core/json/value.hpp"
#include "core/media/probe.hpp"
#include "core/media/track_ends.hpp"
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
std::vector<std::string> piece_subtitle_args(const std::filesystem::path& piece, const std::filesystem::path& film,
                                             double from, double to, double film_start,
                                             const std::filesystem::path& out) {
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
    args.insert(args.end(), {"-i", film.string(), "-map", "0", "-map", "-0:s", "-map", "1:s", "-map_chapters", "0",
                             "-c", "copy", "-bsf:s", drop + "," + move, out.string()});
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
    // below zero; the first piece shows how far, since its picture starts where the film's does.
    double cut_zero = first_moment(film_media);
    std::vector<std::optional<double>> lengths;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const CutPiece& piece = pieces[i];
        auto answer = probe_answer(piece.file);
        if (i == 0) cut_zero -= (answer ? first_moment(probed_media_from_answer(*answer)) : 0) + piece.start_s;
        if (!answer) {
            lengths.emplace_back();
            continue;
        }
        TrackEnds ends = track_ends_from_answer(*answer);
        const std::optional<double> end = picture_end(ends);
        if (subtitled && end && *end > 0) {
            const double from = cut_zero + piece.start_s;
            if (auto copied =
                    pass(piece_subtitle_args(piece.file, film, from, from + *end, film_media.start_s.value_or(0), scratch));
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
