/*
 * Checks the JSON forms of cues, review entries, speakers and transcripts, and the companion files
 * kept beside a cue file. Errors from text end in a line and column, while those from an already
 * parsed value have none, so both ways of reading are tested. The records build on each other: a
 * transcript line is a cue with review fields at the same level, and a transcript holds lines, a
 * speaker map, rules and an audio path. Tests on CueFilesTest write to a temporary folder and also
 * check that a failed write leaves the earlier file alone.
 */
#include "core/records/cues.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core/records/chain.hpp"
#include "core/records/job.hpp"
#include "core/records/voice_draft.hpp"
#include "tests/support/arguments.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::records;
using core::json::from_json_bytes;
using core::json::from_json_value;
using core::json::json_value_from_str;
using core::json::to_compact_json;
using core::json::to_pretty_json;

using testing_support::text_error;
using testing_support::value_error;

using testing_support::read_text;
using testing_support::text_ok;
using testing_support::write_file;

// Gives each test its own temporary folder, since the test framework makes a new fixture object
// for every test.
class CueFilesTest : public ::testing::Test {
protected:
    // Must stay declared before dir_: members are initialised in this order, and dir_ takes its
    // path from tmp_.
    testing_support::TempDir tmp_;
    fs::path dir_ = tmp_.path();
};

// An input with the error text expected for it, which includes the position only where the input
// is read as text.
struct CueFileCase {
    std::string input;
    std::string message;
};

TEST(CueRecord, WritesAllFiveKeysWithSpeakerNullOrANumber) {
    // serialize_cue_json appends to `out` and adds no separators, so the brackets and the comma
    // are put in by hand.
    std::string out = "[";
    serialize_cue_json({1, 0, 1500, std::nullopt, "Hi"}, out);
    out += ",";
    // Speaker 0 is a real speaker and must be written as 0, not as null. The line break and the
    // quotes in the text have to be escaped.
    serialize_cue_json({2, 1500, 2000, 0, "a\n\"b\""}, out);
    out += "]";
    EXPECT_EQ(out, R"([{"n":1,"start_ms":0,"end_ms":1500,"speaker":null,"text":"Hi"},)"
                   R"({"n":2,"start_ms":1500,"end_ms":2000,"speaker":0,"text":"a\n\"b\""}])");
    auto back = parse_cues_json(out);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(*back, (std::vector<Cue>{{1, 0, 1500, std::nullopt, "Hi"}, {2, 1500, 2000, 0, "a\n\"b\""}}));
}

TEST(CueRecord, ReadsObjectAndArrayForms) {
    // In an object a missing speaker reads as none. The array form below has to give all five
    // values, with null for no speaker.
    EXPECT_EQ(text_ok<Cue>(R"({"n":3,"start_ms":1,"end_ms":2,"text":"x"})"),
              (Cue{3, 1, 2, std::nullopt, "x"}));
    // Keys may come in any order, unknown ones such as `more` are skipped, and 255 is the largest
    // speaker number.
    EXPECT_EQ(text_ok<Cue>(R"({"text":"x","speaker":255,"end_ms":2,"start_ms":1,"n":3,"more":{}})"),
              (Cue{3, 1, 2, 255, "x"}));
    EXPECT_EQ(text_ok<Cue>(R"([3,1,2,null,"x"])"), (Cue{3, 1, 2, std::nullopt, "x"}));
    EXPECT_EQ(text_ok<Cue>(R"([3,1,2,0,"x"])"), (Cue{3, 1, 2, 0, "x"}));
}

