#include "core/engines/env_address.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scoped_env.hpp"

namespace {

using core::engines::address_from_env;
using core::engines::milliseconds_from_env;
using testing_support::ScopedEnv;

constexpr const char* variable = "MORV_TEST_ENV_SETTING";

TEST(EnvAddress, TrailingSlashesGo) {
    ScopedEnv env;
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"http://127.0.0.1:8080//", "http://127.0.0.1:8080"},
        {"http://127.0.0.1/v1", "http://127.0.0.1/v1"},
        {"", ""},
        {"\xff", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [value, address] : cases) {
        if (value)
            env.set(variable, *value);
        else
            env.unset(variable);
        EXPECT_EQ(address_from_env(variable), address) << value.value_or("<unset>");
    }
}

TEST(EnvMilliseconds, AWholeDecimalNumberOrTheFallback) {
    ScopedEnv env;
    using std::chrono::milliseconds;
    const milliseconds fallback{5000};
    const std::vector<std::pair<std::optional<std::string>, milliseconds>> cases = {
        {"250", milliseconds(250)},
        {"+250", milliseconds(250)},
        {"0", milliseconds(0)},
        {"007", milliseconds(7)},
        {"1099511627777", milliseconds(std::int64_t{1} << 40)},  // capped at 2^40
        {"-1", fallback},
        {"1.5", fallback},
        {" 5", fallback},
        {"", fallback},
        {"\xff", fallback},
        {"99999999999999999999", fallback},
        {std::nullopt, fallback},
    };
    for (const auto& [value, ms] : cases) {
        if (value)
            env.set(variable, *value);
        else
            env.unset(variable);
        EXPECT_EQ(milliseconds_from_env(variable, fallback), ms) << value.value_or("<unset>");
    }
}

}  // namespace
