#pragma once
// Tests that run a real installed program (python3, ffmpeg). On a developer's machine without it
// such a test is skipped with a note; under CI (CI=true) it fails, because the set-up installs
// every program the tests need and a skip there would pass a build that never ran the test.

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace testing_support {

/// True when the tests run under CI, which sets CI=true.
inline bool under_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

/// Why a test cannot run: the first of the programs that is not installed, or none.
inline std::optional<std::string> missing_program(std::initializer_list<std::filesystem::path> programs) {
    for (const auto& program : programs) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(program, ec)) return program.string() + " is not installed";
    }
    return std::nullopt;
}

/// What a missing program adds under CI.
inline constexpr std::string_view kMorvUnderCi = "; under CI every test must run, so install it (scripts/setup.sh does)";

}  // namespace testing_support

/// Skips the current test, or fails it under CI, when one of the programs is not installed.
#define MORV_NEED_PROGRAMS(...)                                                                      \
    do {                                                                                             \
        if (auto morv_missing_ = ::testing_support::missing_program({__VA_ARGS__})) {                \
            if (::testing_support::under_ci()) FAIL() << *morv_missing_ << ::testing_support::kMorvUnderCi; \
            GTEST_SKIP() << *morv_missing_;                                                          \
        }                                                                                            \
    } while (false)
