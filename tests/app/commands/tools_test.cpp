// The helper-program commands through the headless host: the real ffmpeg and ffprobe for the
// statuses, and a fake winget on PATH for installing and updating.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/headless_host.hpp"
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

std::string winget_line(std::string_view verb, std::string_view package) {
    return std::string(verb) + " --id " + std::string(package) +
           " --exact --source winget --silent --disable-interactivity --accept-package-agreements "
           "--accept-source-agreements\n";
}

std::string missing(std::string_view name) {
    return R"({"name":")" + std::string(name) + R"(","path":null,"version":null})";
}

class ToolCommands : public ::testing::Test {
protected:
    ToolCommands() {
        fs::create_directories(bin);
        fs::create_directories(tools);
        // Only what the fakes need is on PATH, so the system's own helpers are not found.
        fs::create_directories(utilities);
        for (const char* name : {"chmod", "cat"}) fs::create_symlink(fs::path("/bin") / name, utilities / name);
        env.set("MORV_BIN_DIR", bin.string())
            .set("PATH", tools.string() + ":" + utilities.string())
            .set("HOME", (tmp.path() / "home").string())
            .set("MORV_TEST_LOG", log.string());
    }

    Outcome call(std::string_view name, const std::string& json) { return call_command(app, name, json); }

    // A fake winget that logs its arguments, then runs the body with the verb in $1.
    void fake_winget(const std::string& body) {
        write_program(tools / "winget", "echo \"$*\" >> \"$MORV_TEST_LOG\"\n" + body);
    }
    // What winget runs to put a helper in place.
    std::string installs(const std::string& name) {
        const std::string target = (bin / name).string();
        return "printf '#!/bin/sh\\necho \"" + name + " 7.1 Copyright the makers\"\\n' > '" + target + "'; chmod +x '" +
               target + "'\n";
    }
    std::string found(const std::string& name, const std::string& version) {
        return R"({"name":")" + name + R"(","path":")" + (bin / name).string() + R"(","version":")" + version + R"("})";
    }

    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    fs::path bin = tmp.path() / "bin";
    fs::path tools = tmp.path() / "tools";
    fs::path utilities = tmp.path() / "utilities";
    fs::path log = tmp.path() / "winget.log";
    HeadlessHost host{tmp.path() / "data"};
    App app{host};
};

TEST_F(ToolCommands, StatusesOfThreeHelpersNoneInstalled) {
    EXPECT_EQ(text_of(call("tool_statuses", "{}")),
              "[" + missing("ffmpeg") + "," + missing("ffprobe") + "," + missing("yt-dlp") + "]");
    EXPECT_EQ(text_of(call("download_tool", "{}")), missing("yt-dlp"));
}

TEST_F(ToolCommands, StatusesOfTheRealFfmpegAndFfprobe) {
    for (const char* name : {"ffmpeg", "ffprobe"}) fs::create_symlink(fs::path("/usr/bin") / name, bin / name);
    write_program(bin / "yt-dlp", "echo 2026.01.31\n");
    write_program(bin / "uv", "echo 'uv 0.9.0'\n");  // never asked: uv is not shown
    auto statuses = core::json::json_value_from_str(text_of(call("tool_statuses", "{}")));
    ASSERT_TRUE(statuses.ok());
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

TEST_F(ToolCommands, InstallingRunsWingetForTheHelpersPackage) {
    fake_winget(installs("ffprobe"));
    EXPECT_EQ(text_of(call("install_tool", R"({"name":"ffprobe"})")), found("ffprobe", "ffprobe 7.1"));
    EXPECT_EQ(read_text(log), winget_line("install", "Gyan.FFmpeg"));

    // Installed already: winget runs all the same, and the helper found afterwards is the answer
    // whatever winget said.
    fake_winget("echo 'Found an existing package already installed.'; exit 1\n");
    EXPECT_EQ(text_of(call("install_tool", R"({"name":"ffprobe"})")), found("ffprobe", "ffprobe 7.1"));
    EXPECT_EQ(read_text(log), winget_line("install", "Gyan.FFmpeg") + winget_line("install", "Gyan.FFmpeg"));
}

TEST_F(ToolCommands, ANameOutsideTheListRunsNothing) {
    fake_winget("exit 0\n");
    for (std::string command : {"install_tool", "update_tool"})
        for (std::string name : {"FFmpeg", "python", ""})
            EXPECT_EQ(error_of(call(command, R"({"name":")" + name + R"("})")),
                      "`" + name + "` is not a helper this app installs.")
                << command;
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(ToolCommands, AHelperStillMissingAfterWingetGetsWingetsLastWords) {
    fake_winget("echo 'No package found matching input criteria.'; echo '  ' >&2; exit 1\n");
    EXPECT_EQ(error_of(call("install_tool", R"({"name":"yt-dlp"})")),
              "winget could not install yt-dlp: No package found matching input criteria.");
    fake_winget("exit 0\n");
    EXPECT_EQ(error_of(call("install_tool", R"({"name":"yt-dlp"})")), "winget could not install yt-dlp: no reason given");
}

TEST_F(ToolCommands, UpdatingAHelperThatWasNeverInstalledInstallsIt) {
    fake_winget("if [ \"$1\" = upgrade ]; then echo 'No installed package found matching input criteria.'; exit 1; fi\n" +
                installs("uv"));
    EXPECT_EQ(text_of(call("update_tool", R"({"name":"uv"})")), found("uv", "uv 7.1"));
    EXPECT_EQ(read_text(log), winget_line("upgrade", "astral-sh.uv") + winget_line("install", "astral-sh.uv"));

    // When even the install leaves nothing, the failure still speaks of the update.
    fs::remove(bin / "uv");
    fake_winget("if [ \"$1\" = upgrade ]; then echo 'No installed package found matching input criteria.'; exit 1; fi\n"
                "echo 'Download failed: 0x80072efd' >&2; exit 1\n");
    EXPECT_EQ(error_of(call("update_tool", R"({"name":"uv"})")), "winget could not update uv: Download failed: 0x80072efd");
}

TEST_F(ToolCommands, UpdatingAnUpToDateHelperAnswersItsStateButAFailedUpgradeFails) {
    write_program(bin / "ffmpeg", "echo 'ffmpeg version 6.0 Copyright (c) 2000-2023'\n");
    fake_winget("echo 'No available upgrade found.'; exit 43\n");
    EXPECT_EQ(text_of(call("update_tool", R"({"name":"ffmpeg"})")), found("ffmpeg", "ffmpeg version 6.0"));
    // The old copy is still there, but the upgrade did not happen: that is no success.
    fake_winget("echo 'Installer failed with exit code: 1603'; exit 1\n");
    EXPECT_EQ(error_of(call("update_tool", R"({"name":"ffmpeg"})")),
              "winget could not update ffmpeg: Installer failed with exit code: 1603");
}

TEST_F(ToolCommands, WithoutWingetTheUserIsToldWhereToGetIt) {
    for (std::string command : {"install_tool", "update_tool"})
        EXPECT_EQ(error_of(call(command, R"({"name":"ffmpeg"})")),
                  "winget was not found, and it is what installs the helper programs on Windows. Get App Installer "
                  "from the Microsoft Store, then try again.");
}

TEST_F(ToolCommands, ArgumentErrors) {
    EXPECT_EQ(error_of(call("install_tool", "{}")),
              "invalid args `name` for command `install_tool`: command install_tool missing required key name");
    EXPECT_EQ(error_of(call("update_tool", R"({"name":null})")),
              "invalid args `name` for command `update_tool`: invalid type: null, expected a string");
}

}  // namespace
