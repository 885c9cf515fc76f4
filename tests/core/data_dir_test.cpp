// Where the application's data folder lies for this user.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "core/paths.hpp"

namespace {

// Sets the two variables for one case and puts the old values back afterwards.
class DataDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : names_) {
            const char* v = std::getenv(name);
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    void TearDown() override {
        for (std::size_t i = 0; i < 2; ++i) set(names_[i], saved_[i]);
    }
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    const char* names_[2] = {"XDG_CONFIG_HOME", "HOME"};
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(DataDirTest, ConfigHomeThenHome) {
    struct Case {
        std::optional<std::string> config;
        std::optional<std::string> home;
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {"/cfg", "/home/ada", "/cfg/com.morvell.app"},
        {std::nullopt, "/home/ada", "/home/ada/.config/com.morvell.app"},
        {"", "/home/ada", "/home/ada/.config/com.morvell.app"},
        {"relative/cfg", "/home/ada", "/home/ada/.config/com.morvell.app"},  // only an absolute one counts
        {"/cfg", std::nullopt, "/cfg/com.morvell.app"},
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, "", std::nullopt},
    };
    for (const Case& c : cases) {
        set("XDG_CONFIG_HOME", c.config);
        set("HOME", c.home);
        auto dir = core::app_data_dir();
        if (c.folder) {
            ASSERT_TRUE(dir.ok()) << c.config.value_or("-") << " " << c.home.value_or("-");
            EXPECT_EQ(dir->string(), *c.folder);
        } else {
            ASSERT_FALSE(dir.ok());
            EXPECT_EQ(
                dir.error().message(),
                "The application data folder could not be found: neither XDG_CONFIG_HOME nor HOME is set.");
        }
    }
}

}  // namespace
