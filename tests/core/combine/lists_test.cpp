// The combine step's lists: input names without repeats, and shared-voice notes.

#include "core/combine/lists.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace core::combine;

// Checks two list helpers: dedup_names drops repeats in place, but only next to each other, so a
// later "a" stays, and shared_voice_notes turns users grouped by voice into timed notes.
TEST(DedupNames, OnlyNeighboursMerge) {
    std::vector<std::string> names = {"a", "a", "b", "a"};
    dedup_names(names);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "a"}));
    names = {"", "", "x", "x", "x"};
    dedup_names(names);
    EXPECT_EQ(names, (std::vector<std::string>{"", "x"}));
    names.clear();
    dedup_names(names);
    EXPECT_TRUE(names.empty());
}

TEST(SharedVoiceNotes, OneNotePerSharedVoice) {
    const std::vector<std::vector<VoiceUser>> voices = {
        {{1, 1000}, {4, 5000}, {2, 9000}},
        {{3, 200}},
        {{7, 300}, {5, 700}},
        {},
    };
    // The second user carries the note, at its own time, naming the others; S2 gets none. Voices
    // with one user or none are skipped.
    EXPECT_EQ(shared_voice_notes(voices),
              (std::vector<TimedNote>{{"First line from S4, who shares a voice with S1 and S2.", 5000},
                                      {"First line from S5, who shares a voice with S7.", 700}}));
    EXPECT_TRUE(shared_voice_notes({}).empty());
}

}  // namespace
