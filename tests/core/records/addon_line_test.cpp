// The offline add-on's answer lines, and the reason picked out of a failed run's output.

#include "core/records/addon_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace {

using namespace core::records;
using core::json::from_json_bytes;
using core::json::json_value_from_str;

// The kind is picked by the "type" key wherever it stands in the object, or by the first element
// when the line is an array. Keys the kind doesn't know are skipped, and a missing note reads as
// an empty string.
TEST(AddonLine, ReadsEachKindInAnyKeyOrder) {
    struct Case {
        const char* line;
        AddonLine expected;
    };
    // The non-whole fractions are exact in binary, so comparing floats for equality is reliable
    // here. A result's value is kept as a JSON tree: the segments case lists "segments" before
    // "language" while its expected tree is read from text in the opposite order, and the two must
    // still compare equal. The last case shows that space around the object, including a carriage
    // return and line feed, is accepted.
    const std::vector<Case> cases = {
        {R"({"type":"progress","fraction":0.5,"note":"Separating voices"})",
         AddonProgress{0.5f, "Separating voices"}},
        {R"({"note":"Separating voices","fraction":0.5,"type":"progress"})",
         AddonProgress{0.5f, "Separating voices"}},
        {R"({"type":"progress","fraction":0.25})", AddonProgress{0.25f, ""}},
        {R"({"type":"progress","fraction":1})", AddonProgress{1.0f, ""}},
        {R"({"type":"progress","fraction":0,"at":1700000000,"pid":[1]})", AddonProgress{0.0f, ""}},
        {R"(["progress",0.5])", AddonProgress{0.5f, ""}},
        {R"(["progress",0.5,"n"])", AddonProgress{0.5f, "n"}},
        {R"({"type":"result","value":null})", AddonResult{nullptr}},
        {R"({"type":"result","value":{"segments":[{"start":0.5,"words":["a","b"]}],"language":"en"}})",
         AddonResult{
             *json_value_from_str(R"({"language":"en","segments":[{"start":0.5,"words":["a","b"]}]})")}},
        {R"(["result",[1,2]])", AddonResult{*json_value_from_str("[1,2]")}},
        {R"({"type":"error","message":"CUDA out of memory","trace":"..."})",
         AddonError{"CUDA out of memory"}},
        {R"(["error","No model"])", AddonError{"No model"}},
        {" {\"type\":\"error\",\"message\":\"x\"}\r\n", AddonError{"x"}},
    };
    for (const auto& c : cases) {
        auto line = from_json_bytes<AddonLine>(c.line);
        // Stops at the first line that fails to read, because the next check dereferences the
        // result.
        ASSERT_TRUE(line.ok()) << c.line << ": " << line.error().text();
        EXPECT_EQ(*line, c.expected) << c.line;
    }
}

// The wording of each refusal is fixed to the letter. A note may be left out but not be null, kind
// names are case-sensitive, and a repeated key is an error instead of the last one winning.
TEST(AddonLine, LinesThatAreNotAnswers) {
    // Lengths in the array form leave out the tag: ["progress",0.5,"n",1] has four elements but is
    // reported as length 3, and ["progress"] as length 0. The note still counts towards the
    // expected 2, although ["progress",0.5] alone is accepted.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {R"({"type":"progress","fraction":0.5,"note":null})", "invalid type: null, expected a string"},
        {R"({"type":"progress","fraction":"0.5"})", "invalid type: string \"0.5\", expected f32"},
        {R"({"type":"progress","fraction":null})", "invalid type: null, expected f32"},
        {R"({"type":"progress","note":"x"})", "missing field `fraction`"},
        {R"({"type":"progress","fraction":0.1,"fraction":0.2})", "duplicate field `fraction`"},
        {R"({"type":"result"})", "missing field `value`"},
        {R"({"type":"error"})", "missing field `message`"},
        {R"({"type":"error","message":null})", "invalid type: null, expected a string"},
        {R"({"type":"Progress","fraction":0.5})",
         "unknown variant `Progress`, expected one of `progress`, `result`, `error`"},
        {R"({"fraction":0.5})", "missing field `type`"},
        {R"({"type":"error","type":"error","message":"x"})", "duplicate field `type`"},
        {R"({"type":1,"message":"x"})", "invalid type: integer `1`, expected variant identifier"},
        {R"("progress")", "invalid type: string \"progress\", expected internally tagged enum Line"},
        {"0.5", "invalid type: floating point `0.5`, expected internally tagged enum Line"},
        {"null", "invalid type: null, expected internally tagged enum Line"},
        {"true", "invalid type: boolean `true`, expected internally tagged enum Line"},
        {"[]", "missing field `type`"},
        {R"(["progress"])", "invalid length 0, expected struct variant Line::Progress with 2 elements"},
        {R"(["result"])", "invalid length 0, expected struct variant Line::Result with 1 element"},
        {R"(["error"])", "invalid length 0, expected struct variant Line::Error with 1 element"},
        {R"(["progress",0.5,"n",1])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["error","a","b"])", "invalid length 2, expected 1 element in sequence"},
        {R"({"type":"error","message":"x"} {})", "trailing characters"},
        {"Traceback (most recent call last):", "expected value"},
    };
    for (const auto& [text, message] : cases) {
        auto line = from_json_bytes<AddonLine>(text);
        ASSERT_FALSE(line.ok()) << text;
        EXPECT_EQ(line.error().message, message) << text;
    }
}

// Standard output is consulted only when standard error holds nothing but whitespace. The chosen
// line is trimmed at both ends, and multi-byte Unicode spaces count as whitespace just as ASCII
// ones do.
TEST(AddonLine, LastNonemptyLinePrefersStandardError) {
    struct Case {
        std::string out;
        std::string err;
        // Two blank streams must give nullopt and not an empty string, so a caller can tell that
        // there is no reason to show.
        std::optional<std::string> reason;
    };
    // In the first case the search skips the blank line and the line of three spaces at the end of
    // standard error, then trims the spaces and carriage return after "boom"; the result line on
    // standard output is ignored. The third case has only whitespace on standard error, so it
    // falls back to standard output, whose last line counts even without a line feed.
    const std::vector<Case> cases = {
        {"{\"type\":\"result\",\"value\":1}\n",
         "Traceback (most recent call last):\n  File \"x.py\"\nRuntimeError: boom  \r\n\n   \n",
         "RuntimeError: boom"},
        {"first\n  last line \r\n\n", "", "last line"},
        {"first\nno line feed", "  \n\t\n", "no line feed"},
        {"", "\xE3\x80\x80 wide space \xC2\xA0\xE2\x80\xA9", "wide space"},
        {"", "", std::nullopt},
        {" \n\r\n\t", "\n\n\xE2\x80\x83", std::nullopt},
        {"out", "err\n", "err"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(last_nonempty_line(c.out, c.err), c.reason) << c.out << "|" << c.err;
}

}  // namespace