TEST(CueRecord, RefusesWhatIsNotACue) {
    // Columns show how far the reader had come: for speaker 256 it is the last digit, column 44,
    // and for a missing field the closing brace, since only there is the absence certain. In an
    // array the fourth value is the speaker, so leaving out its null makes the text "x" fail as a
    // u8.
    const std::vector<CueFileCase> cases = {
        {R"({"n":1,"start_ms":0,"end_ms":0,"speaker":256,"text":""})",
         "invalid value: integer `256`, expected u8 at line 1 column 44"},
        {R"({"n":1,"start_ms":0,"end_ms":0,"speaker":-1,"text":""})",
         "invalid value: integer `-1`, expected u8 at line 1 column 43"},
        {R"({"n":1,"start_ms":0,"end_ms":0,"speaker":1.5,"text":""})",
         "invalid type: floating point `1.5`, expected u8 at line 1 column 44"},
        {R"({"n":1,"start_ms":0,"end_ms":0,"speaker":"1","text":""})",
         "invalid type: string \"1\", expected u8 at line 1 column 44"},
        // The first missing key is named in the order n, start_ms, end_ms, text.
        {R"({"text":"a","end_ms":0})", "missing field `n` at line 1 column 23"},
        {R"({"n":1,"end_ms":0})", "missing field `start_ms` at line 1 column 18"},
        {R"({"n":1,"start_ms":0,"end_ms":0,"speaker":2})", "missing field `text` at line 1 column 43"},
        {R"([3,1,2,"x"])", "invalid type: string \"x\", expected u8 at line 1 column 10"},
        {R"([3,1,2,null])", "invalid length 4, expected struct Cue with 5 elements at line 1 column 12"},
        {R"([3,1,2,null,"x",1])", "trailing characters at line 1 column 17"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_error<Cue>(c.input), c.message) << c.input;
    // The list has to be the whole text. White space may follow it, as the next check shows, but
    // nothing else.
    EXPECT_EQ(parse_cues_json(R"([] x)").error().text(), "trailing characters at line 1 column 4");
    EXPECT_TRUE(parse_cues_json(" [ ] \n\t").ok());
}

TEST(CueFlagRecord, ReadsNamesFromTextAndValues) {
    // Both forms of a flag, the plain name and the object holding null, may be mixed in one list.
    EXPECT_EQ(text_ok<std::vector<CueFlag>>(
                  R"(["low_confidence",{"overlap":null},"very_short","uncertain_speaker"])"),
              (std::vector<CueFlag>{CueFlag::low_confidence, CueFlag::overlap, CueFlag::very_short,
                                    CueFlag::uncertain_speaker}));
    // Names are matched by exact case.
    EXPECT_EQ(text_error<CueFlag>(R"("Overlap")"),
              "unknown variant `Overlap`, expected one of `low_confidence`, `very_short`, `overlap`, "
              "`uncertain_speaker` at line 1 column 9");

    // This function takes a parsed value. It accepts the same two forms as the text reader, but
    // its errors carry no position.
    auto flag = cue_flag_from_variant(*json_value_from_str(R"("very_short")"));
    ASSERT_TRUE(flag.ok());
    EXPECT_EQ(*flag, CueFlag::very_short);
    EXPECT_TRUE(cue_flag_from_variant(*json_value_from_str(R"({"overlap":null})")).ok());
    // The object form allows only null under the name; a number, a map or a string there is
    // refused.
    const std::vector<CueFileCase> cases = {
        {R"("short")",
         "unknown variant `short`, expected one of `low_confidence`, `very_short`, `overlap`, "
         "`uncertain_speaker`"},
        {R"({"overlap":1})", "invalid type: integer `1`, expected unit"},
        {R"({"overlap":{}})", "invalid type: map, expected unit"},
        {R"({"overlap":"x"})", "invalid type: string \"x\", expected unit"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cue_flag_from_variant(*json_value_from_str(c.input)).error().text(), c.message) << c.input;
}

TEST(ReviewRecord, ConfidenceAndCheckedForms) {
    EXPECT_EQ(*to_compact_json(Review{4, {CueFlag::very_short}, 0.5f, true}),
              R"({"n":4,"flags":["very_short"],"confidence":0.5,"checked":true})");
    EXPECT_EQ(*to_compact_json(Review{4, {}, std::nullopt, false}),
              R"({"n":4,"flags":[],"confidence":null,"checked":false})");
    // A confidence that is not finite cannot stand in JSON: it is written as none.
    EXPECT_EQ(*to_compact_json(Review{4, {}, std::numeric_limits<float>::infinity(), false}),
              R"({"n":4,"flags":[],"confidence":null,"checked":false})");
    EXPECT_EQ(*to_compact_json(Review{4, {}, std::nanf(""), false}),
              R"({"n":4,"flags":[],"confidence":null,"checked":false})");

    // In an object only n and flags are required; confidence becomes none and checked becomes
    // false.
    EXPECT_EQ(text_ok<Review>(R"({"n":4,"flags":[]})"), (Review{4, {}, std::nullopt, false}));
    // An array may stop after three values, with checked then false. Two values are too few,
    // although the message speaks of 4 elements.
    EXPECT_EQ(text_ok<Review>(R"([4,["overlap"],0.25])"), (Review{4, {CueFlag::overlap}, 0.25f, false}));
    EXPECT_EQ(text_ok<Review>(R"([4,[],null,true])"), (Review{4, {}, std::nullopt, true}));
    EXPECT_EQ(text_error<Review>(R"([4,[]])"),
              "invalid length 2, expected struct Review with 4 elements at line 1 column 6");
    EXPECT_EQ(text_error<Review>(R"({"n":4})"), "missing field `flags` at line 1 column 7");
}

TEST(ReviewRecord, OneEntryReadFromText) {
    // Returns an empty review after a refusal, so that the remaining inputs are still tried.
    auto ok = [](std::string_view text) {
        auto r = read_review_json(text);
        EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().text());
        return r.ok() ? *r : Review{};
    };
    EXPECT_EQ(ok(R"({"n":3,"flags":["overlap"]})"), (Review{3, {CueFlag::overlap}, std::nullopt, false}));
    EXPECT_EQ(ok(R"([3,[{"very_short":null}],null])"),
              (Review{3, {CueFlag::very_short}, std::nullopt, false}));
    // 4294967295 is the largest u32 and must be accepted. The integer 1 becomes the float 1.0, and
    // the unknown `at` is skipped with all that is nested in it.
    EXPECT_EQ(ok(R"({"checked":true,"confidence":1,"flags":[],"n":4294967295,"at":[{}]})"),
              (Review{4294967295u, {}, 1.0f, true}));

    // 3e0 equals three but is refused, because an exponent makes it a floating point number, which
    // the message prints as 3.0. A repeated key is an error, reported at column 10 right after the
    // second `n` and before its value. The speaker map differs: there the last repeat wins.
    const std::vector<CueFileCase> cases = {
        {R"({"n":3,"flags":[],"checked":null})",
         "invalid type: null, expected a boolean at line 1 column 32"},
        {R"({"n":-1,"flags":[]})", "invalid value: integer `-1`, expected u32 at line 1 column 7"},
        {R"({"n":4294967296,"flags":[]})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
        {R"({"n":3.0,"flags":[]})", "invalid type: floating point `3.0`, expected u32 at line 1 column 8"},
        {R"({"n":3e0,"flags":[]})", "invalid type: floating point `3.0`, expected u32 at line 1 column 8"},
        {R"({"n":3,"flags":["loud"]})",
         "unknown variant `loud`, expected one of `low_confidence`, `very_short`, `overlap`, "
         "`uncertain_speaker` at line 1 column 22"},
        {R"({"n":3,"flags":null})", "invalid type: null, expected a sequence at line 1 column 19"},
        {R"({"flags":[]})", "missing field `n` at line 1 column 12"},
        {R"({"n":3,"n":4,"flags":[]})", "duplicate field `n` at line 1 column 10"},
        {R"([3,[],null,false,1])", "trailing characters at line 1 column 18"},
        {R"(3)", "invalid type: integer `3`, expected struct Review at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto r = read_review_json(c.input);
        // Ends the test here if the input was accepted, because the next line reads an error that
        // exists only after a refusal.
        ASSERT_FALSE(r.ok()) << c.input;
        EXPECT_EQ(r.error().text(), c.message) << c.input;
    }
}

// Every enumeration without data reads from text by the same rule: its name as a string, or an
// object whose one key is the name and holds null.
TEST(EnumerationNames, ReadFromTextByOneRule) {
    EXPECT_EQ(text_ok<CueFlag>(R"({"uncertain_speaker":null})"), CueFlag::uncertain_speaker);
    // White space is allowed around the name and, in the next case, inside the object.
    EXPECT_EQ(text_ok<Overrun>(R"( "gap" )"), Overrun::gap);
    EXPECT_EQ(text_ok<Overrun>(R"({ "cut" : null })"), Overrun::cut);
    EXPECT_EQ(text_ok<JobStatus>(R"({"paused":null})"), JobStatus::paused);
    EXPECT_EQ(text_ok<JobTool>(R"("imported")"), JobTool::imported);
    EXPECT_EQ(text_ok<ChainStep>(R"({"combine":null})"), ChainStep::combine);

    // A value that is neither string nor object gives only "expected value", without naming the
    // choices. In `{"gap":1}` the number is refused once read, at column 8, but the map in
    // `{"gap":{}}` before it is opened, at column 7. After the first null only a closing brace may
    // follow, so a second key fails at column 11, where that null ends.
    const std::vector<CueFileCase> overrun = {
        {R"("Flag")", "unknown variant `Flag`, expected one of `flag`, `gap`, `cut` at line 1 column 6"},
        {R"({"stop":null})",
         "unknown variant `stop`, expected one of `flag`, `gap`, `cut` at line 1 column 7"},
        {"1", "expected value at line 1 column 1"},
        {"[]", "expected value at line 1 column 1"},
        {"true", "expected value at line 1 column 1"},
        {"null", "expected value at line 1 column 1"},
        {R"({"gap":1})", "invalid type: integer `1`, expected unit at line 1 column 8"},
        {R"({"gap":{}})", "invalid type: map, expected unit at line 1 column 7"},
        {R"({"gap":null,"cut":null})", "expected value at line 1 column 11"},
        {R"({"gap":null)", "EOF while parsing an object at line 1 column 11"},
    };
    for (const auto& c : overrun) EXPECT_EQ(text_error<Overrun>(c.input), c.message) << c.input;
    // The message lists the accepted names in a fixed order, so adding, renaming or moving a
    // status, tool or step changes these texts.
    EXPECT_EQ(
        text_error<JobStatus>(R"("Done")"),
        "unknown variant `Done`, expected one of `queued`, `running`, `paused`, `done`, `failed` at line 1 "
        "column 6");
    EXPECT_EQ(
        text_error<JobTool>(R"("publishing")"),
        "unknown variant `publishing`, expected one of `imported`, `download`, `transcribe`, `translate`, "
        "`voice`, `combine`, `split`, `publish` at line 1 column 12");
    EXPECT_EQ(
        text_error<ChainStep>(R"("Voice")"),
        "unknown variant `Voice`, expected one of `transcribe`, `translate`, `voice`, `combine` at line 1 "
        "column 7");
    EXPECT_EQ(text_error<ChainStep>("2"), "expected value at line 1 column 1");
}

TEST(ReviewFileRecord, KeysDefaultsAndArrayForm) {
    // Values are given by position: the rules, the audio path, then one review entry per cue.
    ReviewFile file{
        {CueFlag::low_confidence, CueFlag::very_short}, fs::path("/w/audio.wav"), {{1, {}, 0.9f, true}}};
    const std::string text = *to_compact_json(file);
    // The confidence 0.9f is written in the short form of a 32-bit float. Widened to a double
    // first, it would show more digits.
    EXPECT_EQ(text, R"({"rules":["low_confidence","very_short"],"audio":"/w/audio.wav",)"
                    R"("cues":[{"n":1,"flags":[],"confidence":0.9,"checked":true}]})");
    EXPECT_EQ(*parse_review_file_json(text), file);
    // An empty review file still has all three keys.
    EXPECT_EQ(*to_compact_json(ReviewFile{}), R"({"rules":[],"audio":null,"cues":[]})");

    // `audio` may be left out and unknown keys are skipped, but `rules` and `cues` must be there
    // even when they are empty.
    auto no_audio = parse_review_file_json(R"({"rules":[],"cues":[],"extra":{"a":[1]}})");
    ASSERT_TRUE(no_audio.ok()) << no_audio.error().text();
    EXPECT_FALSE(no_audio->audio);
    EXPECT_EQ(parse_review_file_json(R"({"audio":null})").error().text(),
              "missing field `rules` at line 1 column 14");
    EXPECT_EQ(parse_review_file_json(R"({"rules":[]})").error().text(),
              "missing field `cues` at line 1 column 12");
    // In the array form audio keeps the second place and needs its null. Without it, as in
    // `[[],[]]`, the second list is taken for the path and refused.
    EXPECT_TRUE(parse_review_file_json(R"([[],null,[]])").ok());
    EXPECT_EQ(parse_review_file_json(R"([[],[]])").error().text(),
              "invalid type: sequence, expected path string at line 1 column 4");
    EXPECT_EQ(parse_review_file_json(R"([[],null])").error().text(),
              "invalid length 2, expected struct ReviewFile with 3 elements at line 1 column 9");
    // A second JSON value directly after the first counts as trailing text. Column 23 is its
    // opening brace.
    EXPECT_EQ(parse_review_file_json(R"({"rules":[],"cues":[]}{})").error().text(),
              "trailing characters at line 1 column 23");

    // Reading is not involved here: the path can be held in the record, and the failure comes when
    // it is written.
    ReviewFile bad{{}, fs::path("/w/\xFF.wav"), {}};
    EXPECT_EQ(to_compact_json(bad).error().text(), "path contains invalid UTF-8 characters");
}

TEST(SpeakerRecord, GenderIsLeftOutWhenNone) {
    // Unlike a cue's speaker, which is written as null, a missing gender leaves no key behind.
    EXPECT_EQ(*to_compact_json(Speaker{"Dara", std::nullopt}), R"({"name":"Dara"})");
    EXPECT_EQ(*to_compact_json(Speaker{"Dara", "male"}), R"({"name":"Dara","gender":"male"})");
    EXPECT_EQ(text_ok<Speaker>(R"({"name":"Dara"})"), (Speaker{"Dara", std::nullopt}));
    // A null gender reads the same as an absent one, so either form gives an equal record.
    EXPECT_EQ(text_ok<Speaker>(R"({"name":"Dara","gender":null,"age":3})"), (Speaker{"Dara", std::nullopt}));
    // The array may leave out the gender because it comes last. An empty array still fails, since
    // the name is required.
    EXPECT_EQ(text_ok<Speaker>(R"(["Dara"])"), (Speaker{"Dara", std::nullopt}));
    EXPECT_EQ(text_ok<Speaker>(R"(["Dara","female"])"), (Speaker{"Dara", "female"}));
    EXPECT_EQ(text_error<Speaker>(R"([])"),
              "invalid length 0, expected struct Speaker with 2 elements at line 1 column 2");
    EXPECT_EQ(text_error<Speaker>(R"({"gender":"male"})"), "missing field `name` at line 1 column 17");
}

TEST(SpeakerMapRecord, ByteOrderPrettyAndLastRepeatWins) {
    // `S2` is given twice, and the later entry replaces the earlier one without an error.
    auto map = parse_speaker_map_json(
        R"({"S2":{"name":"First"},"S10":{"name":"Ten","gender":"male"},"S2":{"name":"Second"}})");
    ASSERT_TRUE(map.ok()) << map.error().text();
    ASSERT_EQ(map->size(), 2u);
    EXPECT_EQ(map->at("S2").name, "Second");
    // Keys are sorted by bytes and not by number: `S10` comes before `S2` because `1` is less than
    // `2`.
    EXPECT_EQ(*to_pretty_json(*map),
              "{\n  \"S10\": {\n    \"name\": \"Ten\",\n    \"gender\": \"male\"\n  },\n"
              "  \"S2\": {\n    \"name\": \"Second\"\n  }\n}");
    // Even the pretty form writes an empty map on one line.
    EXPECT_EQ(*to_pretty_json(SpeakerMap{}), "{}");
    EXPECT_EQ(parse_speaker_map_json(R"({"S1":{"name":"A"}} x)").error().text(),
              "trailing characters at line 1 column 21");
    EXPECT_EQ(parse_speaker_map_json(R"({"S1":"A"})").error().text(),
              "invalid type: string \"A\", expected struct Speaker at line 1 column 9");
}

TEST(TranscriptLineRecord, CueKeysAtTheLinesLevelObjectOnly) {
    // In C++ the cue is a nested part of the line, but in JSON its keys stand beside flags,
    // confidence and checked, with no object of their own.
    TranscriptLine line{{7, 100, 900, 2, "Hi"}, {CueFlag::overlap}, 0.5f, true};
    EXPECT_EQ(
        *to_compact_json(line),
        R"({"n":7,"start_ms":100,"end_ms":900,"speaker":2,"text":"Hi","flags":["overlap"],"confidence":0.5,"checked":true})");
    EXPECT_EQ(text_ok<TranscriptLine>(*to_compact_json(line)), line);
    // Flags may be missing in a line and then read as empty, whereas a review entry on its own
    // requires them.
    EXPECT_EQ(text_ok<TranscriptLine>(R"({"n":7,"start_ms":100,"end_ms":900,"text":"Hi"})"),
              (TranscriptLine{{7, 100, 900, std::nullopt, "Hi"}, {}, std::nullopt, false}));
    // A line has no array form, unlike a cue. The refusal comes at column 0, before any of the
    // array is read.
    EXPECT_EQ(text_error<TranscriptLine>(R"([7,100,900,null,"Hi",[],null,false])"),
              "invalid type: sequence, expected struct Line at line 1 column 0");
    EXPECT_EQ(text_error<TranscriptLine>(R"({"n":7,"start_ms":100,"end_ms":900,"flags":[]})"),
              "missing field `text` at line 1 column 46");
    // Read from a value, the same kind of range error comes without line and column.
    EXPECT_EQ(value_error<TranscriptLine>(R"({"n":7,"start_ms":100,"end_ms":900,"text":"a","speaker":300})"),
              "invalid value: integer `300`, expected u8");
}

TEST(TranscriptRecord, WritesCompactAndReadsBack) {
    Transcript t;
    // One line has a speaker and no confidence, the other a confidence and no speaker, so that
    // null is written in both places.
    t.lines = {{{1, 0, 1000, 1, "a"}, {CueFlag::very_short}, std::nullopt, false},
               {{2, 1000, 2000, std::nullopt, "b"}, {}, 0.75f, true}};
    t.speakers = {{"S1", {"Speaker 1", std::nullopt}}, {"S10", {"Ten", "female"}}};
    t.rules = {CueFlag::very_short, CueFlag::overlap};
    const std::string text = *to_compact_json(t);
    // Unlike the speakers file, a transcript is written compact. Its audio was never set and
    // appears as null.
    EXPECT_EQ(
        text,
        R"({"lines":[{"n":1,"start_ms":0,"end_ms":1000,"speaker":1,"text":"a","flags":["very_short"],)"
        R"("confidence":null,"checked":false},{"n":2,"start_ms":1000,"end_ms":2000,"speaker":null,"text":"b",)"
        R"("flags":[],"confidence":0.75,"checked":true}],"speakers":{"S1":{"name":"Speaker 1"},)"
        R"("S10":{"name":"Ten","gender":"female"}},"rules":["very_short","overlap"],"audio":null})");
    // Goes through a parsed value, so the errors checked below have no position.
    auto from_value = from_json_value<Transcript>(*json_value_from_str(text));
    ASSERT_TRUE(from_value.ok()) << from_value.error().text();
    EXPECT_EQ(*from_value, t);
    // By position the order is lines, speakers, rules, audio.
    auto from_array = from_json_value<Transcript>(*json_value_from_str(R"([[],{},[],"/a.wav"])"));
    ASSERT_TRUE(from_array.ok()) << from_array.error().text();
    EXPECT_EQ(from_array->audio, fs::path("/a.wav"));
    // Missing fields are named in the order lines, speakers, rules. With those three present an
    // object is complete, since audio may be absent.
    EXPECT_EQ(value_error<Transcript>(R"({"speakers":{}})"), "missing field `lines`");
    EXPECT_EQ(value_error<Transcript>(R"({"lines":[]})"), "missing field `speakers`");
    EXPECT_EQ(value_error<Transcript>(R"({"lines":[],"speakers":{}})"), "missing field `rules`");
    // The array form does need a place for audio, so three values are too few and five too many.
    EXPECT_EQ(value_error<Transcript>(R"([[],{},[]])"), "invalid length 3, expected struct Transcript with 4 elements");
    EXPECT_EQ(value_error<Transcript>(R"([[],{},[],null,1])"),
              "invalid length 5, expected fewer elements in array");

    // 0xC3 opens a two-byte sequence that is not finished. Writing the transcript fails as a
    // whole.
    t.audio = fs::path("/w/\xC3");
    EXPECT_EQ(to_compact_json(t).error().text(), "path contains invalid UTF-8 characters");
}

// The transcript argument of save_transcript, read from the call's value.
TEST(TranscriptRecord, SaveTranscriptArgumentRefusals) {
    // Puts one line into an otherwise empty transcript, so that a refusal can only come from that
    // line.
    auto with_line = [](std::string_view l) {
        return R"({"lines":[)" + std::string(l) + R"(],"speakers":{},"rules":[]})";
    };
    // The call also carries `path`, which must not disturb the transcript. The line has its keys
    // in mixed order, an unknown `x` and neither flags nor checked.
    auto read = testing_support::read_arg<Transcript>(
        "save_transcript", "transcript",
        R"({"path":"/f/film.en.srt","transcript":)" +
            with_line(
                R"({"text":"a","end_ms":900,"start_ms":0,"n":1,"confidence":1,"speaker":null,"x":[]})") +
            "}");
    ASSERT_TRUE(read.ok()) << read.error();
    // The integer confidence 1 becomes 1.0f, and the two missing fields take their defaults.
    EXPECT_EQ(read->lines.at(0), (TranscriptLine{{1, 0, 900, std::nullopt, "a"}, {}, 1.0f, false}));

    // When several things are wrong, the order of reading decides which one is reported.
    // `{"n":1,"end_ms":900}` lacks both start_ms and text, and start_ms is named. Speakers have to
    // be a map, though a single speaker in it may be an array of at most two values.
    const std::vector<testing_support::Refusal> cases = {
        {with_line(R"({"start_ms":0,"end_ms":900,"text":"a","flags":[],"confidence":0.5,"checked":true})"),
         "missing field `n`"},
        {with_line(R"({"n":1,"end_ms":900})"), "missing field `start_ms`"},
        {with_line(R"({"n":-1,"start_ms":0,"end_ms":900,"text":"a"})"),
         "invalid value: integer `-1`, expected u32"},
        {with_line(R"({"n":1.5,"start_ms":0,"end_ms":900,"text":"a"})"),
         "invalid type: floating point `1.5`, expected u32"},
        {with_line(R"({"n":1,"start_ms":0,"end_ms":900,"text":"a","speaker":256})"),
         "invalid value: integer `256`, expected u8"},
        {with_line(R"({"n":1,"start_ms":0,"end_ms":900,"text":"a","flags":null})"),
         "invalid type: null, expected a sequence"},
        {with_line(R"({"n":1,"start_ms":0,"end_ms":900,"text":"a","flags":"overlap"})"),
         "invalid type: string \"overlap\", expected a sequence"},
        {with_line(R"({"n":1,"start_ms":0,"end_ms":900,"text":"a","flags":["Overlap"]})"),
         "unknown variant `Overlap`, expected one of `low_confidence`, `very_short`, `overlap`, "
         "`uncertain_speaker`"},
        {with_line(R"({"n":1,"start_ms":0,"end_ms":900,"text":"a","confidence":"high"})"),
         "invalid type: string \"high\", expected f32"},
        {with_line(R"({"n":1,"start_ms":0,"end_ms":900,"text":"a","checked":null})"),
         "invalid type: null, expected a boolean"},
        // The line's own keys are read before the cue's: a bad switch wins over a missing text.
        {with_line(R"({"n":1,"start_ms":0,"end_ms":900,"checked":1})"),
         "invalid type: integer `1`, expected a boolean"},
        {with_line(R"([1,0,900,null,"a"])"), "invalid type: sequence, expected struct Line"},
        {R"({"lines":[],"speakers":[],"rules":[]})", "invalid type: sequence, expected a map"},
        {R"({"lines":[],"speakers":{"S1":{"gender":"male"}},"rules":[]})", "missing field `name`"},
        {R"({"lines":[],"speakers":{"S1":[]},"rules":[]})",
         "invalid length 0, expected struct Speaker with 2 elements"},
        {R"({"lines":[],"speakers":{"S1":["a","male","x"]},"rules":[]})",
         "invalid length 3, expected fewer elements in array"},
        {R"({"lines":[],"speakers":{"S1":{"name":"a","gender":1}},"rules":[]})",
         "invalid type: integer `1`, expected a string"},
        // Two bad values: the key first in byte order is reported, audio before lines.
        {R"({"lines":1,"speakers":{},"rules":[],"audio":2})",
         "invalid type: integer `2`, expected path string"},
        {R"({"lines":1,"speakers":{},"rules":[]})", "invalid type: integer `1`, expected a sequence"},
        {R"("film.en.srt")", "invalid type: string \"film.en.srt\", expected struct Transcript"},
    };
    // Each transcript is placed under its argument name, so every message gets the prefix with key
    // and command. The raw text is printed on failure because several messages are alike.
    for (const auto& [transcript, message] : cases)
        EXPECT_EQ(testing_support::arg_error<Transcript>("save_transcript", "transcript",
                                                         R"({"transcript":)" + transcript + "}"),
                  "invalid args `transcript` for command `save_transcript`: " + message)
            << transcript;
}

TEST(CompanionPaths, SpeakersAndReviewFilesOfACueFile) {
    // Only a final `.srt` in small letters is taken off, and only once: `a.srt.srt` gives
    // `a.srt.speakers.json`, while `film.SRT` and `notes.txt` keep their whole name. `srt` without
    // a dot is a name and not an ending. A path without a file name, or with a name that is not
    // UTF-8, falls back to `out`.
    const std::vector<std::pair<fs::path, fs::path>> speakers = {
        {"/f/film.en.srt", "/f/film.en.speakers.json"},
        {"/f/film.km.srt", "/f/film.km.speakers.json"},
        {"/f/notes.txt", "/f/notes.txt.speakers.json"},
        {"/f/film.SRT", "/f/film.SRT.speakers.json"},
        {"/f/a.srt.srt", "/f/a.srt.speakers.json"},
        {"/f/srt", "/f/srt.speakers.json"},
        {"/f/", "/f/out.speakers.json"},
        {"/f/\xFF.srt", "/f/out.speakers.json"},
        {"film.srt", "film.speakers.json"},
    };
    for (const auto& [cue, expected] : speakers) EXPECT_EQ(speakers_file_path(cue), expected) << cue;
    // The review path keeps the whole cue name, ending included, and adds `.json`, so the fallback
    // is `out.srt.json`. In the last case 0xC3 is followed by 0x28, an ordinary bracket and not
    // the continuation byte it needs.
    const std::vector<std::pair<fs::path, fs::path>> reviews = {
        {"/f/film.en.srt", "/f/.work/review/film.en.srt.json"},
        {"/f/film.SRT", "/f/.work/review/film.SRT.json"},
        {"/f/", "/f/.work/review/out.srt.json"},
        {"/f/\xC3\x28.srt", "/f/.work/review/out.srt.json"},
    };
    for (const auto& [cue, expected] : reviews) EXPECT_EQ(review_file_path(cue), expected) << cue;
}

TEST(SpeakerKey, NumbersAndNone) {
    // Speaker 0 has a key of its own, S0. Only none gives `all`.
    EXPECT_EQ(speaker_key(0), "S0");
    EXPECT_EQ(speaker_key(12), "S12");
    EXPECT_EQ(speaker_key(255), "S255");
    EXPECT_EQ(speaker_key(std::nullopt), "all");
}

TEST_F(CueFilesTest, ReadSpeakersFileGivesNoneForWhatIsNotAMap) {
    // The call itself succeeds and the optional inside is empty. A missing, empty or broken file
    // is thus no error for the caller, only a file without speakers.
    EXPECT_EQ(*read_speakers_file(dir_ / "missing.speakers.json"), std::nullopt);
    write_file(dir_ / "empty.json", "");
    EXPECT_EQ(*read_speakers_file(dir_ / "empty.json"), std::nullopt);
    write_file(dir_ / "array.json", "[]");
    EXPECT_EQ(*read_speakers_file(dir_ / "array.json"), std::nullopt);
    write_file(dir_ / "broken.json", R"({"S1":{"name":)");
    EXPECT_EQ(*read_speakers_file(dir_ / "broken.json"), std::nullopt);
    // A folder in place of the file gives none as well, not a system error.
    EXPECT_EQ(*read_speakers_file(dir_), std::nullopt);
    write_file(dir_ / "good.json", "{\n  \"S1\": {\"name\": \"A\", \"gender\": \"female\"}\n}\n");
    auto good = read_speakers_file(dir_ / "good.json");
    // Checks the result before the optional inside it, since the next line looks through both.
    ASSERT_TRUE(good.ok() && *good);
    EXPECT_EQ(**good, (SpeakerMap{{"S1", {"A", "female"}}}));
}

TEST_F(CueFilesTest, WritesBothCompanionsBesideTheCueFile) {
    const fs::path cue = dir_ / "film.en.srt";
    // An empty map still makes a file, with `{}` in it.
    ASSERT_TRUE(write_speakers_file(cue, {}).ok());
    EXPECT_EQ(read_text(dir_ / "film.en.speakers.json"), "{}");
    // The second write replaces the first. The speakers are given as S2, S1 but stand in the file
    // in byte order, in pretty form and without a line break at the end.
    ASSERT_TRUE(write_speakers_file(cue, {{"S2", {"B", std::nullopt}}, {"S1", {"A", "male"}}}).ok());
    EXPECT_EQ(read_text(dir_ / "film.en.speakers.json"),
              "{\n  \"S1\": {\n    \"name\": \"A\",\n    \"gender\": \"male\"\n  },\n  \"S2\": {\n    "
              "\"name\": \"B\"\n  }\n}");

    // The review folder and the .work folder above it are made on the way.
    ReviewFile review{{CueFlag::very_short}, std::nullopt, {{1, {CueFlag::very_short}, std::nullopt, false}}};
    ASSERT_TRUE(write_review_file(cue, review).ok());
    const fs::path review_path = dir_ / ".work" / "review" / "film.en.srt.json";
    // The review file is compact, on one line, while the speakers file is pretty.
    EXPECT_EQ(
        read_text(review_path),
        R"({"rules":["very_short"],"audio":null,"cues":[{"n":1,"flags":["very_short"],"confidence":null,"checked":false}]})");
    EXPECT_EQ(*parse_review_file_json(read_text(review_path)), review);

    // A path that cannot be written leaves the file as it was.
    auto bad = write_review_file(cue, ReviewFile{{}, fs::path("/w/\xFF"), {}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "could not read JSON: path contains invalid UTF-8 characters");
    // Reading the file again shows that the failed write neither emptied nor replaced it.
    EXPECT_EQ(*parse_review_file_json(read_text(review_path)), review);

    // A file standing where the folder should be is the system's error.
    const fs::path blocked = dir_ / "blocked";
    fs::create_directories(blocked);
    write_file(blocked / ".work", "x");
    auto failed = write_review_file(blocked / "a.srt", review);
    ASSERT_FALSE(failed.ok());
    // Only the kind of the error is compared, not its wording.
    EXPECT_EQ(failed.error().kind, core::CoreError::Kind::Io);
}

}  // namespace
