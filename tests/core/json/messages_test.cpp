/*
 * Checks how text is quoted inside error messages: quotes, backslashes and control characters are
 * escaped, and other valid characters pass through unchanged.
 */
#include "core/json/debug_quoted.hpp"
#include "core/json/messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using core::json::msg::debug_quoted;
using core::json::msg::string_found;

TEST(DebugQuoted, EscapesWhatADebuggingViewEscapes) {
    // The string with a zero byte gives its length, 3 + 1 + 3 = 7, because construction from a
    // plain literal would stop at that byte. Bytes that form no whole UTF-8 character, such as the
    // cut-off E1 9E, are shown one by one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", R"("plain")"},
        {"", R"("")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\films\\a.mp4", R"("C:\\films\\a.mp4")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string("nul\0end", 7), R"("nul\0end")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        {"\xC2\x85", R"("\u{85}")"},                    // a C1 control character
        {"\xC2\xA0\xE1\x9E\x80", "\"\xC2\xA0\xE1\x9E\x80\""},  // other characters stay as they are
        {"bad\xFF", R"("bad\xFF")"},
        {"cut\xE1\x9E", R"("cut\xE1\x9E")"},
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(debug_quoted(text), quoted) << quoted;
}

TEST(DebugQuoted, AFoundStringIsNamedAndQuoted) { EXPECT_EQ(string_found("a\"b"), R"(string "a\"b")"); }

}  // namespace
