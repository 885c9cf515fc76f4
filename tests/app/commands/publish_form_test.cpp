// The commands that fill the Publish screen's form, on files made for the test: the episodes and
// banner of a film folder, and the tint of an ffmpeg-made poster.

#include <gtest/gtest.h>

#include <string>

#include "app/headless_host.hpp"
#include "core/library/film_folder.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/outcomes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace app;
using testing_support::error_of;
using testing_support::quoted;
using testing_support::text_of;
namespace fs = std::filesystem;

// Checks which files publish_found picks from a folder by their names, and which colour
// publish_tint reads from a picture with ffmpeg. Each test makes its files in its own temp folder
// and passes their paths as quoted JSON to a fresh App.
class PublishForm : public ::testing::Test {
protected:
    PublishForm() { env.set("MORV_BIN_DIR", "/usr/bin"); }
    Outcome call(std::string_view name, const std::string& json) { return call_command(app, name, json); }

    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    HeadlessHost host{tmp.path() / "data"};
    App app{host};
};

TEST_F(PublishForm, FoundEpisodesAndBanner) {
    const fs::path dir = tmp.path() / "Film";
    for (const char* name : {"Film ep-2.mp4", "Film ep-10.mp4", "Film ep-2.MP4", "Film ep-2.webm", "Film.mp4",
                             "Film.banner.jpg", "Film.thumbnail.jpg"})
        testing_support::write_file(dir / name, "x");
    // Episodes come in text order, so ep-10 precedes ep-2 because 1 sorts before 2. The .MP4, the
    // .webm and the film without an episode number are left out.
    EXPECT_EQ(text_of(call("publish_found", R"({"dir":)" + quoted(dir) + R"(,"stem":"Film"})")),
              R"({"episodes":[)" + quoted(dir / "Film ep-10.mp4") + "," + quoted(dir / "Film ep-2.mp4") +
                  R"(],"banner":)" + quoted(dir / "Film.banner.jpg") + "}");
    // The stem selects only the banner: with another stem the same episodes are found, but no
    // banner.
    EXPECT_EQ(text_of(call("publish_found", R"({"dir":)" + quoted(dir) + R"(,"stem":"Other"})")),
              R"({"episodes":[)" + quoted(dir / "Film ep-10.mp4") + "," + quoted(dir / "Film ep-2.mp4") +
                  R"(],"banner":null})");
    EXPECT_EQ(
        error_of(call("publish_found", R"({"dir":)" + quoted(tmp.path() / "none") + R"(,"stem":"Film"})")),
        core::library::film_folder_gone(tmp.path() / "none").message());
}

TEST_F(PublishForm, TintOfAPoster) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg");
    const fs::path poster = tmp.path() / "poster.png";
    // One plain frame leaves a single possible tint, and rgb24 avoids a YUV conversion that could
    // shift it.
    testing_support::make_media(
        {"-f", "lavfi", "-i", "color=0x2050c0:size=64x96,format=rgb24", "-frames:v", "1"}, poster);
    EXPECT_EQ(text_of(call("publish_tint", R"({"poster":)" + quoted(poster) + "}")), "\"#2050c0\"");
    // Only the start is compared, since what follows depends on the failure.
    EXPECT_TRUE(error_of(call("publish_tint", R"({"poster":)" + quoted(tmp.path() / "none.png") + "}"))
                    .starts_with("ffmpeg failed: "));
}

}  // namespace
