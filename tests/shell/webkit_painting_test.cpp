// Whether the web view paints on the CPU: where the machine has no GPU render node, unless the
// user chose otherwise. A test folder stands in for /dev/dri, with plain files for its nodes.

#include "shell/webkit_painting.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

TEST(NeedsCpuPainting, OnlyWithoutARenderNodeAndWithoutTheUsersChoice) {
    testing_support::TempDir tmp;
    const fs::path gpu = tmp.path() / "gpu", display_only = tmp.path() / "display-only",
                   empty = tmp.path() / "empty", missing = tmp.path() / "missing";
    testing_support::write_file(gpu / "card0", "");
    testing_support::write_file(gpu / "renderD128", "");
    testing_support::write_file(display_only / "card0", "");
    fs::create_directories(empty);

    struct Case {
        fs::path folder;
        const char* set_value;
        bool needed;
    };
    const std::vector<Case> cases = {
        {gpu, nullptr, false},
        {gpu, "0", false},
        {gpu, "1", false},
        // A display node alone (a virtual machine's card0) paints with no GPU behind it.
        {display_only, nullptr, true},
        {empty, nullptr, true},
        {missing, nullptr, true},
        // What the user set stays, to paint on the CPU or not.
        {display_only, "0", false},
        {missing, "0", false},
        {missing, "1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell::needs_cpu_painting(c.folder, c.set_value), c.needed)
            << c.folder.filename() << " with " << (c.set_value ? c.set_value : "nothing set");
    }
}

}  // namespace
