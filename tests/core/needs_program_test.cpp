// A test that needs an installed program is skipped without it on a developer's machine, and
// fails under CI, where a skip would pass a build that never ran the test.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/support/needs_program.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

void needs_a_program_that_is_not_there() { MORV_NEED_PROGRAMS("/bin/sh", "/nonexistent/morv-helper"); }

TEST(NeedsProgram, UnderCiAMissingProgramFailsTheTest) {
    testing_support::ScopedEnv env;
    env.set("CI", "true");
    EXPECT_FATAL_FAILURE(needs_a_program_that_is_not_there(),
                         "/nonexistent/morv-helper is not installed; under CI every test must run");
}

TEST(NeedsProgram, WhatCountsAsMissingAndAsCi) {
    EXPECT_EQ(testing_support::missing_program({"/bin/sh"}), std::nullopt);
    EXPECT_EQ(testing_support::missing_program({"/bin/sh", "/nonexistent/a", "/nonexistent/b"}),
              "/nonexistent/a is not installed");
    EXPECT_EQ(testing_support::missing_program({"/tmp"}), "/tmp is not installed");  // a folder is no program
    testing_support::ScopedEnv env;
    const std::pair<const char*, bool> values[] = {{"true", true}, {"false", false}, {"", false}};
    for (const auto& [value, ci] : values) {
        env.set("CI", value);
        EXPECT_EQ(testing_support::under_ci(), ci) << value;
    }
    env.unset("CI");
    EXPECT_FALSE(testing_support::under_ci());
}

}  // namespace
