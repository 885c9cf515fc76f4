// Settings for end-to-end tests, read only under MORV_AUTOMATION=1.

#include "shell/automation.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Sets the other variables first and then varies the switch, to show that read_automation looks at
// the environment on each call and leaves both settings empty unless the switch is exactly "1".
// The variables belong to the whole process, so the test removes them at the end.
TEST(Automation, IsIgnoredUnlessSwitchedOn) {
    ::setenv("MORV_UPDATER_ENDPOINT", "https://127.0.0.1:9/downloads/latest.json", 1);
    ::setenv("MORV_AUTOMATION_DIALOG", "/tmp/answers", 1);
    // "true" and "yes" count as off as well: the value is compared as text and not read as a
    // boolean.
    for (const char* off : {"", "0", "true", "yes"}) {
        ::setenv("MORV_AUTOMATION", off, 1);
        auto a = shell::read_automation();
        EXPECT_FALSE(a.on) << off;
        EXPECT_FALSE(a.updater_endpoint) << off;
        EXPECT_FALSE(a.dialog_file) << off;
    }
    ::setenv("MORV_AUTOMATION", "1", 1);
    auto a = shell::read_automation();
    EXPECT_TRUE(a.on);
    EXPECT_EQ(a.updater_endpoint, "https://127.0.0.1:9/downloads/latest.json");
    EXPECT_EQ(a.dialog_file, std::filesystem::path("/tmp/answers"));
    ::unsetenv("MORV_AUTOMATION");
    ::unsetenv("MORV_UPDATER_ENDPOINT");
    ::unsetenv("MORV_AUTOMATION_DIALOG");
}

}  // namespace
