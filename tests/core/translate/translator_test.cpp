// The translator's label, the claude agent's answer lines and the notes of a rejected batch.

#include "core/translate/translator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace {

using namespace core::translate;
using core::records::LineOut;

// Checks, on literal inputs, the label shown for each kind of translator, the all-or-nothing
// reading of an answer array, and the note each cue of a rejected batch gets. Labels and notes are
// compared byte for byte, so a change of wording or spacing fails here.
TEST(TranslatorLabel, NamesTheTranslator) {
    EXPECT_EQ(translator_label(core::records::GeminiTranslator{"gemini-x"}), "Gemini \xC2\xB7 gemini-x");
    EXPECT_EQ(translator_label(core::records::ClaudeTranslator{"opus"}), "Claude \xC2\xB7 opus \xC2\xB7 subscription");
    // The fixture's path stays out of the label.
    EXPECT_EQ(translator_label(core::records::FixtureTranslator{"/any/path.json"}),
              "Test replay \xC2\xB7 nothing sent");
    // An empty model name is no special case: the separator and its trailing space remain.
    EXPECT_EQ(translator_label(core::records::GeminiTranslator{""}), "Gemini \xC2\xB7 ");
}

// The text must be a valid JSON array, so that a nullopt comes from claude_answer_lines judging
// the elements and not from the parser.
std::optional<std::vector<LineOut>> lines_of(std::string_view text) {
    auto value = core::json::json_value_from_str(text);
    EXPECT_TRUE(value.ok()) << text;
    return claude_answer_lines(value->as_array());
}

TEST(ClaudeAnswerLines, ReadsEveryLineOrNone) {
    // Key order is free, an unknown key such as note is ignored, the spaces around km are kept,
    // and lines stay in answer order (3, then 0) instead of being sorted.
    EXPECT_EQ(lines_of(R"([{"n":3,"km":" a "},{"km":"b","n":0,"note":1}])"),
              (std::vector<LineOut>{{3, " a "}, {0, "b"}}));
    // An empty array is a successful read of no lines, which differs from nullopt.
    EXPECT_EQ(lines_of("[]"), std::vector<LineOut>{});
    // The largest 32-bit number is still read; one more is among the refused texts.
    EXPECT_EQ(lines_of(R"([{"n":4294967295,"km":""}])"), (std::vector<LineOut>{{4294967295u, ""}}));

    // One unreadable element discards them all, cue 3 included.
    const char* refused[] = {
        R"([{"n":3,"km":"a"},{"n":"4","km":"b"}])",
        R"([{"n":4294967296,"km":"a"}])",
        R"([{"n":-1,"km":"a"}])",
        R"([{"n":3.0,"km":"a"}])",
        R"([{"n":3e0,"km":"a"}])",
        R"([{"km":"a"}])",
        R"([{"n":3}])",
        R"([{"n":3,"km":null}])",
        R"([{"n":3,"km":["a"]}])",
        R"([[3,"a"]])",
        R"(["3"])",
    };
    // A number must be written as a plain integer: 3.0 and 3e0 equal 3 and are refused all the
    // same.
    for (const char* text : refused) EXPECT_EQ(lines_of(text), std::nullopt) << text;
}

TEST(RejectedCueNotes, OwnReasonElseTheBatchs) {
    const std::vector<core::records::Cue> cues = {
        {10, 0, 1, {}, "a"}, {11, 1, 2, {}, "b"}, {12, 2, 3, {}, "c"}};
    // Cue 11 has a reason of its own, 10 and 12 fall back to the batch's, and 99 matches no cue,
    // so three notes come back.
    const auto notes = rejected_cue_notes(cues, {{11, "line 11 was empty"}, {99, "elsewhere"}}, "lines were missing");
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0], std::make_pair(10u, std::string("The translator's reply was rejected twice: lines were missing")));
    EXPECT_EQ(notes[1], std::make_pair(11u, std::string("The translator's reply was rejected twice: line 11 was empty")));
    EXPECT_EQ(notes[2].first, 12u);
    EXPECT_EQ(notes[2].second, notes[0].second);
    EXPECT_TRUE(rejected_cue_notes({}, {}, "x").empty());
}

}  // namespace
