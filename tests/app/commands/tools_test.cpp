// The helper-program commands through the headless host: the real ffmpeg and ffprobe for the
// statuses, and a fake pkcon and a fake uv in the bin folder for installing and updating.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/headless_host.hpp"
#include "tests/support/fake_installers.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/outcomes.hpp"

namespace {

using namespace app;
using testing_support::error_of;
using testing_support::text_of;
using testing_support::read_text;
using testing_support::write_program;
namespace fs = std::filesystem;

// Runs the helper commands against a bin folder and a PATH that the fixture controls, so which
// programs exist is decided by each test. A test writes fake installers or helpers into bin, calls
// a command, then compares the JSON answer and, for installers, the log of command lines they were
// run with. Programs are put in place after the App is built, so the commands must look them up at
// call time. The log grows through a test, and its order shows which installer steps ran.
std::string missing(std::string_view name) {
    return R"({"name":")" + std::string(name) + R"(","path":null,"version":null})";
}

class ToolCommands : public ::testing::Test {
protected:
    ToolCommands() {
        fs::create_directories(bin);
        // Only what the fakes need is on PATH, so the system's own helpers are not found.
        fs::create_directories(utilities);
        // The fakes are shell scripts and still need these four programs once PATH is cut down to
        // this folder. Keeping the whole of /bin on PATH could let a real helper be found and
        // spoil the "not installed" cases.
        for (const char* name : {"chmod", "cat", "mkdir", "dirname"})
            fs::create_symlink(fs::path("/bin") / name, utilities / name);
        // HOME is moved as well because uv puts yt-dlp under ~/.local/bin; with the real home a
        // test could find or change the user's own copy.
        env.set("MORV_BIN_DIR", bin.string())
            .set("PATH", utilities.string())
            .set("HOME", (tmp.path() / "home").string())
            .set("MORV_TEST_LOG", log.string());
    }

    Outcome call(std::string_view name, const std::string& json) { return call_command(app, name, json); }

    // What the ffmpeg package brings: both programs.
    std::string package_installs() {
        return testing_support::installs_helper("'" + (bin / "ffmpeg").string() + "'", "ffmpeg 7.1 Copyright x") +
               testing_support::installs_helper("'" + (bin / "ffprobe").string() + "'", "ffprobe 7.1 Copyright x");
    }
    // Fits only helpers that lie in bin; a yt-dlp installed by uv lands under HOME and needs its
    // own expected text.
    std::string found(const std::string& name, const std::string& version) {
        return R"({"name":")" + name + R"(","path":")" + (bin / name).string() + R"(","version":")" + version + R"("})";
    }

