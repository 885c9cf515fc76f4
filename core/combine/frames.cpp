/*
 * Makes pictures from a film by running ffmpeg and reading what it writes to its standard output.
 * To propose moments, the film between 5 % and 95 % is cut into windows, ffmpeg gives six small
 * raw frames from each window, and the frame with the best score becomes that window's moment. For
 * a picture of an exact size, filter graphs are built in order of preference and tried until
 * ffmpeg accepts one. A plain still needs a single run. Nothing is kept between calls.
 */
#include "core/combine/frames.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/helpers/lookup.hpp"
#include "core/media/levels.hpp"
#include "core/media/probe.hpp"
#include "core/process/child.hpp"
#include "core/process/failure.hpp"
#include "core/scoped_workers.hpp"
#include "core/text/numbers.hpp"
#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"

namespace core::combine {

namespace {

// These sizes and the frame count are also written out as text in the arguments of sample_frames
// (scale=160:90, -frames:v 6). Both places must change together, or the raw bytes would be cut
// into frames at the wrong offsets.
constexpr std::uint32_t sample_w = 160;
constexpr std::uint32_t sample_h = 90;
constexpr std::size_t sample_bytes = sample_w * sample_h * 3;
constexpr int frames_per_window = 6;

// Starts with a comma because it is appended to a filter chain that already holds a scale or crop.
const char* const enhance_filter = ",eq=contrast=1.12:saturation=1.3:brightness=0.02,unsharp=5:5:0.9";
const char* const no_picture = "There is no picture at that moment. Pick a moment before the end of the film.";

// ffmpeg reads a plain number after -ss as seconds, so 83456 ms becomes 83.456.
std::string seconds_text(std::uint64_t at_ms) { return text::fixed_decimals(static_cast<double>(at_ms) / 1000.0, 3); }

// The negated test also catches NaN, which gives 0. The upper limit as a double is 2^64, and
// converting a value that large to an integer is undefined, so it is capped first.
std::uint64_t truncated_ms(double seconds) {
    const double ms = std::trunc(seconds * 1000.0);
    if (!(ms > 0)) return 0;
    if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

// Negative values and NaN give 0, and values too large for 32 bits give the largest one, so the
// cast stays defined.
std::uint32_t rounded_u32(double value) {
    const double r = std::round(value);  // halves away from zero
    if (!(r > 0)) return 0;
    if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

}  // namespace

// A film of 7200 s with 6 windows starts at 360 s, has steps of 1080 s, and its frames lie 3 s
// apart, since a sixth of the step (180 s) is over the cap. An n of 0 counts as 1, which avoids a
// division by zero.
MomentWindows moment_windows(double duration_s, std::size_t n) {
    MomentWindows w;
    w.start = 0.05 * duration_s;
    w.step = 0.9 * duration_s / static_cast<double>(std::max<std::size_t>(n, 1));
    w.interval = std::max(std::min(w.step / 6.0, 3.0), 0.04);
    return w;
}

// Half of the time the six frames leave unused goes before them. With a start of 360 s, steps of
// 1080 s and an interval of 3 s, window 0 samples from 360 + (1080 - 18) / 2 = 891 s.
double window_seek(const MomentWindows& w, std::size_t i) {
    return w.start + static_cast<double>(i) * w.step + (w.step - frames_per_window * w.interval) / 2.0;
}

double frame_score(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height) {
    const std::vector<double> y = media::pixel_lumas(pixels, 3);
    const std::size_t n = y.size();
    // The loops below index by width and height, so a buffer that does not match them must stop
    // here.
    if (n == 0 || n != static_cast<std::size_t>(width) * height) return 0;
    double sum = 0;
    for (double v : y) sum += v;
    const double mean = sum / static_cast<double>(n);
    double squares = 0;
    for (double v : y) squares += (v - mean) * (v - mean);
    const double sd = std::sqrt(squares / static_cast<double>(n));
    // A very dark, very bright or nearly even picture is ruled out whatever its edges and colour
    // would add.
    if (mean < 35 || mean > 225 || sd < 18) return 0;

    // Sharpness is the sum of brightness steps to the right and lower neighbours. The last row and
    // column are left out, as they lack one of the two.
    double edges = 0;
    for (std::size_t row = 0; row + 1 < height; ++row)
        for (std::size_t col = 0; col + 1 < width; ++col) {
            const double here = y[row * width + col];
            edges += std::abs(here - y[row * width + col + 1]) + std::abs(here - y[(row + 1) * width + col]);
        }
    edges *= 2;
    double colour = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t r = pixels[3 * i], g = pixels[3 * i + 1], b = pixels[3 * i + 2];
        // The gap between a pixel's strongest and weakest channel is 0 for grey and grows with
        // saturation.
        colour += std::max({r, g, b}) - std::min({r, g, b});
    }
    const double count = static_cast<double>(n);
    // With a deviation of 40, edges of 12 a pixel and a colour gap of 50 a pixel, the score is 20
    // + 12 + 15 = 47.
    return 0.5 * sd + edges / count + 0.3 * colour / count;
}

std::optional<records::Moment> best_sampled_moment(std::string_view raw, double seek, double interval) {
    std::optional<records::Moment> best;
    // Only whole frames of 43200 bytes are read: 100000 bytes hold two, and the remaining 13600
    // are ignored.
    for (std::size_t k = 0; (k + 1) * sample_bytes <= raw.size(); ++k) {
        const auto* frame = reinterpret_cast<const std::uint8_t*>(raw.data() + k * sample_bytes);
        const double score = frame_score(std::span(frame, sample_bytes), sample_w, sample_h);
        if (!(score > 0)) continue;
        if (!best || score >= best->score)
            best = records::Moment{truncated_ms(seek + static_cast<double>(k) * interval), score};
    }
    return best;
}

std::optional<records::Moment> sample_frames(const MomentWindows& windows, const std::filesystem::path& ffmpeg,
                                             const std::filesystem::path& video,
                                             const media::PictureTrack& picture, std::size_t i) {
    const double seek = window_seek(windows, i);
    process::ChildRun run;
    run.program = ffmpeg;
    // The -ss stands before -i, so ffmpeg seeks in the input instead of decoding from the start.
    // The interval becomes a frame rate: 3 s gives fps=1/3.000.
    run.args = {"-nostdin", "-v", "error", "-ss", text::fixed_decimals(seek, 3), "-i", video.string(), "-map",
                media::picture_stream(picture), "-vf",
                "fps=1/" + text::fixed_decimals(windows.interval, 3) + ",scale=160:90", "-frames:v", "6", "-f",
                "rawvideo", "-pix_fmt", "rgb24", "-"};
    auto exit = process::run_child(run);
    if (!exit) return std::nullopt;
    return best_sampled_moment(exit->stdout_bytes, seek, windows.interval);
}

Result<std::vector<records::Moment>> combine_best_moments(const std::filesystem::path& video, std::size_t n) {
    auto probed = media::probe_media_tracks(video);
    if (!probed) return fail(std::move(probed).error());
    auto ffmpeg = helpers::find_helper("ffmpeg");
    if (!ffmpeg) return fail(std::move(ffmpeg).error());
    const MomentWindows windows = moment_windows(probed->facts.duration_s, n);

    // Every window's ffmpeg runs at once.
    std::vector<records::Moment> moments = run_scoped_workers(
        n, [&](std::size_t i) { return sample_frames(windows, *ffmpeg, video, probed->picture, i); });
    // A window without a usable frame is merely left out; it is an error only when no window gave
    // one.
    if (moments.empty()) return fail(CoreError::message("No clear picture was found in this film."));
    return moments;
}

std::vector<std::string> frame_graphs(std::optional<std::uint32_t> source_w, std::optional<std::uint32_t> source_h,
                                      std::uint32_t width, std::uint32_t height, bool enhance, double place,
                                      const media::PictureTrack& picture) {
    const std::string w = std::to_string(width), h = std::to_string(height);
    const std::string input = "[" + media::picture_stream(picture) + "]";
    std::vector<std::string> graphs;
    // Puts the enhanced graph before its plain form, so a failure of the extra filters still
    // leaves a graph to try. In the panel layout the filters land on the sharp picture only, not
    // on the blurred background.
    auto both = [&](const std::string& before, const std::string& after) {
        if (enhance) graphs.push_back(before + enhance_filter + after);
        graphs.push_back(before + after);
    };
    // The panel is for sources under 70 % of the shape's aspect ratio. For 1280 × 720 the limit is
    // about 1.24, so a 1080 × 1920 film (0.56) gets it and a 4:3 film (1.33) does not.
    if (source_w && source_h && *source_h > 0 &&
        0.7 * width / height > static_cast<double>(*source_w) / *source_h) {
        // Halving, rounding and doubling keeps the width even: 1080 × 1920 fitted to a height of
        // 720 is 405 wide, half of that rounds to 203, and fw is 406.
        const std::uint32_t fw = 2 * rounded_u32(static_cast<double>(height) * *source_w / *source_h / 2.0);
        const double across = std::clamp(std::isnan(place) ? 0.5 : place, 0.0, 1.0);
        // A place of 0 puts the panel at the left edge, 1 at the right. In a 1280 wide shape a
        // panel of 406 at 0.5 starts at 437. The comparison keeps the unsigned subtraction from
        // wrapping.
        const std::uint32_t x = rounded_u32((width > fw ? width - fw : 0) * across);
        both(input + "split[a][b];[a]scale=" + w + ":" + h + ":force_original_aspect_ratio=increase,crop=" + w +
                 ":" + h + ",gblur=sigma=36,eq=brightness=-0.14:saturation=1.15[bg];[b]scale=" +
                 std::to_string(fw) + ":" + h + ":flags=lanczos",
             "[fg];[bg][fg]overlay=" + std::to_string(x) + ":0");
    }
    // The fill layout is added for every source, so the list is never empty. It scales until both
    // sides are covered, then crops the excess.
    both(input + "scale=" + w + ":" + h + ":force_original_aspect_ratio=increase:flags=lanczos,crop=" + w + ":" + h,
         "");
    return graphs;
}

Result<std::string> combine_frame_image(const std::filesystem::path& video, std::uint64_t at_ms,
                                        std::uint32_t width, std::uint32_t height, bool enhance, double place) {
    auto probed = media::probe_media_tracks(video);
    if (!probed) return fail(std::move(probed).error());
    const records::MediaFacts& facts = probed->facts;
    CoreError last_failure = CoreError::failed("ffmpeg", "");
    for (const std::string& graph :
         frame_graphs(facts.width, facts.height, width, height, enhance, place, probed->picture)) {
        auto ffmpeg = helpers::find_helper("ffmpeg");
        if (!ffmpeg) return fail(std::move(ffmpeg).error());
        process::ChildRun run;
        run.program = *ffmpeg;
        run.args = {"-nostdin", "-v",     "error",    "-ss",    seconds_text(at_ms), "-i",
                    video.string(), "-filter_complex", graph, "-frames:v", "1",     "-q:v",
                    "2",        "-c:v",   "mjpeg",    "-f",     "image2pipe",        "-"};
        auto exit = process::run_child(run);
        if (!exit) return fail(std::move(exit).error());
        if (exit->success()) {
            // A successful run without output means there is no frame at this moment, so the
            // remaining graphs are not tried.
            if (exit->stdout_bytes.empty()) return fail(CoreError::message(no_picture));
            return std::move(exit->stdout_bytes);
        }
        // Only a failed exit leads to the next graph; if all fail, the failure of the last one is
        // returned.
        last_failure = process::helper_failure("ffmpeg", *exit);
    }
    return fail(std::move(last_failure));
}

Result<std::string> still_frame_jpeg(const std::filesystem::path& video, std::uint64_t at_ms,
                                     std::uint32_t max_side) {
    auto ffmpeg = helpers::find_helper("ffmpeg");
    if (!ffmpeg) return fail(std::move(ffmpeg).error());
    // A file ffprobe cannot read has its first video stream tried, which ffmpeg answers for.
    const media::PictureTrack picture = media::probe_tracks_or_first(video).picture;
    const std::string m = std::to_string(max_side);
    process::ChildRun run;
    run.program = *ffmpeg;
    run.args = {"-nostdin", "-v", "error", "-ss", seconds_text(at_ms), "-i", video.string(), "-map",
                media::picture_stream(picture), "-frames:v", "1", "-vf",
                "scale=" + m + ":" + m + ":force_original_aspect_ratio=decrease", "-q:v", "3", "-c:v", "mjpeg",
                "-f", "image2pipe", "-"};
    auto exit = process::run_child(run);
    if (!exit) return fail(std::move(exit).error());
    // A failed run and an empty one get the same message here, unlike combine_frame_image, which
    // passes on ffmpeg's own failure.
    if (!exit->success() || exit->stdout_bytes.empty()) return fail(CoreError::message(no_picture));
    return std::move(exit->stdout_bytes);
}

}  // namespace core::combine
