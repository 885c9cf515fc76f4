// The source cue file to translate, the Khmer cue list and the translate editor's rows.

#include "core/translate/source.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::translate;
using core::records::Cue;
using core::records::Film;
using core::records::TranslatedLine;

// Fixture for a film with the stem "Film". put() makes a file on disk and made() sets a time in
// the manifest; neither does the other's work, so a test can have a file without a record or a
// record without a file.
class FindSourceSrt : public ::testing::Test {
protected:
    FindSourceSrt() {
        film_.dir = dir_.path();
        film_.manifest.stem = "Film";
    }
    void put(const std::string& name) { std::ofstream(dir_.path() / name) << "1\n00:00:01,000 --> 00:00:02,000\nx\n"; }
    void made(const std::string& name, std::uint64_t at) { film_.manifest.files[name].made_at = at; }
    std::optional<std::string> found() const { return find_source_srt(film_, source_language_codes); }

    testing_support::TempDir dir_;
    Film film_;
};

TEST_F(FindSourceSrt, NoneWithoutASourceFile) {
    EXPECT_EQ(found(), std::nullopt);
    // Neither file can be chosen: km is not among the source languages, and "Other" is not the
    // film's stem.
    put("Film.km.srt");
    put("Other.en.srt");
    made("Film.en.srt", 5);  // a record without its file counts for nothing
    EXPECT_EQ(found(), std::nullopt);
}

TEST_F(FindSourceSrt, TheOnlyOneThere) {
    put("Film.zh.srt");
    EXPECT_EQ(found(), "Film.zh.srt");
    fs::remove(dir_.path() / "Film.zh.srt");
    put("Film.en.srt");
    EXPECT_EQ(found(), "Film.en.srt");
}

TEST_F(FindSourceSrt, TheOneMadeLastAndChineseOnATie) {
    put("Film.en.srt");
    put("Film.zh.srt");
    EXPECT_EQ(found(), "Film.zh.srt");  // both unrecorded
    // From here the times decide: 200 against 100 picks English, 200 against 200 goes back to
    // Chinese, and 199 against 200 picks English again.
    made("Film.en.srt", 200);
    made("Film.zh.srt", 100);
    EXPECT_EQ(found(), "Film.en.srt");
    made("Film.zh.srt", 200);
    EXPECT_EQ(found(), "Film.zh.srt");
    made("Film.zh.srt", 199);
    EXPECT_EQ(found(), "Film.en.srt");
}

TEST_F(FindSourceSrt, AFolderIsNoCueFile) {
    fs::create_directory(dir_.path() / "Film.zh.srt");
    EXPECT_EQ(found(), std::nullopt);
    put("Film.en.srt");
    // Even a recorded time of 900 does not help the folder: the English file, which has no record,
    // is still chosen.
    made("Film.zh.srt", 900);
    EXPECT_EQ(found(), "Film.en.srt");
}

TEST_F(FindSourceSrt, RemainingCodesAgainstABestSoFar) {
    put("Film.zh.srt");
    constexpr std::string_view zh[] = {"zh"};
    // The unrecorded Chinese file ranks as 0. That ties with a best so far of 0 and replaces it,
    // but loses to a best so far of 1.
    EXPECT_EQ(source_srt_files(film_, zh, {"Film.en.srt", 0}), (SourceChoice{"Film.zh.srt", 0}));
    EXPECT_EQ(source_srt_files(film_, zh, {"Film.en.srt", 1}), (SourceChoice{"Film.en.srt", 1}));
    // With no codes left the best so far comes back as given, though no file "x" exists.
    EXPECT_EQ(source_srt_files(film_, {}, {"x", 3}), (SourceChoice{"x", 3}));
}

const std::vector<Cue> source = {{1, 0, 900, 1, "Hello"}, {2, 1000, 1900, std::nullopt, "There"},
                                 {3, 2000, 2900, 2, "Friend"}};

TEST(KhmerCuesFromLines, RunLineElseDiskLineElseEmpty) {
    const auto cues = khmer_cues_from_lines(source, {{1, "run1"}, {9, "stray"}}, {{1, "disk1"}, {2, "disk2"}});
    EXPECT_EQ(cues, (std::vector<Cue>{{1, 0, 900, 1, "run1"}, {2, 1000, 1900, std::nullopt, "disk2"},
                                      {3, 2000, 2900, 2, ""}}));
    EXPECT_TRUE(khmer_cues_from_lines({}, {{1, "x"}}, {}).empty());
}

TEST(OpenTranslatedLines, OneRowPerKhmerCue) {
    const std::vector<Cue> khmer = {{1, 0, 900, 1, "km1"}, {4, 3000, 3900, std::nullopt, "km4"}};
    const std::vector<std::uint32_t> stale = {4, 7};
    // Rows follow the Khmer cues, so stale number 7, which has no cue, adds no row. Cue 4 has no
    // source text and gets no value there, not an empty string.
    const auto rows = open_translated_lines(khmer, {{1, "Hello"}}, {{4, "too long"}}, {1}, stale);
    EXPECT_EQ(rows, (std::vector<TranslatedLine>{{khmer[0], "Hello", std::nullopt, true, false},
                                                 {khmer[1], std::nullopt, "too long", false, true}}));
    // Missing values are written as null rather than left out, so a row keeps all its keys.
    EXPECT_EQ(*core::json::to_compact_json(rows[1]),
              R"({"n":4,"start_ms":3000,"end_ms":3900,"speaker":null,"text":"km4","source":null,)"
              R"("failed":"too long","edited":false,"stale":true})");
}

TEST(ProgressTranslatedLines, JobCuesFromTheJobOthersFromDisk) {
    // Cues 1 and 2 belong to the job, so their disk lines, the recorded failure "old" and the edit
    // mark on cue 1 must not show. The failure for cue 9 matches no source cue and appears
    // nowhere.
    const auto rows = progress_translated_lines(source, {1, 2}, {{1, "job1"}}, {{1, "disk1"}, {2, "disk2"}, {3, "disk3"}},
                                                {{9, "job failure elsewhere"}}, {{1, "old"}, {3, "recorded"}}, {1, 3});
    ASSERT_EQ(rows.size(), 3u);
    // Cue 1 is back from its batch; cue 2's batch is not back yet: empty, no failure.
    EXPECT_EQ(rows[0], (TranslatedLine{{1, 0, 900, 1, "job1"}, "Hello", std::nullopt, false, false}));
    EXPECT_EQ(rows[1], (TranslatedLine{{2, 1000, 1900, std::nullopt, ""}, "There", std::nullopt, false, false}));
    // Cue 3 lies outside the job: the line on disk with its recorded failure and edit mark.
    EXPECT_EQ(rows[2], (TranslatedLine{{3, 2000, 2900, 2, "disk3"}, "Friend", "recorded", true, false}));

    const auto failed = progress_translated_lines(source, {1}, {}, {}, {{1, "rejected"}}, {}, {});
    EXPECT_EQ(failed[0].failed, "rejected");
    EXPECT_EQ(failed[0].cue.text, "");
    // Outside the job and with nothing on disk, cue 3 still gets a row with its source text.
    EXPECT_EQ(failed[2], (TranslatedLine{{3, 2000, 2900, 2, ""}, "Friend", std::nullopt, false, false}));
}

}  // namespace
