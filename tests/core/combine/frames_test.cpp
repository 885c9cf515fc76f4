// Pictures from a film: the moment windows, the score of a frame, the graphs a frame is tried
// with, fake ffmpeg runs that show the command lines and the fallbacks, and the real ffmpeg on
// small generated films for moments, frames of an exact size and stills.

#include "core/combine/frames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/numbers.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core::combine;
using core::records::Moment;
using testing_support::read_text;
using testing_support::run_real_ffmpeg;
using testing_support::write_file;
using testing_support::write_program;
namespace fs = std::filesystem;

// Packs the frame as 3 bytes a pixel, row after row from the top, so a w × h frame takes w × h × 3
// bytes. value_at may return any triple that unpacks into three parts, colours as well as greys.
std::vector<std::uint8_t> grey_frame(std::uint32_t w, std::uint32_t h, auto value_at) {
    std::vector<std::uint8_t> px;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto [r, g, b] = value_at(x, y);
            px.insert(px.end(), {r, g, b});
        }
    return px;
}

using Rgb = std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>;

// Twelve windows share the span from 5 % to 95 % of the film, and each is sampled six times. For
// 120 s the start is 6, the step 108 / 12 = 9 and the interval 9 / 6 = 1.5. The six samples are
// centred in their window, so the seek is start + step × i + (step − 6 × interval) / 2: for 7200 s
// that is 360 + (540 − 18) / 2 = 621.
TEST(MomentWindows, FivePerCentToNinetyFivePerCentWithBoundedIntervals) {
    struct Case {
        double duration;
        double start, step, interval, seek0, seek11;
    };
    // At 2 s the interval would be 0.15 / 6 = 0.025 and is raised to 0.04. Six samples then span
    // 0.24 s, more than the step of 0.15, so neighbouring windows overlap and the first seek,
    // 0.055, falls before the start of 0.1.
    const std::vector<Case> cases = {
        {120, 6, 9, 1.5, 6, 105},
        {7200, 360, 540, 3, 621, 621 + 540 * 11},  // the upper limit of 3 s
        {2, 0.1, 0.15, 0.04, 0.1 + (0.15 - 0.24) / 2, 0.1 + 11 * 0.15 + (0.15 - 0.24) / 2},  // the lower limit
    };
    for (const Case& c : cases) {
        const MomentWindows w = moment_windows(c.duration, 12);
        EXPECT_DOUBLE_EQ(w.start, c.start) << c.duration;
        EXPECT_DOUBLE_EQ(w.step, c.step) << c.duration;
        EXPECT_DOUBLE_EQ(w.interval, c.interval) << c.duration;
        EXPECT_NEAR(window_seek(w, 0), c.seek0, 1e-9) << c.duration;
        EXPECT_NEAR(window_seek(w, 11), c.seek11, 1e-9) << c.duration;
    }
    // The span is 90 s of the 100, and with a count of 0 it stays whole as one step.
    EXPECT_DOUBLE_EQ(moment_windows(100, 0).step, 90);  // no windows still divides by one
}

