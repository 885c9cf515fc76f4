// Semantic versions: parsing and precedence.

#include "shell/semver.hpp"

#include <gtest/gtest.h>

namespace {

// Parsing is checked with accepted and refused texts and a round trip, and precedence by walking a
// sorted chain. Leading zeros are refused in "01.2.0" and "1.0.0-01" but allowed in build metadata
// such as "+001". A number too large for 64 bits is refused, not wrapped.
TEST(Semver, ParsesAndRefuses) {
    for (const char* good : {"0.2.0", "1.0.0-rc.1", "1.0.0-alpha.beta+build.5", "10.20.30", "1.0.0+001"})
        EXPECT_TRUE(shell::parse_version(good)) << good;
    for (const char* bad : {"", "0.2", "0.2.0.0", "01.2.0", "1.02.0", "1.0.0-", "1.0.0-01", "1.0.0+",
                            "v1.0.0", "1.0.0-a..b", "1.x.0", "99999999999999999999.0.0"})
        EXPECT_FALSE(shell::parse_version(bad)) << bad;
    auto v = shell::parse_version("1.2.3-rc.1+abc");
    ASSERT_TRUE(v);
    EXPECT_EQ(shell::version_text(*v), "1.2.3-rc.1+abc");
}

TEST(Semver, OrdersByPrecedence) {
    // Each is lower than the next, as the semantic-version rules list them.
    const char* chain[] = {
        "0.2.0",      "0.2.1",        "0.10.0",        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",  "1.0.0",         "2.0.0"};
    // Neighbours are compared both ways. "0.2.1" before "0.10.0" and "beta.2" before "beta.11"
    // fail if numbers are compared as text.
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
        auto a = shell::parse_version(chain[i]), b = shell::parse_version(chain[i + 1]);
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(shell::compare_versions(*a, *b) < 0) << chain[i] << " < " << chain[i + 1];
        EXPECT_TRUE(shell::compare_versions(*b, *a) > 0) << chain[i + 1] << " > " << chain[i];
    }
    // Build metadata has no part in precedence, so these two compare equal.
    EXPECT_TRUE(shell::compare_versions(*shell::parse_version("1.0.0+a"), *shell::parse_version("1.0.0+b")) ==
                0);
}

}  // namespace
