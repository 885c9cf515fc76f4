// Installing, updating and reading the state of the offline add-on, with a fake uv in the helper
// folder and a fake Python that the fake uv's venv step puts where the add-on's Python belongs.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/addon/install.hpp"
#include "core/addon/script.hpp"
#include "core/json/json.hpp"
#include "tests/support/fake_installers.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::addon;
using testing_support::read_text;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;
using testing_support::write_program;
namespace fs = std::filesystem;

class AddonInstall : public ::testing::Test {
protected:
    AddonInstall() {
        testing_support::use_fake_programs(env, home, bin, log, fake_python);
        python_answers("echo '{\"type\": \"progress\", \"fraction\": 0.1, \"note\": \"Downloading\"}'\n"
                       "echo '{\"type\": \"result\", \"value\": {}}'\n");
        // uv logs its arguments; its venv step puts the fake Python in place and passes on failures
        // the test asks for through MORV_TEST_FAIL ("venv" or "pip").
        write_program(bin / "uv",
                      "echo \"uv $*\" >> \"$MORV_TEST_LOG\"\n"
                      "if [ \"$1\" = \"$MORV_TEST_FAIL\" ]; then printf \"$MORV_TEST_FAIL_OUT\"; "
                      "printf \"$MORV_TEST_FAIL_ERR\" >&2; exit 2; fi\n" +
                          testing_support::uv_venv_takes_fake_python);
    }
    // The fake Python: logs its arguments, a chosen variable and its input, then answers.
    void python_answers(const std::string& answer) {
        write_program(fake_python, "echo \"python $* HF_HOME=$HF_HOME TORCH_HOME=$TORCH_HOME\" >> \"$MORV_TEST_LOG\"\n"
                                   "if [ \"$1\" != -c ]; then cat > \"$MORV_TEST_LOG.stdin\"; fi\n" +
                                       answer);
    }
    fs::path addon() const { return home / ".morvell" / "offline-addon"; }
    std::string python() const { return (addon() / "venv" / "bin" / "python").string(); }
    std::string python_line(const std::string& args) const {
        return "python " + args + " HF_HOME=" + (addon() / "hf").string() + " TORCH_HOME=" + (addon() / "torch").string() +
               "\n";
    }
    std::string install_log() const {
        return "uv venv --quiet --allow-existing --python 3.12 " + (addon() / "venv").string() + "\n" +
               "uv pip install --quiet --torch-backend auto --python " + python() +
               " whisperx==3.8.6 demucs==4.1.0\n" + python_line((addon() / "addons.py").string());
    }

    TempDir tmp;
    fs::path home = tmp.path() / "home";
    fs::path bin = tmp.path() / "bin";
    fs::path log = tmp.path() / "log";
    fs::path fake_python = tmp.path() / "fake-python";
    ScopedEnv env;
};

TEST_F(AddonInstall, FoldersEnvironmentAndRequirements) {
    EXPECT_EQ(user_data_dir(), home / ".morvell");
    EXPECT_EQ(addon_dir(), addon());
    EXPECT_EQ(addon_python(), fs::path(python()));
    EXPECT_EQ(addon_marker_path(), addon() / "installed");
    EXPECT_EQ(addon_env(), (std::vector<std::pair<std::string, std::string>>{
                               {"HF_HOME", (addon() / "hf").string()}, {"TORCH_HOME", (addon() / "torch").string()}}));
    EXPECT_EQ(split_requirement(addon_requirements[0]), "whisperx");
    EXPECT_EQ(split_requirement(addon_requirements[1]), "demucs");
    EXPECT_EQ(split_requirement("a==1==2"), "a");
    EXPECT_EQ(split_requirement("plain"), "plain");

    env.unset("HOME").set("USERPROFILE", "/users/ada");
    EXPECT_EQ(addon_dir(), fs::path("/users/ada/.morvell/offline-addon"));
    // With neither, the account's home folder: never a folder relative to where the app started.
    env.unset("USERPROFILE");
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_TRUE(account && account->pw_dir && account->pw_dir[0] == '/');
    EXPECT_EQ(user_data_dir(), fs::path(account->pw_dir) / ".morvell");
    EXPECT_EQ(addon_dir(), fs::path(account->pw_dir) / ".morvell" / "offline-addon");
    EXPECT_TRUE(addon_dir().is_absolute());
    // A home that is no full path counts as none.
    for (const char* relative : {"", "home", "./home"}) {
        env.set("HOME", relative);
        EXPECT_EQ(user_data_dir(), fs::path(account->pw_dir) / ".morvell") << "HOME=" << relative;
    }
}

TEST_F(AddonInstall, OnlyTheMarkerFileTellsItIsInstalled) {
    auto status = read_addon_status();
    EXPECT_EQ(status, (AddonStatus{false, addon()}));
    EXPECT_EQ(*json::to_compact_json(status), "{\"installed\":false,\"dir\":\"" + addon().string() + "\"}");

    // An environment without the marker is not an installed add-on; a folder named like it is not one either.
    fs::create_directories(addon() / "venv" / "bin");
    fs::create_directories(addon() / "installed");
    EXPECT_FALSE(read_addon_status().installed);
    fs::remove(addon() / "installed");
    write_file(addon() / "installed", "anything at all");
    EXPECT_TRUE(read_addon_status().installed);
    fs::remove(addon() / "installed");
    EXPECT_FALSE(read_addon_status().installed);
}

