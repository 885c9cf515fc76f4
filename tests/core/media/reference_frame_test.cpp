// The reference frame picture: one bounded JPEG from a picture or video, made by the real ffmpeg.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/media/probe.hpp"
#include "core/media/reference_frame.hpp"
#include "core/process/child.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::media;
using testing_support::read_text;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;
using testing_support::write_program;
namespace fs = std::filesystem;

// Fixture for the tests that run the real ffmpeg. Inputs are generated by ffmpeg itself inside the
// temporary directory, so no sample media has to be kept beside the tests, and results are
// measured by reading the JPEG back.
class ReferenceFrame : public ::testing::Test {
protected:
    void SetUp() override {
        MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
        env.set("MORV_BIN_DIR", "/usr/bin");
    }
    // The caller's arguments go between the shared flags and the output path, because ffmpeg takes
    // a trailing bare path as the output; the extension in name picks the file format. A failed
    // run is recorded with EXPECT only, so the path is returned even then.
    fs::path make(const std::string& name, const std::vector<std::string>& args) {
        auto out = tmp.path() / name;
        process::ChildRun run;
        run.program = "/usr/bin/ffmpeg";
        run.args = {"-v", "error", "-y"};
        run.args.insert(run.args.end(), args.begin(), args.end());
        run.args.push_back(out.string());
        auto exit = process::run_child(run);
        EXPECT_TRUE(exit.ok() && exit->success());
        return out;
    }
    // The size of the JPEG, as ffprobe reads it back from a file (the film facts give a picture
    // file no picture, so its one stream is read as it stands).
    std::pair<std::uint32_t, std::uint32_t> size_of(const std::string& jpeg) {
        // Each call overwrites the same frame.jpg, so only the latest picture is on disk.
        auto file = tmp.path() / "frame.jpg";
        write_file(file, jpeg);
        auto answer = probe_answer(file);
        EXPECT_TRUE(answer.ok());
        // {0, 0} equals none of the sizes the tests expect, so a failed probe also fails the
        // caller's comparison.
        if (!answer.ok()) return {0, 0};
        const json::JsonValue* streams = answer->find("streams");
        if (!streams || !streams->is_array() || streams->as_array().size() != 1) return {0, 0};
        const json::JsonValue& stream = streams->as_array()[0];
        EXPECT_EQ(stream.find("codec_name")->as_string(), "mjpeg");
        return {static_cast<std::uint32_t>(stream.find("width")->as_unsigned()),
                static_cast<std::uint32_t>(stream.find("height")->as_unsigned())};
    }
    TempDir tmp;
    ScopedEnv env;
};

TEST_F(ReferenceFrame, LargePicturesShrinkSmallOnesStay) {
    auto big = make("photo.png", {"-f", "lavfi", "-i", "color=blue:size=4000x3000", "-frames:v", "1"});
    auto jpeg = reference_frame_jpeg(big);
    ASSERT_TRUE(jpeg.ok()) << jpeg.error().message();
    EXPECT_EQ(jpeg->substr(0, 2), "\xFF\xD8");
    // The longer side is cut to 2048 and the other follows: 2048/4000 = 0.512, and 3000 * 0.512 =
    // 1536.
    EXPECT_EQ(size_of(*jpeg), (std::pair<std::uint32_t, std::uint32_t>{2048, 1536}));

    auto tall = make("tall.png", {"-f", "lavfi", "-i", "color=red:size=1000x3000", "-frames:v", "1"});
    // Here the height is the limit: 1000 * 2048/3000 = 682.67, rounded to 683.
    EXPECT_EQ(size_of(*reference_frame_jpeg(tall)), (std::pair<std::uint32_t, std::uint32_t>{683, 2048}));

    auto small = make("small.png", {"-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1"});
    EXPECT_EQ(size_of(*reference_frame_jpeg(small)), (std::pair<std::uint32_t, std::uint32_t>{640, 480}));
}

