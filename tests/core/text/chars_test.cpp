// Character-wise helpers: cutting, file-name and web-address cleaning, non-blank lines.

#include "core/text/chars.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace core::text;

// Five code points of three bytes each, so a count of bytes taken for a count of characters shows
// up at once.
const std::string khmer = "\xE1\x9E\x81\xE1\x9F\x92\xE1\x9E\x98\xE1\x9F\x82\xE1\x9E\x9A";  // ខ្មែរ

TEST(FirstChars, CountsCodePointsNotBytes) {
    struct Case {
        std::string text;
        std::size_t n;
        std::string first;
    };
    // A count past the end gives the whole text, not a failure. Two characters of the Khmer word
    // are its first six bytes.
    const std::vector<Case> cases = {
        {khmer, 2, "\xE1\x9E\x81\xE1\x9F\x92"},
        {khmer, 0, ""},
        {khmer, 5, khmer},
        {khmer, 60, khmer},
        {"abc", 2, "ab"},
        {"", 3, ""},
        {"\xF0\x9F\x8E\xAC" "x", 1, "\xF0\x9F\x8E\xAC"},  // a character outside the BMP is one
        {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},
    };
    for (const auto& c : cases) EXPECT_EQ(first_chars(c.text, c.n), c.first) << c.text << " " << c.n;
}

TEST(EpisodeNameChars, UnsafeCharactersBecomeOneSpaceEach) {
    // Nothing is merged or trimmed: the colon in "A/B: C?" becomes a space beside the one already
    // there. Literals are split after an escape where the next letter is a hexadecimal digit,
    // since "\x9F" followed directly by "end" would be read as one longer escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A/B: C?", "A B  C "},
        {"tab\there", "tab here"},
        {"\\*\"<>|", "      "},
        {"x\x01\x1F\x7Fy", "x   y"},
        {"c1\xC2\x80\xC2\x9F" "end", "c1  end"},  // the C1 controls, two bytes each, one space each
        {"\xC3\xA9t\xC3\xA9 " + khmer, "\xC3\xA9t\xC3\xA9 " + khmer},
        {"  keep  spaces  ", "  keep  spaces  "},
        {"a\xC2\xA0" "b", "a\xC2\xA0" "b"},  // a no-break space is no control
        {"", ""},
    };
    for (const auto& [given, cleaned] : cases) EXPECT_EQ(episode_name_chars(given), cleaned) << given;
}

TEST(DownloadNameChars, CutsFirstThenCleans) {
    EXPECT_EQ(download_name_chars("A/B: C?", 3), "A B");
    // The word has five characters, so a limit of six keeps the slash, which then becomes a space
    // that nothing trims.
    EXPECT_EQ(download_name_chars(khmer + "/x", 6), khmer + " ");
    EXPECT_EQ(download_name_chars("Title", 80), "Title");
    EXPECT_EQ(download_name_chars("Title", 0), "");
}

TEST(TrimNameEnd, FullStopsAndSpacesLeaveTheEndOnly) {
    // Stops and spaces are taken in any mixture until another character is met. In " . " the
    // leading space goes too, because it stands at the end once the stop is gone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Wait for it...", "Wait for it"},
        {"Episode 3 .", "Episode 3"},
        {"a . . ", "a"},
        {"...", ""},
        {" . ", ""},
        {"", ""},
        {"...Pilot", "...Pilot"},
        {"Mid. dle", "Mid. dle"},
        {"tab\t", "tab\t"},                           // only the space, as Windows drops only it
        {"no-break\xC2\xA0", "no-break\xC2\xA0"},
        {khmer + ".", khmer},
    };
    for (const auto& [given, trimmed] : cases) EXPECT_EQ(trim_name_end(given), trimmed) << given;
}

TEST(SlugChars, OnlyAsciiLettersAndDigitsStay) {
    // One hyphen stands for each character, not each byte: the Khmer row has seven characters in
    // 21 bytes. Neighbouring hyphens are not merged, so the comma and space give two.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Hello, World 2", "Hello--World-2"},
        {"\xE1\x9E\x97\xE1\x9E\xB6\xE1\x9E\x96\xE1\x9E\x99\xE1\x9E\x93\xE1\x9F\x92\xE1\x9E\x8F", "-------"},
        {"\xC3\xA9t\xC3\xA9", "-t-"},
        {"a_b.c", "a-b-c"},
        {"AZaz09", "AZaz09"},
        {"", ""},
    };
    for (const auto& [given, slug] : cases) EXPECT_EQ(slug_chars(given), slug) << given;
}

TEST(TextLines, CutAtLineFeedsWithoutTheirCarriageReturns) {
    using Lines = std::vector<std::string_view>;
    // A line feed ends a line and does not open another, so "\n" is one empty line and "" is none.
    // The last line loses its carriage return even when no line feed follows it.
    const std::vector<std::pair<std::string, Lines>> cases = {
        {"a\r\nb\n", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"  spaced  ", {"  spaced  "}},
        {"\n", {""}},
        {"", {}},
        {"a\rb\r", {"a\rb"}},  // only the carriage return that ends a line goes
        {"last\r\n\r\n", {"last", ""}},
    };
    for (const auto& [text, lines] : cases) EXPECT_EQ(text_lines(text), lines) << text;
}

TEST(NonblankTextLines, TrimmedLinesWithoutBlanks) {
    using Lines = std::vector<std::string_view>;
    // Order and repeated lines are kept. The expected view of the Khmer word stays valid because
    // that string lives at namespace scope and not in a temporary.
    const std::vector<std::pair<std::string, Lines>> cases = {
        {"a\r\n\r\n  b  \n", {"a", "b"}},
        {"one", {"one"}},
        {"\n\n", {}},
        {"", {}},
        {" x \n\t\n y", {"x", "y"}},
        {"\xE3\x80\x80line\xC2\xA0\n" + khmer, {"line", khmer}},
        {"a\rb", {"a\rb"}},  // a carriage return alone does not end a line
        {"b\na\nb", {"b", "a", "b"}},
    };
    for (const auto& [text, lines] : cases) EXPECT_EQ(nonblank_text_lines(text), lines) << text;
}

}  // namespace
