// The library search over titles and cue files.

#include "core/library/search.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/text/words.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/utf16_bytes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::library;
using core::records::CueHit;
using core::records::Film;
using testing_support::write_file;

// Builds a cue file: cue i is numbered i + 1, starts at i % 10 seconds and a half and lasts 400
// ms. The third cue therefore starts at 2500 ms, and from the eleventh on the times repeat. The
// empty line ends a cue.
std::string srt(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        out += std::to_string(i + 1) + "\n00:00:0" + std::to_string(i % 10) + ",500 --> 00:00:0" +
               std::to_string(i % 10) + ",900\n" + texts[i] + "\n\n";
    }
    return out;
}

TEST(SearchWords, HasAllWordsMatchesInsideWordsInAnyOrder) {
    EXPECT_TRUE(has_all_words("Training day", {"rain"}));
    EXPECT_TRUE(has_all_words("world, HELLO", {"hello", "wor"}));
    EXPECT_TRUE(has_all_words("Pedro's Island", core::text::query_words("PEDRO island")));
    EXPECT_FALSE(has_all_words("Pedro's Island", {"pedro", "lake"}));
    // With no words there is nothing to miss, and an empty word is found in any text. A search
    // must therefore turn away a query without words itself.
    EXPECT_TRUE(has_all_words("anything", {}));
    EXPECT_TRUE(has_all_words("anything", {""}));
    // The words are compared as given: an upper-case word never matches.
    EXPECT_FALSE(has_all_words("Pedro", {"Pedro"}));
    // The capital dotted I (U+0130) has to be folded the same way in the text and in the query, or
    // the two would not meet.
    EXPECT_TRUE(has_all_words("\xC4\xB0STANBUL", core::text::query_words("\xC4\xB0stanbul")));
}

class SearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "morv-search-XXXXXX").string();
        // mkdtemp writes the folder's real name over the six X's in place, so it needs a writable
        // buffer, and the pattern holds the path afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        library_ = pattern;
    }
    void TearDown() override { fs::remove_all(library_); }

    // Makes the film's folder on disk as well as its record, so that a test can write cue files
    // into it at once. The folder's name is also the stem.
    Film film(const std::string& folder, const std::string& title) {
        Film f;
        f.dir = library_ / folder;
        f.manifest.title = title;
        f.manifest.stem = folder;
        fs::create_directories(f.dir);
        return f;
    }

    fs::path library_;
};

TEST_F(SearchTest, FindsTitlesThenCuesFileByFile) {
    Film pedro = film("pedro", "Pedro's Island");
    // Written ahead of the English file but expected after it: hits follow the names of the files,
    // not the order they were made in.
    write_file(pedro.dir / "pedro.km.srt", srt({"Island rain", "nothing"}));
    write_file(pedro.dir / "pedro.en.srt", srt({"Training day", "Pedro on the island", "rain again"}));
    // None of the next three files gives a hit: an ending in capitals, another ending, and a file
    // whose last byte is not valid UTF-8, which drops its good cue too.
    write_file(pedro.dir / "Pedro.SRT", srt({"rain in capitals"}));
    write_file(pedro.dir / "notes.txt", srt({"rain in notes"}));
    write_file(pedro.dir / "bad.srt", srt({"rain"}) + "\xff");
    Film rain = film("rain", "Rain Man");

    const std::vector<CueHit> hits = search_films({pedro, rain}, "RAIN", 200);
    // "rain" is found inside "Training". The title "Pedro's Island" lacks it, so the first film
    // gives cues alone, while the second has no cue file and gives its title, with no file, number
    // or time.
    const std::vector<CueHit> expected = {
        {pedro.dir, "Pedro's Island", "pedro.en.srt", 1, 500, "Training day"},
        {pedro.dir, "Pedro's Island", "pedro.en.srt", 3, 2500, "rain again"},
        {pedro.dir, "Pedro's Island", "pedro.km.srt", 1, 500, "Island rain"},
        {rain.dir, "Rain Man", std::nullopt, std::nullopt, std::nullopt, "Rain Man"},
    };
    EXPECT_EQ(hits, expected);

    const std::vector<CueHit> title = search_films({pedro, rain}, "PEDRO island", 200);
    // The title has both words, and so does one cue. "Island rain" lacks "pedro", so the Khmer
    // file adds nothing.
    ASSERT_EQ(title.size(), 2u);
    EXPECT_EQ(title[0], (CueHit{pedro.dir, "Pedro's Island", std::nullopt, std::nullopt, std::nullopt,
                                "Pedro's Island"}));
    EXPECT_EQ(title[1].text, "Pedro on the island");
}

