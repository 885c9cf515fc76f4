// Cue lists shared by the steps: changed cues and cues in a window.

#include "core/cues/lists.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using namespace core::cues;
using core::records::Cue;

TEST(ChangedCueNumbers, NewOrDifferentInAnyField) {
    // Each text names how the cue differs from its entry in saved; cue 1 matches in full and must
    // be left out.
    const std::vector<Cue> cues = {{1, 0, 1000, 1, "same"},      {2, 1000, 2000, std::nullopt, "speaker removed"},
                                   {3, 2000, 3000, 1, "moved"},  {4, 3000, 4000, 2, "text"},
                                   {5, 4000, 5000, 0, "new"},    {6, 5000, 6000, 3, "speaker changed"}};
    // Cue 3 differs by 1 in its start and cue 4 only in letter case, so the comparison has to be
    // exact. There is no entry for 5, which makes it new.
    const std::map<std::uint32_t, Cue> saved = {
        {1, {1, 0, 1000, 1, "same"}},  {2, {2, 1000, 2000, 1, "speaker removed"}},
        {3, {3, 2001, 3000, 1, "moved"}}, {4, {4, 3000, 4000, 2, "Text"}},
        {6, {6, 5000, 6000, 4, "speaker changed"}}, {7, {7, 0, 1, {}, "deleted"}}};
    // Number 7 exists only in saved and is not reported: the result covers the current cues, not
    // deletions.
    EXPECT_EQ(changed_cue_numbers(cues, saved), (std::vector<std::uint32_t>{2, 3, 4, 5, 6}));
    // A saved cue filed under another number than its own counts as changed.
    EXPECT_EQ(changed_cue_numbers(std::vector<Cue>{{8, 0, 1, {}, "x"}}, {{8, {9, 0, 1, {}, "x"}}}),
              std::vector<std::uint32_t>{8});
    EXPECT_EQ(changed_cue_numbers(cues, {}), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(changed_cue_numbers({}, saved).empty());
}

TEST(CuesInWindow, CutShiftedAndRenumbered) {
    // Cues 10 and 14 only touch the window's edges, so they pin both bounds as exclusive for
    // overlap.
    const std::vector<Cue> cues = {{10, 20000, 60000, 1, "ends at the start"},
                                   {11, 59000, 61000, 2, "across the start"},
                                   {12, 100000, 101000, 3, "inside"},
                                   {13, 179500, 181000, std::nullopt, "across the end"},
                                   {14, 180000, 182000, 1, "starts at the end"}};
    const auto kept = cues_in_window(cues, 60000, 180000);
    // Times become relative to the window start after cutting: cue 13 is cut to 179500–180000,
    // then less 60000 gives 119500–120000. Numbers restart at 1 and speakers are cleared.
    EXPECT_EQ(kept, (std::vector<Cue>{{1, 0, 1000, std::nullopt, "across the start"},
                                      {2, 40000, 41000, std::nullopt, "inside"},
                                      {3, 119500, 120000, std::nullopt, "across the end"}}));
}

TEST(CuesInWindow, WithoutAnEnd) {
    // The second end is the largest unsigned 64-bit value, which must come through unchanged when
    // no end is given.
    const std::vector<Cue> cues = {{5, 0, 1000, 1, "a"}, {6, 1000, 18446744073709551615u, 1, "b"}};
    EXPECT_EQ(cues_in_window(cues, 0, std::nullopt), (std::vector<Cue>{{1, 0, 1000, std::nullopt, "a"},
                                                                       {2, 1000, 18446744073709551615u, std::nullopt, "b"}}));
    // Cue 5 is cut to 500–1000, then shifted to 0–500.
    EXPECT_EQ(cues_in_window(cues, 500, std::nullopt)[0], (Cue{1, 0, 500, std::nullopt, "a"}));
    // An end of 0 is a real, empty window, unlike nullopt, which leaves it open.
    EXPECT_TRUE(cues_in_window(cues, 0, 0).empty());
    EXPECT_TRUE(cues_in_window({}, 0, std::nullopt).empty());
}

}  // namespace
