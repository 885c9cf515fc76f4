// Installing and updating helper programs through winget, with a fake winget on PATH that
// records its arguments and answers in the real one's words. Built where winget is the installer.
#if defined(_WIN32)

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/helpers/install.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::helpers;
using testing_support::read_text;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_program;
namespace fs = std::filesystem;

std::string winget_args(std::string_view verb, std::string_view id) {
    return std::string(verb) + " --id " + std::string(id) +
           " --exact --source winget --silent --disable-interactivity --accept-package-agreements "
           "--accept-source-agreements\n";
}

class WingetHelpers : public ::testing::Test {
protected:
    WingetHelpers() {
        fs::create_directories(bin);
        fs::create_directories(tools);
        // The fakes need a few utilities, but /usr/bin may hold real helpers (yt-dlp) that
        // must not be found: PATH gets links to those utilities alone.
        fs::create_directories(utilities);
        for (const char* name : {"chmod", "cat"}) fs::create_symlink(fs::path("/bin") / name, utilities / name);
        // The helpers live in MORV_BIN_DIR; winget is found on PATH, the way the system finds it.
        env.set("MORV_BIN_DIR", bin.string())
            .set("PATH", tools.string() + ":" + utilities.string())
            .set("HOME", (tmp.path() / "home").string())
            .set("MORV_TEST_LOG", log.string());
    }
    // A fake winget: logs its arguments, then runs the given script with the verb in $1.
    void fake_winget(const std::string& body) {
        write_program(tools / "winget", "echo \"$*\" >> \"$MORV_TEST_LOG\"\n" + body);
    }
    // The lines winget "installs" a helper with.
    std::string installs(const std::string& name) {
        return "printf '#!/bin/sh\\necho \"" + name + " 2.0 Copyright x\"\\n' > '" + (bin / name).string() +
               "'; chmod +x '" + (bin / name).string() + "'\n";
    }
    void helper_present(const std::string& name) {
        write_program(bin / name, "echo '" + name + " 1.0'\n");
    }

    TempDir tmp;
    fs::path bin = tmp.path() / "bin";
    fs::path tools = tmp.path() / "tools";
    fs::path utilities = tmp.path() / "utilities";
    fs::path log = tmp.path() / "winget.log";
    ScopedEnv env;
};

TEST_F(WingetHelpers, PackagesOfTheHelpers) {
    EXPECT_EQ(winget_package_id("ffmpeg"), "Gyan.FFmpeg");
    EXPECT_EQ(winget_package_id("ffprobe"), "Gyan.FFmpeg");
    EXPECT_EQ(winget_package_id("uv"), "astral-sh.uv");
    EXPECT_EQ(winget_package_id("yt-dlp"), "yt-dlp.yt-dlp");
    EXPECT_EQ(winget_package_id("FFmpeg"), std::nullopt);
    EXPECT_EQ(winget_package_id("claude"), std::nullopt);
}

TEST_F(WingetHelpers, InstallRunsWingetWithItsPackageAndAnswersTheNewState) {
    fake_winget(installs("ffprobe") + "exit 0\n");
    auto status = install_helper("ffprobe");
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_EQ(read_text(log), winget_args("install", "Gyan.FFmpeg"));
    EXPECT_EQ(*status, (ToolStatus{"ffprobe", (bin / "ffprobe").string(), "ffprobe 2.0"}));
}

TEST_F(WingetHelpers, InstallJudgesByTheHelperNotByWingetsExitCode) {
    // winget complains, yet the helper is there: the install counts.
    fake_winget(installs("yt-dlp") + "echo 'Installer hash does not match.'; exit 1\n");
    auto status = install_helper("yt-dlp");
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_EQ(status->path, (bin / "yt-dlp").string());

    // winget says all is well, but nothing can be found: its last words are the reason.
    fs::remove(bin / "yt-dlp");
    fake_winget("echo 'Found yt-dlp [yt-dlp.yt-dlp]'; echo 'Successfully installed' >&2; echo '  ' >&2; exit 0\n");
    EXPECT_EQ(install_helper("yt-dlp").error().message(), "winget could not install yt-dlp: Successfully installed");
    fake_winget("exit 0\n");
    EXPECT_EQ(install_helper("yt-dlp").error().message(), "winget could not install yt-dlp: no reason given");
}

TEST_F(WingetHelpers, ANameOutsideTheTableFailsBeforeWingetStarts) {
    fake_winget("exit 0\n");
    for (auto update : {false, true}) {
        auto status = winget_helper("claude", update);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message(), "`claude` is not a helper this app installs.");
    }
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(WingetHelpers, WithoutWingetTheUserIsToldWhereToGetIt) {
    env.set("PATH", (tmp.path() / "empty").string());
    for (auto update : {false, true}) {
        auto status = winget_helper("uv", update);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message(),
                  "winget was not found, and it is what installs the helper programs on Windows. Get App Installer "
                  "from the Microsoft Store, then try again.");
    }
}

TEST_F(WingetHelpers, UpdatingAHelperThatWasNeverInstalledInstallsIt) {
    fake_winget("if [ \"$1\" = upgrade ]; then echo 'No installed package found matching input criteria.'; exit 1; fi\n" +
                installs("uv"));
    auto status = update_helper("uv");
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_EQ(read_text(log), winget_args("upgrade", "astral-sh.uv") + winget_args("install", "astral-sh.uv"));
    EXPECT_EQ(status->version, "uv 2.0");

    // The fallback failing still speaks of the update, with the install's last words.
    fs::remove(bin / "uv");
    fake_winget("if [ \"$1\" = upgrade ]; then echo 'No installed package found matching input criteria.' >&2; "
                "exit 1; fi\necho 'Download failed.'; exit 1\n");
    EXPECT_EQ(update_helper("uv").error().message(), "winget could not update uv: Download failed.");
}

TEST_F(WingetHelpers, UpdatingAHelperThatIsUpToDateAnswersItsState) {
    helper_present("ffmpeg");
    for (std::string words : {"No available upgrade found.",
                              "No newer package versions are available from the configured sources."}) {
        fake_winget("echo 'Found an existing package already installed.'; echo '" + words + "'; exit 43\n");
        auto status = update_helper("ffmpeg");
        ASSERT_TRUE(status.ok()) << words << ": " << status.error().message();
        EXPECT_EQ(*status, (ToolStatus{"ffmpeg", (bin / "ffmpeg").string(), "ffmpeg 1.0"}));
    }
    // A clean upgrade answers the new state.
    fake_winget(installs("ffmpeg") + "exit 0\n");
    EXPECT_EQ(update_helper("ffmpeg")->version, "ffmpeg 2.0");
}

TEST_F(WingetHelpers, AFailedUpgradeIsAFailureEvenWithTheOldCopyInPlace) {
    helper_present("yt-dlp");
    fake_winget("echo 'Installer failed with exit code: 1603' >&2; echo >&2; exit 1\n");
    auto status = update_helper("yt-dlp");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "winget could not update yt-dlp: Installer failed with exit code: 1603");
    EXPECT_EQ(read_text(log), winget_args("upgrade", "yt-dlp.yt-dlp"));  // no install after it
}

}  // namespace

#endif