// A cue file saved as UTF-16 is searched as the editors show it.
TEST_F(SearchTest, CueFilesSavedAsUtf16AreSearchedAsTheirText) {
    Film pedro = film("pedro", "Pedro");
    write_file(pedro.dir / "pedro.en.srt",
               testing_support::utf16_file_bytes(srt({"Caf\xC3\xA9 at noon"}), false));
    write_file(pedro.dir / "pedro.zh.srt",
               testing_support::utf16_file_bytes(srt({"x", "caf\xC3\xA9?"}), true));
    const std::vector<CueHit> expected = {
        {pedro.dir, "Pedro", "pedro.en.srt", 1, 500, "Caf\xC3\xA9 at noon"},
        {pedro.dir, "Pedro", "pedro.zh.srt", 2, 1500, "caf\xC3\xA9?"},
    };
    // The capital É of the query meets the small é of both files, so case is folded beyond ASCII.
    // The hits keep the cue's own spelling.
    EXPECT_EQ(search_films({pedro}, "CAF\xC3\x89", 200), expected);
}

TEST_F(SearchTest, AQueryWithoutWordsFindsNothing) {
    Film pedro = film("pedro", "Pedro");
    write_file(pedro.dir / "a.srt", srt({"x"}));
    EXPECT_TRUE(search_films({pedro}, "", 200).empty());
    EXPECT_TRUE(search_films({pedro}, "   \t ", 200).empty());
}

TEST_F(SearchTest, TheLimitStopsAtTheNextMatchingCue) {
    Film many = film("many", "Many");
    std::vector<std::string> texts(250, "hello world");
    write_file(many.dir / "many.en.srt", srt(texts));
    EXPECT_EQ(search_films({many}, "hello", 200).size(), 200u);

    // With the limit reached, a matching title is still added; the next matching cue ends the search.
    Film first = film("first", "One");
    write_file(first.dir / "first.en.srt", srt({"hello", "hello", "bye"}));
    Film second = film("second", "Hello two");
    write_file(second.dir / "second.en.srt", srt({"bye", "hello"}));
    Film third = film("third", "Hello three");
    // The first film's two cues fill the limit. "Hello two" is still added as a title, then that
    // film's second cue matches and ends the search before "Hello three" is looked at.
    const std::vector<CueHit> hits = search_films({first, second, third}, "hello", 2);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].n, 1u);
    EXPECT_EQ(hits[1].n, 2u);
    EXPECT_EQ(hits[2].text, "Hello two");
    EXPECT_FALSE(hits[2].file);

    // A limit of 0 is already reached at the start, yet the first title is added; the matching cue
    // after it keeps the third film out.
    const std::vector<CueHit> titles_only = search_films({second, third}, "hello", 0);
    ASSERT_EQ(titles_only.size(), 1u);
    EXPECT_EQ(titles_only[0].text, "Hello two");
}

TEST_F(SearchTest, FoldersThatCannotBeListedArePassedOver) {
    // Built by hand, since film() would create the folder. The title is matched without the
    // folder, and the search goes on to the next film.
    Film gone;
    gone.dir = library_ / "gone";
    gone.manifest.title = "Gone rain";
    Film pedro = film("pedro", "Pedro");
    write_file(pedro.dir / "p.srt", srt({"rain"}));
    const std::vector<CueHit> hits = search_films({gone, pedro}, "rain", 200);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].text, "Gone rain");
    EXPECT_EQ(hits[1].file, "p.srt");
}

}  // namespace
