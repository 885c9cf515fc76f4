// The add-on commands through the headless host, with a fake uv whose venv step puts a fake
// Python where the add-on's Python belongs.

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

// Runs the real commands against scripts that log each step. A test picks the step to fail through
// the environment, then compares the command's answer, the log and the files in the add-on's
// folder.
class AddonCommands : public ::testing::Test {
protected:
    // The members, app included, are built before this body runs, so the commands must find the
    // fake programs and the home folder when they are called, not when the App is made.
    AddonCommands() {
        testing_support::use_fake_programs(env, home, bin, log, fake_python);
        // Unset, the variable reads as empty in the scripts and matches no step, so everything
        // succeeds until a test names one.
        env.unset("MORV_TEST_FAIL");
        // uv logs its first word; MORV_TEST_FAIL names a step that fails with MORV_TEST_FAIL_ERR.
        write_program(bin / "uv",
                      "echo \"uv $1 $2\" >> \"$MORV_TEST_LOG\"\n"
                      "if [ \"$1 $2\" = \"$MORV_TEST_FAIL\" ]; then printf \"$MORV_TEST_FAIL_ERR\" >&2; exit 2; fi\n" +
                          testing_support::uv_venv_takes_fake_python);
        // The add-on's Python: the models step answers a result; the import check may be told to fail.
        write_program(fake_python,
                      "if [ \"$1\" = -c ]; then echo \"python check\" >> \"$MORV_TEST_LOG\"; "
                      "if [ \"$MORV_TEST_FAIL\" = check ]; then printf \"$MORV_TEST_FAIL_ERR\" >&2; exit 1; fi; exit 0; fi\n"
                      "cat > /dev/null; echo \"python prepare\" >> \"$MORV_TEST_LOG\"\n"
                      "echo '{\"type\": \"result\", \"value\": {}}'\n");
    }

    Outcome call(std::string_view name) { return call_command(app, name, "{}"); }
    fs::path addon() const { return home / ".morvell" / "offline-addon"; }
    // The whole expected answer, so a comparison with it also pins the key order and the folder.
    std::string status(bool installed) const {
        return std::string(R"({"installed":)") + (installed ? "true" : "false") + R"(,"dir":")" + addon().string() + R"("})";
    }

    // Declared first because the paths and the host are built from it. Destruction runs in
    // reverse: app goes before the host it refers to, and the temporary folder last.
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    fs::path home = tmp.path() / "home";
    fs::path bin = tmp.path() / "bin";
    fs::path log = tmp.path() / "log";
    fs::path fake_python = tmp.path() / "fake-python";
    HeadlessHost host{tmp.path() / "data"};
    App app{host};
};

TEST_F(AddonCommands, UpdatingAMissingAddonInstallsItWhole) {
    EXPECT_EQ(text_of(call("addon_status")), status(false));
    EXPECT_EQ(text_of(call("addon_update")), status(true));
    // The script logs uv's first two words, so this pins the order of a full install: environment,
    // packages, models.
    EXPECT_EQ(read_text(log), "uv venv --quiet\nuv pip install\npython prepare\n");
    EXPECT_EQ(read_text(addon() / "installed"), "whisperx==3.8.6\ndemucs==4.1.0");
    EXPECT_EQ(text_of(call("addon_status")), status(true));

    // Installed now: an update upgrades in place and checks the imports.
    fs::remove(log);
    EXPECT_EQ(text_of(call("addon_update")), status(true));
    // The log was removed before the update, so it holds the update's steps alone: no new
    // environment and no models step, but an import check instead.
    EXPECT_EQ(read_text(log), "uv pip install\npython check\n");
}

TEST_F(AddonCommands, AFailedStepIsNamedWithItsLastLine) {
    struct Case {
        std::string command, step, err, message;
    };
    // The doubled backslashes reach the shell's printf as \n and become line ends. The reason is
    // the last line that is not blank, trimmed: "  x No solution found  " followed by a line of
    // one space gives "x No solution found". With no output at all it is "no reason given".
    const Case cases[] = {
        {"addon_install", "venv --quiet", "error: No interpreter found for Python 3.12\\n\\n",
         "Making the Python environment failed: error: No interpreter found for Python 3.12"},
        {"addon_install", "pip install", "  x No solution found  \\n \\n",
         "Installing WhisperX and Demucs failed: x No solution found"},
        {"addon_install", "pip install", "", "Installing WhisperX and Demucs failed: no reason given"},
    };
    for (const auto& c : cases) {
        env.set("MORV_TEST_FAIL", c.step).set("MORV_TEST_FAIL_ERR", c.err);
        EXPECT_EQ(error_of(call(c.command)), c.message);
        // A failed install must not count as installed, which also lets the next case start from a
        // missing add-on.
        EXPECT_EQ(text_of(call("addon_status")), status(false));
    }

    env.unset("MORV_TEST_FAIL");
    ASSERT_EQ(text_of(call("addon_install")), status(true));
    env.set("MORV_TEST_FAIL", "pip install").set("MORV_TEST_FAIL_ERR", "network is unreachable\\n");
    EXPECT_EQ(error_of(call("addon_update")), "Updating WhisperX and Demucs failed: network is unreachable");
    // Naming check as the failing step lets the package upgrade pass, so the failure comes from
    // the import check after it.
    env.set("MORV_TEST_FAIL", "check").set("MORV_TEST_FAIL_ERR", "ModuleNotFoundError: No module named 'demucs'\\n");
    EXPECT_EQ(error_of(call("addon_update")),
              "Checking the updated add-on failed: ModuleNotFoundError: No module named 'demucs'");
    // A failed update leaves the add-on installed as it was.
    EXPECT_EQ(text_of(call("addon_status")), status(true));
}

TEST_F(AddonCommands, TheModelsStepFailsWithoutAResult) {
    // This Python exits with success but prints no result line, so the missing result alone must
    // fail the step, with the error stream giving the reason.
    write_program(fake_python, "cat > /dev/null; echo 'OSError: disk full' >&2\n");
    EXPECT_EQ(error_of(call("addon_install")), "Downloading the add-on's models failed: OSError: disk full");
    // The environment and package steps had passed by then, so the marker file must not be written
    // before the models step has succeeded.
    EXPECT_FALSE(fs::exists(addon() / "installed"));
}

}  // namespace
