#pragma once
// An offline add-on "installed" under a temporary home folder, whose Python is a shell script the
// test writes: it keeps the request line it was sent and its arguments, then runs the test's own
// lines, which print the answer lines.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/addon/install.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scoped_env.hpp"

namespace testing_support {

class FakeAddon {
public:
    /// Points HOME into `root` (for as long as `env` lives), writes the add-on's marker, and names
    /// "{root}/log" as MORV_TEST_LOG for the scripts and stand-in libraries to write to.
    FakeAddon(ScopedEnv& env, const std::filesystem::path& root) : log_(root / "log") {
        env.set("HOME", (root / "home").string()).unset("USERPROFILE").set("MORV_TEST_LOG", log_.string());
        std::filesystem::create_directories(core::addon::addon_dir());
        write_file(core::addon::addon_marker_path(), "whisperx==3.8.6\ndemucs==4.1.0");
    }

    /// Writes the fake Python: it keeps its standard input in "{log}.stdin" and its arguments
    /// with HF_HOME and TORCH_HOME in "{log}.args", then runs `lines` (shell).
    void answer(const std::string& lines) const {
        write_program(core::addon::addon_python(), "cat > \"$MORV_TEST_LOG.stdin\"\necho \"$* $HF_HOME $TORCH_HOME\" > "
                                                   "\"$MORV_TEST_LOG.args\"\n" +
                                                       lines);
    }

    /// The request line the last run was sent, with its line feed; empty when none ran.
    std::string request_line() const { return read_text(log_.string() + ".stdin"); }

    const std::filesystem::path& log() const { return log_; }

private:
    std::filesystem::path log_;
};

}  // namespace testing_support
