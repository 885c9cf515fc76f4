// Showing a file in the file manager on a computer that has none: no session bus to ask, and no
// program registered for folders. The user is told where the file is.

#include <gtest/gtest.h>

#include <filesystem>

#include "shell/gio_desktop.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

TEST(ShowInFileManager, WithNothingToShowItTheSentenceGivesThePath) {
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    // Read by GIO when it first looks for programs, so set before anything here asks.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp.path() / "no-bus").string())
        .set("XDG_DATA_HOME", (tmp.path() / "data").string())
        .set("XDG_DATA_DIRS", (tmp.path() / "system-data").string())
        .set("XDG_CONFIG_HOME", (tmp.path() / "config").string())
        .set("XDG_CONFIG_DIRS", (tmp.path() / "system-config").string());
    const fs::path film = tmp.path() / "Harbour Night" / "harbour night.mp4";
    testing_support::write_file(film, "");

    auto shown = shell::show_in_file_manager({film, tmp.path() / "other.srt"});
    ASSERT_FALSE(shown.ok());
    EXPECT_EQ(shown.error().message(),
              "No file manager is set up on this computer. The file is at " + film.string() + ".");
    // A relative path is told in full.
    env.chdir(tmp.path() / "Harbour Night");
    EXPECT_EQ(shell::show_in_file_manager({"harbour night.mp4"}).error().message(),
              "No file manager is set up on this computer. The file is at " + film.string() + ".");
    // Nothing asked, nothing to show.
    EXPECT_TRUE(shell::show_in_file_manager({}).ok());
}

}  // namespace
