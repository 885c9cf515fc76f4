// The backdrop colour taken from a poster: the hue sectors over raw RGB, and the real ffmpeg
// shrinking pictures that it made itself.

#include "core/publish/tint.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/media_files.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core::publish;
namespace fs = std::filesystem;

std::string pixels(std::initializer_list<std::array<int, 3>> list) {
    std::string rgb;
    for (const auto& p : list)
        for (int c : p) rgb.push_back(static_cast<char>(c));
    return rgb;
}

TEST(TintOfRgb, TheHeaviestHueSectorsMean) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "#808080"},
        {pixels({{100, 100, 100}, {0, 0, 0}, {255, 255, 255}}), "#808080"},
        {pixels({{255, 0, 0}}), "#ff0000"},
        {pixels({{0, 255, 0}}), "#00ff00"},
        // A chroma of 23 is left out, one of exactly 24 counts.
        {pixels({{123, 100, 100}}), "#808080"},
        {pixels({{124, 100, 100}}), "#7c6464"},
        // (200, 100, 50) lies in sector 0 (h = 1/3) with pure red, weighing 150 squared beside 255 squared.
        {pixels({{200, 100, 50}, {255, 0, 0}}), "#f11a0d"},
        // (50, 100, 200) lies in sector 7 (h = 11/3) with (0, 64, 255).
        {pixels({{50, 100, 200}, {0, 64, 255}}), "#0d49f1"},
        // Equal sums: the lower sector, whichever pixel came first.
        {pixels({{0, 0, 255}, {255, 0, 0}}), "#ff0000"},
        {pixels({{0, 0, 255}, {255, 0, 0}, {0, 0, 255}}), "#0000ff"},
        // A mean of exactly half rounds away from zero.
        {pixels({{255, 0, 0}, {255, 1, 0}}), "#ff0100"},
        // A trailing incomplete triple is not a pixel.
        {pixels({{255, 0, 0}}) + std::string("\0\xff", 2), "#ff0000"},
    };
    for (const auto& [rgb, tint] : cases) EXPECT_EQ(tint_of_rgb(rgb), tint) << rgb.size() << " bytes";
}

class PosterTint : public ::testing::Test {
protected:
    void SetUp() override {
        MORV_NEED_PROGRAMS("/usr/bin/ffmpeg");
        env.set("MORV_BIN_DIR", "/usr/bin");
    }
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
};

TEST_F(PosterTint, PicturesMadeByFfmpeg) {
    // Made in RGB: the same red through YUV comes back as (253, 0, 0).
    const fs::path grey = tmp.path() / "grey.png";
    const fs::path red = tmp.path() / "red.png";
    const fs::path tie = tmp.path() / "tie.png";
    testing_support::make_media({"-f", "lavfi", "-i", "color=gray:size=48x72,format=rgb24", "-frames:v", "1"},
                                grey);
    testing_support::make_media(
        {"-f", "lavfi", "-i", "color=red:size=240x360,format=rgb24", "-frames:v", "1"}, red);
    // Blue on the left half, red on the right, at the size the tint reads: neither wins on weight.
    testing_support::make_media(
        {"-f", "lavfi", "-i", "color=blue:size=12x36,format=rgb24", "-f", "lavfi", "-i",
         "color=red:size=12x36,format=rgb24", "-filter_complex", "[0][1]hstack", "-frames:v", "1"},
        tie);
    EXPECT_EQ(*poster_tint_color(grey), "#808080");
    EXPECT_EQ(*poster_tint_color(red), "#ff0000");
    EXPECT_EQ(*poster_tint_color(tie), "#ff0000");
}

TEST_F(PosterTint, FfmpegMissingFailingOrSilent) {
    testing_support::write_file(tmp.path() / "poster.png", "not a picture");
    const std::string failed = poster_tint_color(tmp.path() / "poster.png").error().message();
    EXPECT_TRUE(failed.starts_with("ffmpeg failed: ") && failed.size() > 15) << failed;

    const fs::path bin = tmp.path() / "bin";
    testing_support::write_program(bin / "ffmpeg", "echo '  said nothing  ' >&2\n");
    env.set("MORV_BIN_DIR", bin.string());
    EXPECT_EQ(poster_tint_color(tmp.path() / "poster.png").error().message(), "ffmpeg failed: said nothing");

    fs::create_directories(tmp.path() / "empty");
    env.set("MORV_BIN_DIR", (tmp.path() / "empty").string()).set("PATH", (tmp.path() / "empty").string());
    EXPECT_EQ(poster_tint_color(tmp.path() / "poster.png").error().message(),
              "ffmpeg was not found. Install it or put it on PATH.");
}

}  // namespace