TEST(FrameScore, GatesAndTerms) {
    // The inner lambda takes v by copy, because it is used after the call to solid has returned.
    auto solid = [](std::uint8_t v) { return [v](std::uint32_t, std::uint32_t) { return Rgb{v, v, v}; }; };
    EXPECT_EQ(frame_score(grey_frame(160, 90, solid(10)), 160, 90), 0);   // too dark
    EXPECT_EQ(frame_score(grey_frame(160, 90, solid(240)), 160, 90), 0);  // too bright
    EXPECT_EQ(frame_score(grey_frame(160, 90, solid(128)), 160, 90), 0);  // flat
    // Stripes of 118 and 138 (sd 10): still too flat.
    auto faint = [](std::uint32_t x, std::uint32_t) -> Rgb {
        // The mean is 128, the same grey that is neither too dark nor too bright, so the small
        // spread is what brings this frame to 0.
        std::uint8_t v = x % 2 ? 118 : 138;
        return {v, v, v};
    };
    EXPECT_EQ(frame_score(grey_frame(160, 90, faint), 160, 90), 0);

    // A 2 × 2 checkerboard of 0 and 255: sd 127.5, one corner starts edges 255 + 255, doubled and
    // divided by 4 pixels, no colour.
    auto checker = [](std::uint32_t x, std::uint32_t y) -> Rgb {
        std::uint8_t v = (x + y) % 2 ? 255 : 0;
        return {v, v, v};
    };
    const auto board = grey_frame(2, 2, checker);
    // This comes to 63.75 for the spread plus 255 for the edges, 318.75 in all.
    EXPECT_NEAR(frame_score(board, 2, 2), 0.5 * 127.5 + 1020.0 / 4, 1e-9);
    // The same 12 bytes read as one row are 0, 255, 255, 0, while the fresh 4 × 1 frame is 0, 255,
    // 0, 255. They score alike because a single row starts no edge terms, and the spread does not
    // depend on the order of the pixels.
    EXPECT_EQ(frame_score(board, 4, 1), frame_score(grey_frame(4, 1, checker), 4, 1));
    // Six pixels need 18 bytes and the board has 12. The size is checked against the bytes, so a
    // frame cut short scores 0 instead of being read past its end.
    EXPECT_EQ(frame_score(board, 3, 2), 0);  // not width × height pixels
    // Here the pixels do match the size, so no pixels is a case of its own: an average over none
    // would divide by zero.
    EXPECT_EQ(frame_score({}, 0, 0), 0);
    std::vector<std::uint8_t> with_tail = board;
    with_tail.push_back(9);  // a trailing byte is ignored
    EXPECT_EQ(frame_score(with_tail, 2, 2), frame_score(board, 2, 2));

    // Colour: one pure red pixel in a 2 × 1 frame adds 0.3 × 255 / 2; a single row starts no
    // edge terms.
    const std::vector<std::uint8_t> red_white = {255, 0, 0, 255, 255, 255};
    // Brightness is the weighted sum of the channels, so pure red counts as 76.245 and white as
    // 255. Their mean is 165.6 and their deviation, half the difference, 89.4.
    const double y_red = 0.299 * 255, y_white = 255;
    const double mean = (y_red + y_white) / 2, sd = (y_white - y_red) / 2;
    ASSERT_GT(mean, 35);
    // Red has 255 between its strongest and weakest channel and white has 0, which gives 38.25 for
    // colour. With 44.69 for the spread the score is about 82.94.
    EXPECT_NEAR(frame_score(red_white, 2, 1), 0.5 * sd + 0.3 * 255 / 2, 1e-9);
}

// The input is raw ffmpeg output: frames of 160 × 90 × 3 = 43200 bytes back to back, with no
// header between them. Frame k stands for the moment seek + k × interval, so a wrong frame size
// would shift the times as well as the pictures.
TEST(BestSampledMoment, LaterFrameWinsATieAndTimesAreTruncated) {
    auto stripes = [](std::uint8_t hi) {
        return grey_frame(160, 90, [hi](std::uint32_t x, std::uint32_t) -> Rgb {
            // Half of the columns are hi and half are 40, so hi = 200 gives a deviation of 80 and
            // hi = 220 one of 90, with stronger edges too. That makes b better than a.
            std::uint8_t v = x % 8 < 4 ? hi : 40;
            return {v, v, v};
        });
    };
    auto as_text = [](const std::vector<std::uint8_t>& px) { return std::string(px.begin(), px.end()); };
    const std::string dark = std::string(43200, '\0');
    const std::string a = as_text(stripes(200)), b = as_text(stripes(220));
    // Frames: dark, a, b, b, a: the second b (k = 3) wins the tie with the first.
    auto best = best_sampled_moment(dark + a + b + b + a + "partial", 6.0, 1.5);
    ASSERT_TRUE(best);
    // 6.0 + 3 × 1.5 = 10.5 s. The first b, at k = 2, would have given 9000. The seven bytes of
    // "partial" make no whole frame and are passed over.
    EXPECT_EQ(best->at_ms, 10500u);
    EXPECT_EQ(best->score, frame_score(stripes(220), 160, 90));
    // 0.1 + 2 × 0.0333 s = 0.1666 s is 166 ms, not 167.
    auto truncated = best_sampled_moment(dark + dark + a, 0.1, 0.0333);
    ASSERT_TRUE(truncated);
    EXPECT_EQ(truncated->at_ms, 166u);
    // Black frames score 0, and a score of 0 is no moment at all, not merely the weakest one.
    EXPECT_FALSE(best_sampled_moment(dark + dark, 1, 1));
    EXPECT_FALSE(best_sampled_moment(a.substr(1), 1, 1));  // no whole frame
}