    // The paths below are built from tmp, so it has to stay declared before them.
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    fs::path bin = tmp.path() / "bin";
    fs::path utilities = tmp.path() / "utilities";
    fs::path log = tmp.path() / "installers.log";
    HeadlessHost host{tmp.path() / "data"};
    App app{host};
};

TEST_F(ToolCommands, StatusesOfThreeHelpersNoneInstalled) {
    // A helper that is not there is a normal answer with null path and version, not an error, and
    // the order of the three is fixed.
    EXPECT_EQ(text_of(call("tool_statuses", "{}")),
              "[" + missing("ffmpeg") + "," + missing("ffprobe") + "," + missing("yt-dlp") + "]");
    EXPECT_EQ(text_of(call("download_tool", "{}")), missing("yt-dlp"));
}

TEST_F(ToolCommands, StatusesOfTheRealFfmpegAndFfprobe) {
    // Needs both programs in /usr/bin. The links are made in bin, and the path reported must be
    // the link's and not its target.
    for (const char* name : {"ffmpeg", "ffprobe"}) fs::create_symlink(fs::path("/usr/bin") / name, bin / name);
    write_program(bin / "yt-dlp", "echo 2026.01.31\n");
    write_program(bin / "uv", "echo 'uv 0.9.0'\n");  // never asked: uv is not shown
    auto statuses = core::json::json_value_from_str(text_of(call("tool_statuses", "{}")));
    ASSERT_TRUE(statuses.ok());
    // Stops the test here if the count is off, since the code below indexes the list up to 2.
    ASSERT_EQ(statuses->as_array().size(), 3u);
    for (int i = 0; i < 2; ++i) {
        const auto& status = statuses->as_array()[i];
        const std::string name = i == 0 ? "ffmpeg" : "ffprobe";
        EXPECT_EQ(status.find("name")->as_string(), name);
        EXPECT_EQ(status.find("path")->as_string(), (bin / name).string());
        const std::string version = status.find("version")->as_string();
        EXPECT_EQ(version.rfind(name + " version ", 0), 0u) << version;
        EXPECT_EQ(version.find("Copyright"), std::string::npos) << version;
    }
    EXPECT_EQ(*core::json::to_compact_json(statuses->as_array()[2]), found("yt-dlp", "2026.01.31"));
    EXPECT_EQ(text_of(call("download_tool", "{}")), found("yt-dlp", "2026.01.31"));
}

TEST_F(ToolCommands, InstallingFfprobeAsksPackageKitForTheFfmpegPackage) {
    testing_support::write_fake_pkcon(bin, package_installs());
    // One package brings both programs, but the answer is about the one asked for, ffprobe.
    EXPECT_EQ(text_of(call("install_tool", R"({"name":"ffprobe"})")), found("ffprobe", "ffprobe 7.1"));
    EXPECT_EQ(read_text(log), "pkcon --noninteractive install ffmpeg\n");

    // Installed already: pkcon runs all the same, finds nothing to install, and the helper found
    // is the answer.
    testing_support::write_packagekit_pkcon(bin, bin, {"7.1", "7.1"});
    EXPECT_EQ(text_of(call("install_tool", R"({"name":"ffprobe"})")), found("ffprobe", "ffprobe 7.1"));
    // The log is not cleared between the two installs, so the same command stands in it twice.
    EXPECT_EQ(read_text(log), "pkcon --noninteractive install ffmpeg\npkcon --noninteractive install ffmpeg\n");
}

TEST_F(ToolCommands, ANameOutsideTheListRunsNothing) {
    testing_support::write_fake_pkcon(bin, "exit 0\n");
    testing_support::write_fake_uv(bin, "exit 0\n");
    // Names are matched exactly: "FFmpeg" fails on its capitals, and uv is refused although the
    // app runs it itself, because it is not offered as a helper.
    for (std::string command : {"install_tool", "update_tool"})
        for (std::string name : {"FFmpeg", "python", "uv", ""})
            EXPECT_EQ(error_of(call(command, R"({"name":")" + name + R"("})")),
                      "`" + name + "` is not a helper this app installs.")
                << command;
    // The fakes log their command line when run, so a missing log means that neither was started.
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(ToolCommands, AHelperStillMissingAfterTheInstallerGetsItsLastWords) {
    // The reason is on standard output while standard error holds only spaces. The blank line has
    // to be passed over, or the user would get an empty reason.
    testing_support::write_fake_uv(bin, "echo 'error: No solution found when resolving tool dependencies'; echo '  ' >&2; exit 1\n");
    EXPECT_EQ(error_of(call("install_tool", R"({"name":"yt-dlp"})")),
              "uv could not install yt-dlp: error: No solution found when resolving tool dependencies");
    // This pkcon reports success but installs nothing. Whether the helper can be found afterwards
    // decides the outcome, not the exit code.
    testing_support::write_fake_pkcon(bin, "exit 0\n");
    EXPECT_EQ(error_of(call("install_tool", R"({"name":"ffmpeg"})")), "pkcon could not install ffmpeg: no reason given");
}

TEST_F(ToolCommands, UpdatingAHelperThatWasNeverInstalledInstallsIt) {
    // In "uv tool upgrade yt-dlp" the second argument is "upgrade", so the fake fails that call
    // with code 2 and lets "uv tool install yt-dlp" go on to write the program.
    testing_support::write_fake_uv(
        bin, "if [ \"$2\" = upgrade ]; then echo 'error: `yt-dlp` is not installed' >&2; exit 2; fi\n" +
                 testing_support::uv_installs_ytdlp("2026.12.01"));
    EXPECT_EQ(text_of(call("update_tool", R"({"name":"yt-dlp"})")),
              R"({"name":"yt-dlp","path":")" + (tmp.path() / "home" / ".local" / "bin" / "yt-dlp").string() +
                  R"(","version":"2026.12.01"})");
    // The order matters: upgrade is tried first, and install follows only because the upgrade left
    // no helper.
    EXPECT_EQ(read_text(log), "uv tool upgrade yt-dlp\nuv tool install yt-dlp\n");

    // When even the install leaves nothing, the failure still speaks of the update.
    testing_support::write_packagekit_pkcon(bin, bin,
                                            {"", "7.1", testing_support::FfmpegPackage::Transaction::refused});
    EXPECT_EQ(error_of(call("update_tool", R"({"name":"ffmpeg"})")),
              "pkcon could not update ffmpeg: Fatal error: Failed to obtain authentication.");
}

TEST_F(ToolCommands, WithoutPackageKitTheUserGetsTheCommandForATerminal) {
    // No pkcon was written to bin and PATH has none, so the app can only name a command. For
    // ffprobe that command has to name the ffmpeg package, and the update form uses
    // --only-upgrade.
    EXPECT_EQ(error_of(call("install_tool", R"({"name":"ffmpeg"})")),
              "ffmpeg could not be installed from here: this computer has no package service (PackageKit). Install "
              "it in a terminal with: sudo apt install ffmpeg");
    EXPECT_EQ(error_of(call("update_tool", R"({"name":"ffprobe"})")),
              "ffprobe could not be updated from here: this computer has no package service (PackageKit). Update "
              "it in a terminal with: sudo apt install --only-upgrade ffmpeg");
}

TEST_F(ToolCommands, ArgumentErrors) {
    // A missing name and a null name are told apart: the first is reported as a missing key, the
    // second as a wrong type.
    EXPECT_EQ(error_of(call("install_tool", "{}")),
              "invalid args `name` for command `install_tool`: command install_tool missing required key name");
    EXPECT_EQ(error_of(call("update_tool", R"({"name":null})")),
              "invalid args `name` for command `update_tool`: invalid type: null, expected a string");
}

}  // namespace
