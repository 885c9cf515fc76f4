// Lower-casing: Unicode's full mapping, and ASCII letters alone.

#include "core/text/case.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace core::text;

TEST(Case, AsciiLowerCaseChangesOnlyTheLettersAToZ) {
    struct Row {
        std::string text;
        std::string ascii;  // ascii_lower_case
        std::string full;   // lower_case
    };
    const Row rows[] = {
        {"Content-Type", "content-type", "content-type"},
        {"HTTPS", "https", "https"},
        {"", "", ""},
        {"@[`{09", "@[`{09", "@[`{09"},  // the neighbours of A-Z and a-z stay
        {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // "ÉTÉ": only the T is ASCII
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ascii_lower_case(row.text), row.ascii) << row.text;
        EXPECT_EQ(lower_case(row.text), row.full) << row.text;
    }
}

}  // namespace