// Graphs are listed in the order they are tried, with the enhanced form of a layout before its
// plain form and the panel before the fill. Without enhancement the enhanced forms drop out, which
// leaves two graphs or one.
TEST(FrameGraphs, PanelForANarrowPictureThenFill) {
    const std::string e = ",eq=contrast=1.12:saturation=1.3:brightness=0.02,unsharp=5:5:0.9";
    auto panel = [&](std::string fw, std::string x, std::string enh) {
        // The picture is split in two: one copy covers the whole frame, blurred and darkened, and
        // the other lies over it at full height. The enhancement goes on the sharp copy alone.
        return "[0:v:0]split[a][b];[a]scale=1280:720:force_original_aspect_ratio=increase,crop=1280:720,"
               "gblur=sigma=36,eq=brightness=-0.14:saturation=1.15[bg];[b]scale=" +
               fw + ":720:flags=lanczos" + enh + "[fg];[bg][fg]overlay=" + x + ":0";
    };
    auto fill = [&](std::string enh) {
        return "[0:v:0]scale=1280:720:force_original_aspect_ratio=increase:flags=lanczos,crop=1280:720" + enh;
    };
    struct Case {
        std::optional<std::uint32_t> sw, sh;
        bool enhance;
        double place;
        std::vector<std::string> graphs;
    };
    // A 1080 × 1920 picture at a height of 720 is 405 wide, taken to the even 406. The room left
    // over is 1280 − 406 = 874, and place is the share of it to the left of the panel: 0.5 gives
    // 437. Places below 0 or above 1 are held to the edges, and a size that is not known gets the
    // fill.
    const std::vector<Case> cases = {
        {1080, 1920, true, 1, {panel("406", "874", e), panel("406", "874", ""), fill(e), fill("")}},
        {1080, 1920, false, 0.5, {panel("406", "437", ""), fill("")}},
        {1080, 1920, false, -1, {panel("406", "0", ""), fill("")}},
        {1080, 1920, false, 2, {panel("406", "874", ""), fill("")}},
        {1920, 1080, true, 0.5, {fill(e), fill("")}},
        {std::nullopt, 1080, false, 0.5, {fill("")}},
        // 720 × 4 ÷ 3 = 960 exactly: wide enough for the fill (0.7 × 16/9 = 1.244 < 1.333).
        {640, 480, false, 0.5, {fill("")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame_graphs(c.sw, c.sh, 1280, 720, c.enhance, c.place), c.graphs)
            << c.sw.value_or(0) << "x" << c.sh.value_or(0) << " " << c.place;
}

// Both tools are shell scripts in a folder of the test's own, named by MORV_BIN_DIR. tmp must stay
// declared before bin, log and video, because their initialisers call it and members are built in
// order of declaration.
class FramesWithFakes : public ::testing::Test {
protected:
    FramesWithFakes() {
        env.set("MORV_BIN_DIR", bin.string());
        write_file(video, "not read by the fakes");
    }
    // An ffprobe that tells of a film of `seconds` with a picture of `w` × `h`.
    void fake_ffprobe(double seconds, int w, int h) {
        std::ostringstream json;
        json << R"({"format":{"duration":")" << seconds << R"(","format_name":"mov"},"streams":[{"codec_type":"video",)"
             << R"("codec_name":"h264","width":)" << w << R"(,"height":)" << h << "}]}";
        // The JSON stands between single quotes in the script, so it must not hold an apostrophe
        // itself.
        write_program(bin / "ffprobe", "echo '" + json.str() + "'\n");
    }
    // An ffmpeg that writes its arguments, one run a line, then runs `body`.
    void fake_ffmpeg(const std::string& body) {
        // The log is appended to, so several runs in one call can be counted. A test that looks at
        // a new case has to remove the log first, or the earlier lines are counted again.
        write_program(bin / "ffmpeg", "echo \"$*\" >> '" + log.string() + "'\n" + body);
    }
    std::vector<std::string> runs() const {
        std::vector<std::string> lines;
        std::istringstream in(read_text(log));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    fs::path bin = tmp.path() / "bin";
    fs::path log = tmp.path() / "ffmpeg.log";
    fs::path video = tmp.path() / "film.mp4";
};

TEST_F(FramesWithFakes, MomentWindowsAsFfmpegIsAskedForThem) {
    // Success with no output gives no frames, so no window offers a moment and the whole set of
    // command lines ends up in the log.
    fake_ffmpeg("exit 0\n");
    struct Case {
        double seconds;
        std::string fps;
        std::vector<double> seeks;
    };
    std::vector<double> long_film, short_film;
    for (int i = 0; i < 12; ++i) long_film.push_back(621 + 540 * i);
    // 0.055 is 0.1 + (0.15 − 0.24) / 2, the seek of the first window once the interval has been
    // raised to 0.04.
    for (int i = 0; i < 12; ++i) short_film.push_back(0.055 + 0.15 * i);
    std::vector<double> two_minutes;
    for (int i = 0; i < 12; ++i) two_minutes.push_back(6 + 9 * i);
    const std::vector<Case> cases = {
        {120, "1.500", two_minutes}, {7200, "3.000", long_film}, {2, "0.040", short_film}};
    for (const Case& c : cases) {
        fs::remove(log);
        fake_ffprobe(c.seconds, 160, 90);
        auto moments = combine_best_moments(video, 12);
        ASSERT_FALSE(moments.ok());
        EXPECT_EQ(moments.error().message(), "No clear picture was found in this film.");
        std::vector<std::string> expected;
        for (double seek : c.seeks)
            expected.push_back("-nostdin -v error -ss " + text::fixed_decimals(seek, 3) + " -i " + video.string() +
                               " -map 0:v:0 -vf fps=1/" + c.fps +
                               ",scale=160:90 -frames:v 6 -f rawvideo -pix_fmt rgb24 -");
        std::vector<std::string> got = runs();
        // Both lists are sorted, so the check does not depend on the order in which the windows
        // are run.
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << c.seconds;
    }
}

TEST_F(FramesWithFakes, FrameCandidatesAndTheirFallbacks) {
    fake_ffprobe(10, 1080, 1920);
    // The enhanced graphs fail; the plain ones write a picture.
    fake_ffmpeg("case \"$*\" in *unsharp*) echo '  bad graph  ' >&2; exit 1;; esac\nprintf '\\377\\330jpeg'\n");
    // The moment, 83.25 s, lies beyond the 10 s that the fake ffprobe tells of, and a picture is
    // still expected: what ffmpeg writes decides, not the probed length.
    auto jpeg = combine_frame_image(video, 83250, 1280, 720, true, 1);
    ASSERT_TRUE(jpeg.ok()) << jpeg.error().message();
    EXPECT_EQ(*jpeg, "\xFF\xD8jpeg");
    const auto tried = runs();
    // Of the four graphs the first fails and the second writes a picture, which ends the search
    // before the fill is reached.
    ASSERT_EQ(tried.size(), 2u);
    EXPECT_NE(tried[0].find("unsharp"), std::string::npos);
    const std::string plain = frame_graphs(1080u, 1920u, 1280, 720, false, 1)[0];
    EXPECT_EQ(tried[1], "-nostdin -v error -ss 83.250 -i " + video.string() + " -filter_complex " + plain +
                            " -frames:v 1 -q:v 2 -c:v mjpeg -f image2pipe -");

    // Every graph fails: the last error, trimmed.
    fs::remove(log);
    // ${#} is the number of arguments, 18 here. The graph counts as one of them, and -ss is passed
    // even for moment 0.
    fake_ffmpeg("echo \"  failed on ${#}  \" >&2\nexit 1\n");
    auto failed = combine_frame_image(video, 0, 1280, 720, true, 0.5);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "ffmpeg failed: failed on 18");
    EXPECT_EQ(runs().size(), 4u);

    // Success without a picture: past the end, and no other graph is tried.
    fs::remove(log);
    // An empty success means that the seek found no picture. Another graph would read the same
    // moment, so it is told apart from a failure, which does move on to the next graph.
    fake_ffmpeg("exit 0\n");
    auto past = combine_frame_image(video, 99000, 1280, 720, true, 0.5);
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.error().message(),
              "There is no picture at that moment. Pick a moment before the end of the film.");
    EXPECT_EQ(runs().size(), 1u);

    // A still: its command line, and any failure reads as no picture.
    fs::remove(log);
    fake_ffmpeg("echo broken >&2\nexit 1\n");
    auto still = still_frame_jpeg(video, 1500, 512);
    ASSERT_FALSE(still.ok());
    EXPECT_EQ(still.error().message(),
              "There is no picture at that moment. Pick a moment before the end of the film.");
    EXPECT_EQ(runs(), (std::vector<std::string>{
                          "-nostdin -v error -ss 1.500 -i " + video.string() +
                          " -map 0:v:0 -frames:v 1 -vf scale=512:512:force_original_aspect_ratio=decrease -q:v 3 "
                          "-c:v mjpeg -f image2pipe -"}));
}

// The size of a JPEG, as ffprobe reads it.
std::string picture_size(const fs::path& folder, const std::string& jpeg) {
    const fs::path file = folder / "picture.jpg";
    write_file(file, jpeg);
    core::process::ChildRun run;
    // The real ffprobe is asked for by path, so the answer does not come from a script a test has
    // put in its place.
    run.program = testing_support::real_helper("ffprobe");
    run.args = {"-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", file.string()};
    auto exit = core::process::run_child(run);
    // If ffprobe cannot be run, its error text is returned in place of the size, so the comparison
    // in the test fails and shows the reason.
    return exit.ok() ? exit->stdout_bytes : exit.error().message();
}

class FramesOfRealFilms : public ::testing::Test {
protected:
    FramesOfRealFilms() { env.unset("MORV_BIN_DIR"); }
    // The check is an EXPECT because googletest's ASSERT macros return without a value and cannot
    // stand in a function that returns a path. If making the film fails, the path is returned all
    // the same and the test goes on.
    fs::path film(const std::string& name, const std::string& source, double seconds) {
        const fs::path path = tmp.path() / name;
        EXPECT_EQ(run_real_ffmpeg({"-f", "lavfi", "-i", source, "-t", std::to_string(seconds), "-c:v", "libx264",
                                   "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "10", path.string()}),
                  "");
        return path;
    }
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
};

TEST_F(FramesOfRealFilms, MomentsSkipTheBlackHalf) {
    const fs::path path = film("half_black.mp4",
                               "color=c=black:size=160x90:rate=10:d=12[a];testsrc2=size=160x90:rate=10:d=12[b];"
                               "[a][b]concat",
                               24);
    auto moments = combine_best_moments(path, 12);
    ASSERT_TRUE(moments.ok()) << moments.error().message();
    // For 24 s the windows start at 1.2 s and are 1.8 s long, so window 6 opens at 1.2 + 6 × 1.8 =
    // 12 s, just where the picture begins. Windows 6 to 11 can each give one moment, and the lower
    // bound lets one of them go missing.
    ASSERT_GE(moments->size(), 5u);
    EXPECT_LE(moments->size(), 6u);
    for (std::size_t i = 0; i < moments->size(); ++i) {
        EXPECT_GE((*moments)[i].at_ms, 12000u);
        EXPECT_GT((*moments)[i].score, 0);
        if (i > 0) {
            EXPECT_GT((*moments)[i].at_ms, (*moments)[i - 1].at_ms);  // window order
        }
    }

    const fs::path dark = film("dark.mp4", "color=c=black:size=160x90:rate=10", 4);
    auto none = combine_best_moments(dark, 12);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "No clear picture was found in this film.");
}

TEST_F(FramesOfRealFilms, FramesOfTheExactSizeAndStillsThatFit) {
    // At 2 pictures a second for 1 s, each film has pictures at 0 and 0.5 s. The moment 500 ms
    // used below is therefore the last picture there is.
    const fs::path portrait = film("portrait.mp4", "testsrc2=size=1080x1920:rate=2", 1);
    const fs::path wide = film("wide.mp4", "testsrc2=size=1920x1080:rate=2", 1);
    const fs::path small = film("small.mp4", "testsrc2=size=320x240:rate=2", 1);
    struct Case {
        fs::path video;
        std::uint32_t w, h;
        bool enhance;
        std::string size;
    };
    const std::vector<Case> cases = {
        {portrait, 1280, 720, true, "mjpeg,1280,720\n"},  // the panel layout
        {wide, 320, 180, false, "mjpeg,320,180\n"},
        {small, 16, 16, true, "mjpeg,16,16\n"},
    };
    for (const Case& c : cases) {
        auto jpeg = combine_frame_image(c.video, 500, c.w, c.h, c.enhance, 1);
        ASSERT_TRUE(jpeg.ok()) << jpeg.error().message();
        EXPECT_EQ(picture_size(tmp.path(), *jpeg), c.size) << c.video;
    }
    auto wide_still = still_frame_jpeg(wide, 0, 512);
    ASSERT_TRUE(wide_still.ok()) << wide_still.error().message();
    // The longer side becomes 512 and the other follows the shape: 512 × 1080 / 1920 = 288, and
    // for the 320 × 240 film 512 × 240 / 320 = 384.
    EXPECT_EQ(picture_size(tmp.path(), *wide_still), "mjpeg,512,288\n");
    auto small_still = still_frame_jpeg(small, 0, 512);  // scaled up as well
    ASSERT_TRUE(small_still.ok()) << small_still.error().message();
    EXPECT_EQ(picture_size(tmp.path(), *small_still), "mjpeg,512,384\n");

    const std::string no_picture = "There is no picture at that moment. Pick a moment before the end of the film.";
    auto past = combine_frame_image(small, 5000, 320, 240, false, 0.5);
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.error().message(), no_picture);
    auto past_still = still_frame_jpeg(small, 5000, 512);
    ASSERT_FALSE(past_still.ok());
    EXPECT_EQ(past_still.error().message(), no_picture);

    // A file without a picture: every graph fails with ffmpeg's text.
    const fs::path sound = testing_support::media_file("aac.m4a");
    auto no_video = combine_frame_image(sound, 0, 320, 180, false, 0.5);
    ASSERT_FALSE(no_video.ok());
    // The first 15 characters are the fixed prefix. What follows is ffmpeg's own wording, which
    // can differ between its versions.
    EXPECT_EQ(no_video.error().message().substr(0, 15), "ffmpeg failed: ");
}

// How much the grey levels of a JPEG vary: about 0 for a flat picture.
double grey_spread(const fs::path& folder, const std::string& jpeg) {
    const fs::path file = folder / "spread.jpg";
    write_file(file, jpeg);
    core::process::ChildRun run;
    run.program = testing_support::real_helper("ffmpeg");
    run.args = {"-nostdin", "-v", "error", "-i", file.string(), "-f", "rawvideo", "-pix_fmt", "gray", "-"};
    auto exit = core::process::run_child(run);
    // A negative result cannot come from a real picture, so a failed decode also fails a check for
    // a minimum spread.
    if (!exit || !exit->success() || exit->stdout_bytes.empty()) return -1;
    const std::string& grey = exit->stdout_bytes;
    double sum = 0, squares = 0;
    // The bytes are read as unsigned char, since a plain char may be signed and would turn greys
    // above 127 negative.
    for (unsigned char v : grey) sum += v, squares += static_cast<double>(v) * v;
    const double n = static_cast<double>(grey.size()), mean = sum / n;
    // Rounding can leave the variance of a flat picture slightly below 0, whose root would be NaN,
    // so it is held at 0.
    return std::sqrt(std::max(squares / n - mean * mean, 0.0));
}

TEST_F(FramesOfRealFilms, ACoverReadFirstIsNotTheFilmsPicture) {
    // The cover, read first, is flat red and 300 × 300; the film is a moving 160 × 90 test picture.
    const fs::path path = tmp.path() / "cover-first.mp4";
    ASSERT_EQ(testing_support::make_cover_first_film(path, 4), "");
    auto moments = combine_best_moments(path, 12);
    ASSERT_TRUE(moments.ok()) << moments.error().message();
    EXPECT_GE(moments->size(), 10u);
    auto frame = combine_frame_image(path, 2000, 320, 180, false, 0.5);
    ASSERT_TRUE(frame.ok()) << frame.error().message();
    EXPECT_EQ(picture_size(tmp.path(), *frame), "mjpeg,320,180\n");
    // The size alone proves nothing here, because the cover would be scaled and cropped to 320 ×
    // 180 as well. The spread tells the moving test picture from the flat red.
    EXPECT_GT(grey_spread(tmp.path(), *frame), 20);
    auto still = still_frame_jpeg(path, 2000, 512);
    ASSERT_TRUE(still.ok()) << still.error().message();
    // Here the size does tell them apart: 160 × 90 fits as 512 × 288, while the square cover would
    // give 512 × 512.
    EXPECT_EQ(picture_size(tmp.path(), *still), "mjpeg,512,288\n");

    // A song with its cover art has no picture: nothing is made of its cover.
    const fs::path song = tmp.path() / "song.mp4";
    ASSERT_EQ(testing_support::make_cover_first_film(song, 4, false), "");
    // The three functions word the same lack differently: the moments find no clear picture, the
    // frame passes on ffmpeg's error, and the still reads any failure as no picture at that
    // moment.
    auto no_moments = combine_best_moments(song, 12);
    ASSERT_FALSE(no_moments.ok());
    EXPECT_EQ(no_moments.error().message(), "No clear picture was found in this film.");
    auto no_frame = combine_frame_image(song, 0, 320, 180, false, 0.5);
    ASSERT_FALSE(no_frame.ok());
    EXPECT_EQ(no_frame.error().message().substr(0, 15), "ffmpeg failed: ");
    auto no_still = still_frame_jpeg(song, 0, 512);
    ASSERT_FALSE(no_still.ok());
    EXPECT_EQ(no_still.error().message(),
              "There is no picture at that moment. Pick a moment before the end of the film.");
}

}  // namespace
