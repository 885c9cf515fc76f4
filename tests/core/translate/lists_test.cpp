// The translation code's lists: cues to send, glossary and speakers of a batch, prompt bullets,
// changed and orphaned cues, the glossary to save.

#include "core/translate/lists.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace core::translate;
using core::records::Cue;
using core::records::Glossary;
using core::records::RequestLine;
using core::records::Task;

// Keeps the order in which the cues came, so the expectations below check the order of the result
// as well as its members.
std::vector<std::uint32_t> numbers(const std::vector<Cue>& cues) {
    std::vector<std::uint32_t> out;
    for (const Cue& cue : cues) out.push_back(cue.n);
    return out;
}

TEST(CuesToTranslate, OnlyNonBlankAndForReworksOnlyWithAKhmerLine) {
    // Cue 3 holds non-ASCII bytes and a newline, yet it is dropped just like the spaces of cue 2,
    // so blank here reaches beyond ASCII white space.
    const std::vector<Cue> cues = {{1, 0, 1, {}, "Hello"}, {2, 0, 1, {}, "   "}, {3, 0, 1, {}, "\xE3\x80\x80\n"},
                                   {4, 0, 1, {}, "Bye"},   {5, 0, 1, {}, "Again"}};
    const core::records::CueTexts khmer = {{1, "km"}, {4, ""}, {5, " "}};
    using Only = std::optional<std::vector<std::uint32_t>>;
    // No list of numbers means no restriction: cues 2 and 3 fall out because they are blank, not
    // because they were not asked for.
    EXPECT_EQ(numbers(cues_to_translate(cues, Task::translate, std::nullopt, {})), (std::vector<std::uint32_t>{1, 4, 5}));
    // The list works as a filter, not as an order: asking for 5, 2, 1 gives 1 and 5 in the order
    // of the cues, and the blank cue 2 stays out although it is named.
    EXPECT_EQ(numbers(cues_to_translate(cues, Task::translate, Only{{5, 2, 1}}, {})), (std::vector<std::uint32_t>{1, 5}));
    // An empty list is not the same as no list: it selects nothing.
    EXPECT_TRUE(cues_to_translate(cues, Task::translate, Only{std::vector<std::uint32_t>{}}, {}).empty());
    // Shorter and closer send only cues with a Khmer line that is not empty (a blank one counts).
    EXPECT_EQ(numbers(cues_to_translate(cues, Task::shorter, std::nullopt, khmer)), (std::vector<std::uint32_t>{1, 5}));
    EXPECT_EQ(numbers(cues_to_translate(cues, Task::closer, Only{{4, 5}}, khmer)), std::vector<std::uint32_t>{5});
    EXPECT_TRUE(cues_to_translate(cues, Task::shorter, Only{{4}}, khmer).empty());
    // Compares the whole cue, to show that times and text come through unchanged and not just the
    // number.
    EXPECT_EQ(cues_to_translate(cues, Task::translate, Only{{4}}, {}), std::vector<Cue>{cues[3]});
}

TEST(GlossaryForText, HeadFoundAsAPlainSubstring) {
    // The head of a term is its text before the first bracket, trimmed: the last entry is looked
    // up as "tonle sap", without "(lake) (big)". The two terms with nothing left as a head still
    // match, because an empty text is found in any text.
    const Glossary glossary = {{"Phnom Penh (city)", "km-pp"}, {"Penh", "km-p"},        {"Angkor", "km-a"},
                               {" (note)", "km-n"},            {"   ", "km-blank"},      {"\xC3\x89T\xC3\x89 (season)", "km-e"},
                               {"  Tonle Sap  (lake) (big)", "km-t"}};
    // The request is in lower case, so the capitals of the terms have to be folded before the
    // search, those outside ASCII included.
    const std::string request = "we went to phnom penh\nin \xC3\xA9t\xC3\xA9 by the tonle sap";
    EXPECT_EQ(glossary_for_text(glossary, request),
              (Glossary{{"Phnom Penh (city)", "km-pp"}, {"Penh", "km-p"}, {" (note)", "km-n"}, {"   ", "km-blank"},
                        {"\xC3\x89T\xC3\x89 (season)", "km-e"}, {"  Tonle Sap  (lake) (big)", "km-t"}}));
    // Not a word test: "Penh" is found inside "phnom penh", "Angkor" is nowhere.
    EXPECT_EQ(glossary_for_text({{"Angkor", "a"}, {"hno", "b"}}, request), (Glossary{{"hno", "b"}}));
    EXPECT_TRUE(glossary_for_text({}, request).empty());
}