TEST_F(ReferenceFrame, AVideoGivesItsFirstFrame) {
    // Two seconds at 25 frames a second give about 50 frames, so a single picture in the result
    // means the rest were left out.
    auto video = make("clip.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "2", "-c:v", "mpeg4"});
    auto jpeg = reference_frame_jpeg(video);
    ASSERT_TRUE(jpeg.ok()) << jpeg.error().message();
    EXPECT_EQ(jpeg->substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(jpeg->substr(jpeg->size() - 2), "\xFF\xD9");  // one whole picture, not a stream of them
    EXPECT_EQ(size_of(*jpeg), (std::pair<std::uint32_t, std::uint32_t>{320, 240}));
}

TEST_F(ReferenceFrame, WhatIsNoPictureIsSaidSo) {
    auto text = tmp.path() / "notes.txt";
    write_file(text, "hello\n");
    EXPECT_EQ(reference_frame_jpeg(text).error().message(), text.string() + " could not be read as a picture.");
    auto gone = tmp.path() / "gone.png";
    EXPECT_EQ(reference_frame_jpeg(gone).error().message(), gone.string() + " could not be read as a picture.");
}

// Uses no fixture, since a shell script stands in for ffmpeg and no real program is needed.
TEST(ReferenceFrameFake, TheCommandLineAndTheChecksOfItsOutput) {
    TempDir tmp;
    ScopedEnv env;
    auto bin = tmp.path() / "bin";
    // PATH holds nothing but bin, which has no ffmpeg yet, so the first call must report the
    // missing program. The scripts written later keep to echo, printf and exit, which shells
    // normally have built in.
    env.set("MORV_BIN_DIR", bin.string()).set("PATH", bin.string()).set("HOME", tmp.path().string());
    EXPECT_EQ(reference_frame_jpeg("a.png").error().message(), "ffmpeg was not found. Install it or put it on PATH.");

    auto args = tmp.path() / "args";
    // Replaces the script in bin. It appends its arguments to the args file, one per line, then
    // runs answer. Since the file grows with every run, it must be read after exactly one.
    auto fake = [&](const std::string& answer) {
        write_program(bin / "ffmpeg",
                      "for a in \"$@\"; do echo \"$a\" >> '" + args.string() + "'; done\n" + answer);
    };
    // Octal 377 330 is FF D8, the JPEG start marker; the doubled backslashes leave the escapes for
    // the shell's printf.
    fake("printf '\\377\\330rest'\n");
    auto ok = reference_frame_jpeg("my photo.png");
    ASSERT_TRUE(ok.ok()) << ok.error().message();
    EXPECT_EQ(*ok, "\xFF\xD8rest");
    // The space in "my photo.png" stays within one line, which shows the path is passed as a
    // single argument. The quotes inside the scale value are for ffmpeg's filter parser, where a
    // bare comma would end the filter.
    EXPECT_EQ(read_text(args),
              "-v\nerror\n-i\nmy photo.png\n-frames:v\n1\n-vf\n"
              "scale='min(2048,iw)':'min(2048,ih)':force_original_aspect_ratio=decrease\n"
              "-c:v\nmjpeg\n-q:v\n3\n-f\nimage2pipe\n-\n");

    const std::string refused = "a.png could not be read as a picture.";
    fake("printf '\\377\\330rest'; echo 'broken' >&2; exit 1\n");  // a JPEG, but ffmpeg failed
    EXPECT_EQ(reference_frame_jpeg("a.png").error().message(), refused);
    fake("printf 'PNG'\n");  // not a JPEG
    EXPECT_EQ(reference_frame_jpeg("a.png").error().message(), refused);
    fake("printf '\\377'\n");  // too short
    EXPECT_EQ(reference_frame_jpeg("a.png").error().message(), refused);
    // Success with no output at all is refused too.
    fake("exit 0\n");
    EXPECT_EQ(reference_frame_jpeg("a.png").error().message(), refused);
}

}  // namespace
