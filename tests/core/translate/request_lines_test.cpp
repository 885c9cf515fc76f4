// The lines of a translate request and the cut between batches.

#include "core/translate/request_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace {

using namespace core::translate;
using core::records::Cue;
using core::records::CueTexts;
using core::records::RequestLine;
using core::records::SpeechRates;
using core::records::Task;

// Cues of 1 s each whose silences before them are the given gaps (the first gap is before cue 1).
std::vector<Cue> cues_with_gaps(const std::vector<std::uint64_t>& gaps) {
    std::vector<Cue> cues;
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        at += gaps[i];
        cues.push_back({static_cast<std::uint32_t>(i + 1), at, at + 1000, std::nullopt, "c"});
        at += 1000;
    }
    return cues;
}

TEST(WidestGapIndex, WidestSilenceLatestOnATie) {
    const auto cues = cues_with_gaps({0, 100, 300, 200, 300, 50});
    EXPECT_EQ(widest_gap_index(cues, {0, 1}, 1, 5), (GapChoice{300, 4}));
    EXPECT_EQ(widest_gap_index(cues, {0, 1}, 1, 3), (GapChoice{300, 2}));
    // A best so far that no silence of the range reaches stays.
    EXPECT_EQ(widest_gap_index(cues, {500, 1}, 1, 5), (GapChoice{500, 1}));
    // One as wide as the best so far moves the index but not the width.
    EXPECT_EQ(widest_gap_index(cues, {300, 1}, 1, 3), (GapChoice{300, 2}));
}

TEST(WidestGapIndex, AllSilencesZeroGivesTheLastIndex) {
    const auto cues = cues_with_gaps({0, 0, 0, 0, 0});
    EXPECT_EQ(widest_gap_index(cues, {0, 1}, 2, 4), (GapChoice{0, 4}));
    // Overlapping cues count as no silence.
    std::vector<Cue> overlapping = {{1, 0, 5000, std::nullopt, "a"}, {2, 1000, 2000, std::nullopt, "b"},
                                    {3, 2500, 3000, std::nullopt, "c"}};
    EXPECT_EQ(widest_gap_index(overlapping, {0, 1}, 1, 2), (GapChoice{500, 2}));
    EXPECT_EQ(widest_gap_index(overlapping, {0, 0}, 1, 1), (GapChoice{0, 1}));
}

TEST(WidestGapIndex, BatchingCallFindsACutBetweenThirtyAndFifty) {
    std::vector<std::uint64_t> gaps(120, 40);
    gaps[37] = 900;
    gaps[44] = 900;
    const auto cues = cues_with_gaps(gaps);
    const std::size_t s = 0;
    const GapChoice start{cues[s + 30].start_ms - cues[s + 29].end_ms, s + 30};
    EXPECT_EQ(widest_gap_index(cues, start, s + 31, s + 50), (GapChoice{900, 44}));
}

TEST(RequestLines, WhatEachTaskCarries) {
    const std::vector<Cue> cues = {{3, 1000, 2000, 2, "Hello"}, {4, 5000, 4000, std::nullopt, "Bye"},
                                   {5, 0, 10000, 1, "Later"}};
    const CueTexts khmer = {{3, "km3"}, {5, ""}};
    const SpeechRates rates{12.0, {{"S1", 9.5}}};

    // Translating, without fitting: neither the Khmer line nor a limit.
    auto lines = request_lines(cues, Task::translate, khmer, rates, false);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (RequestLine{3, "S2", "Hello", std::nullopt, std::nullopt}));
    EXPECT_EQ(lines[1], (RequestLine{4, std::nullopt, "Bye", std::nullopt, std::nullopt}));

    // Translating with fitting: the limit from each speaker's rate, at least 1.
    lines = request_lines(cues, Task::translate, khmer, rates, true);
    EXPECT_EQ(lines[0].max_units, 12u);  // 12 a second for a second
    EXPECT_EQ(lines[1].max_units, 1u);   // its end lies before its start
    EXPECT_EQ(lines[2].max_units, 95u);  // S1's own 9.5 a second for 10 s
    EXPECT_FALSE(lines[0].km);

    // Shorter always carries the limit, and the Khmer line when there is one.
    lines = request_lines(cues, Task::shorter, khmer, rates, false);
    EXPECT_EQ(lines[0], (RequestLine{3, "S2", "Hello", "km3", 12u}));
    EXPECT_EQ(lines[1], (RequestLine{4, std::nullopt, "Bye", std::nullopt, 1u}));
    EXPECT_EQ(lines[2].km, "");

    // Closer carries the Khmer line, and the limit only with fitting.
    lines = request_lines(cues, Task::closer, khmer, rates, false);
    EXPECT_EQ(lines[0], (RequestLine{3, "S2", "Hello", "km3", std::nullopt}));
    lines = request_lines(cues, Task::closer, khmer, rates, true);
    EXPECT_EQ(lines[0].max_units, 12u);
}

TEST(RequestLines, UnitLimitRoundsDownAndIsCapped) {
    const std::vector<Cue> cues = {{1, 0, 1999, std::nullopt, "a"}, {2, 0, 50, std::nullopt, "b"},
                                   {3, 0, 18446744073709551615u, std::nullopt, "c"}};
    const auto lines = request_lines(cues, Task::shorter, {}, SpeechRates{}, false);
    EXPECT_EQ(lines[0].max_units, 15u);  // floor(8 x 1.999)
    EXPECT_EQ(lines[1].max_units, 1u);   // floor(0.4) is 0, and a line may always have one unit
    EXPECT_EQ(lines[2].max_units, 4294967295u);
    EXPECT_EQ(*core::json::to_compact_json(core::records::request_line_to_value(lines[0])),
              R"({"max_units":15,"n":1,"text":"a"})");
}

TEST(ContextRequestLines, KhmerWheneverThereIsOne) {
    const std::vector<Cue> cues = {{7, 0, 1000, 0, "x"}, {8, 0, 1000, std::nullopt, "y"}};
    const auto lines = context_request_lines(cues, {{7, "km7"}});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (RequestLine{7, "S0", "x", "km7", std::nullopt}));
    EXPECT_EQ(lines[1], (RequestLine{8, std::nullopt, "y", std::nullopt, std::nullopt}));
}

TEST(FoldChainedTexts, LinesThenContextLowerCased) {
    const std::vector<RequestLine> lines = {{1, {}, "PHNOM Penh", {}, {}}, {2, {}, "\xC4\xB0stanbul", {}, {}}};
    const std::vector<RequestLine> context = {{3, {}, "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", {}, {}}};
    EXPECT_EQ(fold_chained_texts(lines, context),
              (std::vector<std::string>{"phnom penh", "i\xCC\x87stanbul", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"}));
    EXPECT_TRUE(fold_chained_texts({}, {}).empty());
}

TEST(SpeakerNamesByKey, NamesWithoutGenders) {
    const core::records::SpeakerMap speakers = {{"S2", {"Dara", "male"}}, {"S10", {"Sok", std::nullopt}},
                                                {"all", {"", "female"}}};
    EXPECT_EQ(speaker_names_by_key(speakers),
              (std::map<std::string, std::string>{{"S10", "Sok"}, {"S2", "Dara"}, {"all", ""}}));
}

}  // namespace
