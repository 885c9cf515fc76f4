// Cutting texts into words and pieces.

#include "core/text/words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text/case.hpp"

namespace {

using core::text::collect_words;
using core::text::lower_case;
using core::text::query_words;
using core::text::slug_pieces;
using Views = std::vector<std::string_view>;

// The glue goes before each piece but the first, so it never stands at either end, and an empty
// list gives an empty text.
std::string joined(const Views& pieces, std::string_view glue) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += glue;
        out += pieces[i];
    }
    return out;
}

TEST(QueryWords, SplitAtUnicodeWhiteSpaceAndLowerCased) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"PEDRO island", {"pedro", "island"}},
        {"  \t Hello\n\r wor  ", {"hello", "wor"}},
        {"a\xE3\x80\x80"
         "b\xC2\xA0"
         "c\xE2\x80\xA8"
         "d\xC2\x85"
         "e",
         {"a", "b", "c", "d", "e"}},
        // Full lower-casing: one character may become several.
        {"\xC4\xB0stanbul", {"i\xCC\x87stanbul"}},
        {"\xE1\xBA\x9E"
         "ASS \xC3\x89T\xC3\x89",
         {"\xC3\x9F"
          "ass",
          "\xC3\xA9t\xC3\xA9"}},
        {"\xE1\x9E\x80\xE1\x9E\xB6\xE1\x9E\x9A", {"\xE1\x9E\x80\xE1\x9E\xB6\xE1\x9E\x9A"}},
        // Joiners and other invisible characters are not white space.
        {"a\xE2\x80\x8B"
         "b",
         {"a\xE2\x80\x8B"
          "b"}},
        {"", {}},
        {"   \t\n\xE3\x80\x80", {}},
    };
    for (const auto& [query, words] : cases) EXPECT_EQ(query_words(query), words) << query;
}

TEST(QueryWords, TabAndTrailingSpaceGiveTwoLowerCasedWords) {
    EXPECT_EQ(query_words("Phnom\tPENH "), (std::vector<std::string>{"phnom", "penh"}));
    // Each word is lower-cased as a word of its own, so a sigma at its end takes the final form.
    EXPECT_EQ(query_words("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91"),
              (std::vector<std::string>{"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", "\xCF\x83\xCE\xB1"}));
}

TEST(LowerCase, FullMappingWithFinalSigma) {
    // The same capital sigma gets two forms by its place: the final form at the end of the first
    // word, the ordinary one at the start of the second. A mapping that sees one character at a
    // time could not tell them apart.
    const std::pair<std::string, std::string> cases[] = {
        {"ABC def", "abc def"},
        {"\xC4\xB0", "i\xCC\x87"},                                  // İ becomes two characters
        {"\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x9F", "\xCE\xBF\xCF\x82 \xCF\x83\xCE\xBF"},  // ΟΣ ΣΟ: ος σο
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},
        {"\xE1\x9E\x80\xE1\x9E\xB6", "\xE1\x9E\x80\xE1\x9E\xB6"},  // Khmer has no case
        {"", ""},
    };
    for (const auto& [given, lowered] : cases) EXPECT_EQ(lower_case(given), lowered) << given;
}

TEST(CollectWords, CutAtRunsOfWhiteSpace) {
    const std::vector<std::pair<std::string, Views>> cases = {
        {"  Rain   on\tthe\r\nRiver ", {"Rain", "on", "the", "River"}},
        {"one", {"one"}},
        {"a\xE3\x80\x80" "b\xC2\xA0" "c", {"a", "b", "c"}},
        {"x\xE2\x80\x8By", {"x\xE2\x80\x8By"}},  // a zero-width space joins
        {"", {}},
        {" \t\n ", {}},
    };
    for (const auto& [text, words] : cases) {
        EXPECT_EQ(collect_words(text), words) << text;
    }
    // Joining the words with one space is a way to collapse runs of white space and trim both
    // ends.
    EXPECT_EQ(joined(collect_words("  Rain \t\n on  the River  "), " "), "Rain on the River");
}

TEST(CollectWords, WordsAreViewsIntoTheText) {
    // The text has a name because the words point into it; views into a temporary string would
    // dangle after the call.
    const std::string text = " ab cd";
    const Views words = collect_words(text);
    ASSERT_EQ(words.size(), 2u);
    // Addresses are compared and not contents, so words copied elsewhere would fail. In " ab cd"
    // the words begin at offsets 1 and 4.
    EXPECT_EQ(words[0].data(), text.data() + 1);
    EXPECT_EQ(words[1].data(), text.data() + 4);
}

TEST(SlugPieces, CutAtHyphensWithoutEmptyPieces) {
    // Hyphens at the ends and side by side give no empty pieces, and white space inside a piece
    // stays.
    const std::vector<std::pair<std::string, Views>> cases = {
        {"a-b", {"a", "b"}},
        {"-a--b-", {"a", "b"}},
        {"a-b-", {"a", "b"}},
        {"---", {}},
        {"", {}},
        {"plain", {"plain"}},
        {"a b-c", {"a b", "c"}},  // only hyphens cut
    };
    for (const auto& [text, pieces] : cases) {
        EXPECT_EQ(slug_pieces(text), pieces) << text;
    }
    // Texts that differ only in extra hyphens give the same pieces, so cutting and joining brings
    // them to one spelling.
    for (const char* text : {"a-b", "-a--b-", "a-b-"}) EXPECT_EQ(joined(slug_pieces(text), "-"), "a-b") << text;
}

}  // namespace
