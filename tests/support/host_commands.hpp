#pragma once
// A test of commands through the headless host in a home of its own: HOME is a folder of the
// test's, and no helper-program folder is named, so the helpers are looked up as a user's are.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app/headless_host.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace testing_support {

class HostCommands : public ::testing::Test {
protected:
    // What the commands see of other computers' holds is kept in that home too.
    HostCommands() {
        env.set("HOME", (tmp.path() / "home").string())
            .unset("USERPROFILE")
            .unset("MORV_BIN_DIR")
            .unset("XDG_RUNTIME_DIR")
            .unset("XDG_CACHE_HOME");
    }
    app::Outcome call(std::string_view name, const std::string& json) { return app::call_command(app, name, json); }

    TempDir tmp;
    ScopedEnv env;
    app::HeadlessHost host{tmp.path() / "data"};
    app::App app{host};
};

}  // namespace testing_support