TEST(SpeakersForLines, KeysTaggingALineOrAContextLine) {
    const std::map<std::string, std::string> names = {{"S1", "Dara"}, {"S3", "Sok"}, {"S4", "Vibol"}};
    const std::vector<RequestLine> lines = {{1, "S1", "a", {}, {}}, {2, "S2", "b", {}, {}}, {3, {}, "c", {}, {}}};
    EXPECT_EQ(speakers_for_lines(names, lines, {}), (std::map<std::string, std::string>{{"S1", "Dara"}}));
    const std::vector<RequestLine> context = {{9, "S4", "d", {}, {}}};
    EXPECT_EQ(speakers_for_lines(names, lines, context),
              (std::map<std::string, std::string>{{"S1", "Dara"}, {"S4", "Vibol"}}));
    EXPECT_TRUE(speakers_for_lines(names, {}, {}).empty());
}

TEST(BulletLines, HyphenAndSpaceBeforeEachLine) {
    const std::vector<std::string> lines = {"Keep names.", "", "- nested"};
    // The prefix is put on without looking at the line, so an empty line still takes its place in
    // the list and a line with a hyphen gets a second one.
    EXPECT_EQ(bullet_lines(lines), (std::vector<std::string>{"- Keep names.", "- ", "- - nested"}));
    EXPECT_TRUE(bullet_lines({}).empty());
}

TEST(SourceCuesChanged, NewOrDifferentAgainstTheSnapshot) {
    const std::vector<Cue> source = {{1, 0, 1000, 1, "a"}, {2, 1000, 2000, 1, "b"}, {3, 2000, 3000, {}, "c"},
                                     {4, 3000, 4000, 2, "d"}, {5, 4000, 5000, 2, "e"}};
    // Cue 1 is equal in all its fields and is not reported. Cue 5 is missing here and counts as
    // new. Cue 9 stands in the snapshot alone and is not reported, since the result lists numbers
    // of the present source.
    const std::map<std::uint32_t, Cue> snapshot = {{1, {1, 0, 1000, 1, "a"}},
                                                   {2, {2, 1000, 2001, 1, "b"}},  // moved by a millisecond
                                                   {3, {3, 2000, 3000, 0, "c"}},  // had a speaker
                                                   {4, {4, 3000, 4000, 2, "d "}},
                                                   {9, {9, 0, 1, {}, "gone"}}};
    EXPECT_EQ(source_cues_changed(source, &snapshot), (std::vector<std::uint32_t>{2, 3, 4, 5}));
    EXPECT_TRUE(source_cues_changed(source, nullptr).empty());
}

TEST(KhmerCuesWithoutSource, OnlyWithASnapshotAndSourceCues) {
    const std::vector<Cue> khmer = {{3, 0, 1, {}, "x"}, {1, 0, 1, {}, "y"}, {8, 0, 1, {}, "z"}};
    // The result follows the order of the Khmer cues. 1 has a source cue, so 3 and 8 remain.
    EXPECT_EQ(khmer_cues_without_source(khmer, {1, 2}, true), (std::vector<std::uint32_t>{3, 8}));
    EXPECT_TRUE(khmer_cues_without_source(khmer, {1, 2}, false).empty());
    // With no source cues at all nothing is reported; otherwise a source that could not be read
    // would turn all three lines into orphans.
    EXPECT_TRUE(khmer_cues_without_source(khmer, {}, true).empty());
}

TEST(TrimmedGlossary, TrimmedWithoutBlanksTheLaterWinning) {
    // " Ann" sorts before "Ann", so "Ann" comes later and its rendering wins.
    EXPECT_EQ(trimmed_glossary({{" Ann", "km-spaced"}, {"Ann", "km-plain"}}), (Glossary{{"Ann", "km-plain"}}));
    // An entry is dropped when either side is blank after trimming: "Empty" for its rendering, the
    // next one for its term.
    EXPECT_EQ(trimmed_glossary({{"  Dara\t", " km-d\n"}, {"Empty", "  "}, {"\xE3\x80\x80", "km"}, {"Sok", "km-s"}}),
              (Glossary{{"Dara", "km-d"}, {"Sok", "km-s"}}));
    EXPECT_TRUE(trimmed_glossary({}).empty());
}

}  // namespace