TEST_F(AddonInstall, AnInstallRunsEveryStepAndLeavesTheMarker) {
    auto status = install_addon();
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_EQ(*status, (AddonStatus{true, addon()}));
    EXPECT_EQ(read_text(log), install_log());
    EXPECT_EQ(read_text(log.string() + ".stdin"), "{\"type\":\"request\",\"method\":\"prepare\"}\n");
    EXPECT_EQ(read_text(addon() / "addons.py"), addon_script());
    EXPECT_EQ(read_text(addon() / "installed"), "whisperx==3.8.6\ndemucs==4.1.0");

    // Installing again goes over the same steps and keeps the environment uv allows to exist.
    fs::remove(log);
    ASSERT_TRUE(install_addon().ok());
    EXPECT_EQ(read_text(log), install_log());
}

// Here the user installs uv: without it the install and the update stop at once with the sentence
// that says how to get it on this system. winget, were one on the path, is not what installs it here.
TEST_F(AddonInstall, AMissingUvIsNamedWithHowToGetItOnThisSystem) {
    fs::remove(bin / "uv");
    write_program(bin / "winget", "echo \"winget $*\" >> \"$MORV_TEST_LOG\"\n");
    const std::string linux_sentence =
        "uv was not found, and it is what installs the offline add-on. Install it with "
        "\"pipx install uv\", or from your distribution's packages where it has one, then try again.";
    auto installed = install_addon();
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().message(), linux_sentence);
    auto updated = update_addon();
    ASSERT_FALSE(updated.ok());
    EXPECT_EQ(updated.error().message(), linux_sentence);
    EXPECT_FALSE(fs::exists(log));  // nothing was run
    EXPECT_FALSE(read_addon_status().installed);
}

TEST_F(AddonInstall, AFailingStepEndsTheInstallWithItsNoteAndLastLine) {
    struct Case {
        std::string step, out, err, message;
    };
    const Case cases[] = {
        {"venv", "", "error: No interpreter found for Python 3.12\\n\\n",
         "Making the Python environment failed: error: No interpreter found for Python 3.12"},
        {"pip", "Resolved 80 packages\\n", "  x No solution found when resolving dependencies  \\n \\n",
         "Installing WhisperX and Demucs failed: x No solution found when resolving dependencies"},
        {"pip", "only on stdout\\n", "", "Installing WhisperX and Demucs failed: only on stdout"},
        {"pip", " \\n", "\\n", "Installing WhisperX and Demucs failed: no reason given"},
    };
    for (const auto& c : cases) {
        env.set("MORV_TEST_FAIL", c.step).set("MORV_TEST_FAIL_OUT", c.out).set("MORV_TEST_FAIL_ERR", c.err);
        auto status = install_addon();
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message(), c.message);
        EXPECT_FALSE(read_addon_status().installed);
    }
}

TEST_F(AddonInstall, PreparingCountsOnlyAResultLineInTheScriptsSpacing) {
    struct Case {
        std::string answer;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        // The exit code is not what decides.
        {"echo '{\"type\": \"result\", \"value\": {}}'; exit 3\n", std::nullopt},
        {"echo 'Traceback'; echo 'OSError: disk full' >&2; echo '  ' >&2; exit 0\n",
         "Downloading the add-on's models failed: OSError: disk full"},
        {"echo '{\"type\":\"result\",\"value\":{}}'; echo 'compact is not the script' >&2\n",
         "Downloading the add-on's models failed: compact is not the script"},
        {"echo '{\"type\": \"progress\", \"fraction\": 0.8, \"note\": \"Downloading the Demucs model\"}'\n",
         "Downloading the add-on's models failed: {\"type\": \"progress\", \"fraction\": 0.8, \"note\": \"Downloading "
         "the Demucs model\"}"},
        {"exit 1\n", "Downloading the add-on's models failed: no reason given"},
    };
    for (const auto& c : cases) {
        python_answers(c.answer);
        fs::remove(addon() / "installed");
        auto status = install_addon();
        if (c.message) {
            ASSERT_FALSE(status.ok()) << c.answer;
            EXPECT_EQ(status.error().message(), *c.message);
            EXPECT_FALSE(read_addon_status().installed);
        } else {
            EXPECT_TRUE(status.ok()) << status.error().message();
        }
    }
}

TEST_F(AddonInstall, UpdatingUpgradesInPlaceAndChecksTheImports) {
    ASSERT_TRUE(install_addon().ok());
    write_file(addon() / "installed", "whisperx==3.8.6\ndemucs==4.1.0");
    fs::remove(log);
    auto status = update_addon();
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_TRUE(status->installed);
    EXPECT_EQ(read_text(log), "uv pip install --quiet --upgrade --torch-backend auto --python " + python() +
                                  " whisperx demucs\n" + python_line("-c import whisperx, demucs.separate"));
    // The marker keeps naming the pinned versions.
    EXPECT_EQ(read_text(addon() / "installed"), "whisperx==3.8.6\ndemucs==4.1.0");

    // A broken import after the upgrade fails the update, which leaves the marker where it was.
    write_program(addon() / "venv" / "bin" / "python",
                  "echo 'Traceback (most recent call last):' >&2\n"
                  "echo \"ModuleNotFoundError: No module named 'whisperx'\" >&2\nexit 1\n");
    auto broken = update_addon();
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().message(), "Checking the updated add-on failed: ModuleNotFoundError: No module named 'whisperx'");
    EXPECT_TRUE(read_addon_status().installed);

    env.set("MORV_TEST_FAIL", "pip").set("MORV_TEST_FAIL_OUT", "").set("MORV_TEST_FAIL_ERR", "network down\\n");
    EXPECT_EQ(update_addon().error().message(), "Updating WhisperX and Demucs failed: network down");
}

TEST_F(AddonInstall, UpdatingWithoutTheMarkerInstallsInFull) {
    auto status = update_addon();
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_TRUE(status->installed);
    EXPECT_EQ(read_text(log), install_log());
}

}  // namespace
