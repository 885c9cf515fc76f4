/*
 * Pins down how the JSON texts passed between steps, services and add-ons are read: which shapes
 * are accepted, and the exact message with its position for those that are refused. The first test
 * covers the syntax through a free value, and the later ones add the rules of each record. A
 * record may come as an object or as an array in field order; unknown keys are skipped, while a
 * repeated known key is an error. Refused texts go through message_of and are compared whole, so
 * any change to a sample text can move the expected column.
 */
#include "core/records/step_texts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.hpp"

namespace {

using namespace core::records;

// EXPECT_FALSE notes a failure but does not stop, so a text that was read after all gives "<read>"
// here instead of asking for an error that does not exist. The caller's comparison then fails as
// well and prints the text.
template <class T>
std::string message_of(const core::Expected<T, core::json::Error>& read) {
    EXPECT_FALSE(read.ok());
    return read.ok() ? std::string("<read>") : read.error().text();
}

// An input and the full error it must give. Lines count from 1 and columns count bytes; column 0
// means that nothing on that line had been taken in yet.
struct StepTextCase {
    std::string text;
    std::string message;
};

// Its length is part of the expected columns below, so even a changed digit count here moves them.
constexpr std::string_view loudness =
    R"({"input_i":-23.1,"input_tp":-4,"input_lra":7.5,"input_thresh":-33.4,"output_i":-16,"output_tp":-1.5,)"
    R"("target_offset":0.2,"normalization_type":"dynamic"})";

// Builds a report with all required fields but "look". The fixed part takes 255 bytes and the
// comma one more, so whatever is passed in starts at column 257; with nothing passed in, the
// closing brace is column 256.
std::string report_with(std::string_view more) {
    return R"({"took_s":12,"loudness":)" + std::string(loudness) +
           R"(,"length":{"video_s":12,"voice_s":11.5,"diff_s":0.5,"matches":true},"overruns":0)" +
           (more.empty() ? "" : ",") + std::string(more) + "}";
}

// Only space, tab, carriage return and line feed are white space here, so a form feed or a
// no-break space fails at column 1. A byte that is not UTF-8 is reported at the end of its string,
// column 4 for a byte in column 3, but a control character where it stands.
TEST(StepTexts, TheOneTextSyntax) {
    // Every reader reads its text the same way; a free value shows the rules best.
    const std::vector<StepTextCase> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \t\r\n", "EOF while parsing a value at line 2 column 0"},
        {"\f1", "expected value at line 1 column 1"},
        {"\xc2\xa0"
         "1",
         "expected value at line 1 column 1"},
        {"NaN", "expected value at line 1 column 1"},
        {"[Infinity]", "expected value at line 1 column 2"},
        {"/* note */ 1", "expected value at line 1 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {"01", "invalid number at line 1 column 2"},
        {"+1", "expected value at line 1 column 1"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\xff\"", "invalid unicode code point at line 1 column 4"},
        {R"("\x")", "invalid escape at line 1 column 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(value_from_slice(c.text)), c.message) << c.text;
    EXPECT_EQ(*value_from_str(" \t\r\n[\"\\u00e9\\ud83d\\ude00\\/\"] \r\n"),
              core::json::JsonValue(core::json::Array{"é😀/"}));

    // 127 levels of nesting read; the 128th fails.
    const std::string deepest = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(value_from_str(deepest).ok());
    EXPECT_EQ(message_of(value_from_str("[" + deepest + "]")),
              "recursion limit exceeded at line 1 column 128");
    // An add-on result keeps its value, so the value's levels count with the line's own.
    EXPECT_TRUE(addon_line_from_str(R"({"type":"result","value":)" + std::string(126, '[') +
                                    std::string(126, ']') + "}")
                    .ok());
    // The text before the value takes 25 columns and its object one level, so the value's 127th
    // bracket opens level 128, at column 25 + 127 = 152.
    EXPECT_EQ(message_of(addon_line_from_str(R"({"type":"result","value":)" + deepest + "}")),
              "recursion limit exceeded at line 1 column 152");
}

TEST(StepTexts, ReportOfTheCombineStep) {
    // Mixes both forms of a Look, object and array, in one list; the unknown "version" must not
    // get in the way.
    auto report =
        report_from_str(report_with(R"("look":[{"at_ms":61000,"note":"fast"},[5,"quiet"]],"version":2)"));
    ASSERT_TRUE(report.ok()) << report.error().text();
    EXPECT_EQ(report->length.video_s, 12.0);
    EXPECT_EQ(report->cues, std::nullopt);
    EXPECT_EQ(report->look, (std::vector<Look>{{61000, "fast"}, {5, "quiet"}}));
    // For "cues", null means the same as leaving it out. "look" has no such freedom: it may be
    // empty but neither null nor absent.
    EXPECT_EQ(report_from_str(report_with(R"("look":[],"cues":null,"speakers":2)"))->speakers, 2u);

    // A wrong scalar is reported after it has been read, a wrong list or object before its
    // bracket: null ends at column 267, while {} gives 263, the colon in front of it. A missing
    // field is found only at the closing brace, a repeated one right after its key.
    const std::vector<StepTextCase> cases = {
        {report_with(""), "missing field `look` at line 1 column 256"},
        {report_with(R"("look":null)"), "invalid type: null, expected a sequence at line 1 column 267"},
        {report_with(R"("look":{})"), "invalid type: map, expected a sequence at line 1 column 263"},
        {report_with(R"("look":[{"at_ms":1}])"), "missing field `note` at line 1 column 275"},
        {report_with(R"("look":[{"at_ms":1,"note":"a","at_ms":2}])"),
         "duplicate field `at_ms` at line 1 column 293"},
        {report_with(R"("look":[[1]])"),
         "invalid length 1, expected struct Look with 2 elements at line 1 column 267"},
        {report_with(R"("look":[[1,"a","b"]])"), "trailing characters at line 1 column 272"},
        {report_with(R"("look":[],"took_s":3)"), "duplicate field `took_s` at line 1 column 274"},
        {R"({"took_s":12.5})", "invalid type: floating point `12.5`, expected u64 at line 1 column 14"},
        {R"([1])", "invalid length 1, expected struct Report with 7 elements at line 1 column 3"},
        {R"("report")", "invalid type: string \"report\", expected struct Report at line 1 column 8"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(report_from_str(c.text)), c.message) << c.text;

    // The step's own wording of a report that does not read.
    EXPECT_EQ(core::CoreError::json(report_from_str("{").error()).message(),
              "could not read JSON: EOF while parsing an object at line 1 column 1");
}

TEST(StepTexts, SeriesOfThePublishJob) {
    // The id is signed, so a negative one must be read and not refused.
    EXPECT_EQ(*made_from_str(R"({"series_id":-41})"), (Made{-41}));
    EXPECT_EQ(*made_from_str("[41]\n"), (Made{41}));
    EXPECT_EQ(*made_from_str(R"({"series_id":41,"site":"orvanta"})"
                             "\r\n"),
              (Made{41}));
    // The number must be written as an integer: 4.1e1 equals 41 but still counts as floating
    // point. 9223372036854775808 is one more than a signed 64-bit integer can hold.
    const std::vector<StepTextCase> cases = {
        {R"({"series_id":41}{})", "trailing characters at line 1 column 17"},
        {"[]", "invalid length 0, expected struct Made with 1 element at line 1 column 2"},
        {"[41,42]", "trailing characters at line 1 column 5"},
        {"{}", "missing field `series_id` at line 1 column 2"},
        {R"({"series_id":"41"})", "invalid type: string \"41\", expected i64 at line 1 column 17"},
        {R"({"series_id":4.1e1})", "invalid type: floating point `41.0`, expected i64 at line 1 column 18"},
        {R"({"series_id":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 32"},
        {R"({"series_id":1,"series_id":2})", "duplicate field `series_id` at line 1 column 26"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(made_from_str(c.text)), c.message) << c.text;
}

TEST(StepTexts, AssemblyaiReplyAndResumeRecord) {
    // A reply that is still being processed has no words yet, so a missing list reads as empty,
    // and unknown keys such as "id" are skipped.
    auto reply = assemblyai_reply_from_str(R"({"status":"processing","id":"t1"})");
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_TRUE(reply->words.empty());
    EXPECT_EQ(reply->error, std::nullopt);
    EXPECT_EQ(assemblyai_reply_from_str(R"({"status":"error","error":null})")->error, std::nullopt);
    // Absent and null differ here: "words" may be left out, but null is refused, whereas "error"
    // may be either.
    EXPECT_EQ(message_of(assemblyai_reply_from_str(R"({"status":"completed","words":null})")),
              "invalid type: null, expected a sequence at line 1 column 34");
    EXPECT_EQ(message_of(assemblyai_reply_from_str(R"({"words":[]})")),
              "missing field `status` at line 1 column 12");

    EXPECT_EQ(
        *assemblyai_progress_from_str(R"({"upload_url":"https://cdn.example/u1","transcript_id":null})"),
        (assemblyai::Progress{"https://cdn.example/u1", std::nullopt}));
    EXPECT_EQ(*assemblyai_progress_from_str(R"({"transcript_id":"t1","at":1})"),
              (assemblyai::Progress{std::nullopt, "t1"}));
    EXPECT_EQ(*assemblyai_progress_from_str("{}"), assemblyai::Progress{});
    // In an object both fields may be left out, but the array form goes by position, so a missing
    // value must be written as null to keep the next one in its place.
    EXPECT_EQ(*assemblyai_progress_from_str(R"([null,"t1"])"), (assemblyai::Progress{std::nullopt, "t1"}));
    EXPECT_EQ(message_of(assemblyai_progress_from_str(R"(["u"])")),
              "invalid length 1, expected struct Progress with 2 elements at line 1 column 5");
    EXPECT_EQ(message_of(assemblyai_progress_from_str(R"({"upload_url":5})")),
              "invalid type: integer `5`, expected a string at line 1 column 15");
    // Written as the engine keeps it: compact, both keys, none as null.
    EXPECT_EQ(*core::json::to_compact_json(assemblyai::Progress{"https://cdn.example/u1", std::nullopt}),
              R"({"upload_url":"https://cdn.example/u1","transcript_id":null})");
}

TEST(StepTexts, GeminiRunAddonLinesAndLists) {
    EXPECT_EQ(message_of(run_from_str(R"({"language":"km"})")), "missing field `pieces` at line 1 column 17");
    // Also shows that "language" may be missing, while "pieces" may not. A null reply is kept as
    // no reply.
    EXPECT_EQ(run_from_str(R"({"pieces":[{"offset_s":0,"reply":null}]})")->pieces.at(0).reply, std::nullopt);

    // "type" stands last here, so the reader may not rely on meeting it before the fields whose
    // meaning depends on it.
    EXPECT_EQ(*addon_line_from_str(R"({"note":"Loading","fraction":0.5,"type":"progress"})"),
              AddonLine(AddonProgress{0.5f, "Loading"}));
    // In the array form the type comes first. The note is optional and defaults to an empty text,
    // unlike the fraction.
    EXPECT_EQ(*addon_line_from_str(R"(["progress",1])"), AddonLine(AddonProgress{1.0f, ""}));
    EXPECT_EQ(*addon_line_from_str(R"({"type":"result","value":{"b":[1,{"a":null}]},"at":17})"),
              AddonLine(AddonResult{*core::json::json_value_from_str(R"({"b":[1,{"a":null}]})")}));
    // The names of the variants are case-sensitive, so "Progress" is as unknown as "done".
    const std::vector<StepTextCase> lines = {
        {R"({"type":"progress","note":"x"})", "missing field `fraction` at line 1 column 30"},
        {R"({"type":"done"})",
         "unknown variant `done`, expected one of `progress`, `result`, `error` at line 1 column 14"},
        {R"({"type":"Progress","fraction":1})",
         "unknown variant `Progress`, expected one of `progress`, `result`, `error` at line 1 column 18"},
        {R"({"type":"error"})", "missing field `message` at line 1 column 16"},
        {R"({"fraction":1})", "missing field `type` at line 1 column 14"},
        {"null", "invalid type: null, expected internally tagged enum Line at line 1 column 4"},
    };
    for (const auto& c : lines) EXPECT_EQ(message_of(addon_line_from_str(c.text)), c.message) << c.text;

    // Keys are numbers in quotes. Unlike the fields of a record, a repeated key is no error: the
    // later text for 3 replaces the first.
    EXPECT_EQ(*json_object_from_str(R"({"3":"មួយ","12":"ពីរ","3":"បី"})"), (ReplayLines{{3, "បី"}, {12, "ពីរ"}}));
    // A key must be a number right up to its closing quote and fit an unsigned 32-bit integer, so
    // "3a" fails at the a and "-3" for its sign.
    const std::vector<StepTextCase> replays = {
        {R"({"x":"a"})", "invalid value: expected key to be a number in quotes at line 1 column 2"},
        {R"({"3a":"a"})", "expected `\"` at line 1 column 4"},
        {R"({"-3":"a"})", "invalid value: integer `-3`, expected u32 at line 1 column 4"},
        {R"({"3":1})", "invalid type: integer `1`, expected a string at line 1 column 6"},
        {R"(["a"])", "invalid type: sequence, expected a map at line 1 column 0"},
    };
    for (const auto& c : replays) EXPECT_EQ(message_of(json_object_from_str(c.text)), c.message) << c.text;

    EXPECT_EQ(*value_list_from_str(R"(["/tmp/gradio/a.wav"])"),
              std::vector<std::string>{"/tmp/gradio/a.wav"});
    EXPECT_EQ(message_of(value_list_from_str(R"({"path":"a"})")),
              "invalid type: map, expected a sequence at line 1 column 0");
    // Every element must be a string; a number is refused, not turned into text.
    EXPECT_EQ(message_of(value_list_from_str(R"([1])")),
              "invalid type: integer `1`, expected a string at line 1 column 2");
}

}  // namespace
