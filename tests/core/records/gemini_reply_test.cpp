/*
 * Checks how read_gemini_reply turns JSON text into a Reply, and which message it gives when it
 * refuses. Accepted texts go through reply_ok, which reports a failed read and hands back the
 * record for comparison. Refused texts sit in tables of input and full message, position included,
 * so a change in wording or in where an error is noticed fails a case. Each record is read in two
 * forms, an object with named keys and an array with values by position, and the two treat missing
 * values differently.
 */
#include "core/records/gemini_reply.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace core::records;
using gemini::Candidate;
using gemini::Content;
using gemini::Feedback;
using gemini::Part;
using gemini::Reply;

struct ReplyCase {
    std::string input;
    std::string message;
};

// A failed read is recorded with EXPECT because GoogleTest's ASSERT macros cannot be used in a
// function that returns a value. The fallback is an empty Reply, which equals what some callers
// expect, so it is the check here that makes such a failure visible.
Reply reply_ok(std::string_view text) {
    auto r = read_gemini_reply(text);
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().text());
    return r.ok() ? *r : Reply{};
}

TEST(GeminiReply, ReadsTheServicesAnswer) {
    Reply r = reply_ok(
        R"({"candidates":[{"content":{"parts":[{"text":"thinking…","thought":true},)"
        R"({"text":"[{\"n\":1}]"},{"inlineData":{"mimeType":"image/png","data":"AAAA"}}],"role":"model"},)"
        R"("finishReason":"STOP","index":0,"safetyRatings":[]}],)"
        R"("usageMetadata":{"promptTokenCount":12},"modelVersion":"m"})");
    ASSERT_EQ(r.candidates.size(), 1u);
    EXPECT_EQ(r.candidates[0].finish_reason, "STOP");
    ASSERT_TRUE(r.candidates[0].content);
    // The image part has neither text nor thought, yet it stays in the list as an empty part, so
    // positions match the answer's own. The second text arrives with its JSON escapes already
    // undone.
    EXPECT_EQ(r.candidates[0].content->parts,
              (std::vector<Part>{{"thinking…", true}, {R"([{"n":1}])", false}, {"", false}}));
    EXPECT_FALSE(r.prompt_feedback);

    EXPECT_EQ(reply_ok(R"({"promptFeedback":{"blockReason":"SAFETY"}})").prompt_feedback, Feedback{"SAFETY"});
    // An empty object still counts as feedback being present, unlike the missing key above, which
    // leaves the optional unset.
    EXPECT_EQ(reply_ok(R"({"promptFeedback":{}})").prompt_feedback, Feedback{});
    EXPECT_EQ(reply_ok(R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})").candidates[0],
              (Candidate{std::nullopt, "MAX_TOKENS"}));
}

TEST(GeminiReply, DefaultsAndNull) {
    EXPECT_EQ(reply_ok("{}"), Reply{});
    EXPECT_EQ(reply_ok("[[],null]"), Reply{});
    // Null and `{}` differ for content: null leaves it unset, while an empty object gives a
    // Content with its defaults.
    EXPECT_EQ(reply_ok(R"({"candidates":[{"content":null}]})").candidates[0], Candidate{});
    EXPECT_EQ(reply_ok(R"({"candidates":[{"content":{}}]})").candidates[0].content, Content{});
    EXPECT_EQ(reply_ok(R"({"candidates":[{"content":{"parts":[{}]}}]})").candidates[0].content->parts[0],
              Part{});
    EXPECT_EQ(reply_ok(R"({"promptFeedback":null})"), Reply{});
    // Keys spelt otherwise are unknown and skipped.
    EXPECT_EQ(reply_ok(R"({"Candidates":[1],"candidates":[{"finish_reason":"STOP"}]})").candidates[0],
              Candidate{});

    // Null is refused where a field has a default but is not optional. The column is that of the
    // last character read: in the first case `null` fills columns 15 to 18, hence 18. A duplicate
    // is noticed once the second key is read, so `candidates` in columns 18 to 29 gives 29, before
    // its value is looked at.
    const std::vector<ReplyCase> cases = {
        {R"({"candidates":null})", "invalid type: null, expected a sequence at line 1 column 18"},
        {R"({"candidates":[{"content":{"parts":null}}]})",
         "invalid type: null, expected a sequence at line 1 column 39"},
        {R"({"candidates":[{"content":{"parts":[{"text":null}]}}]})",
         "invalid type: null, expected a string at line 1 column 48"},
        {R"({"candidates":[{"content":{"parts":[{"thought":null}]}}]})",
         "invalid type: null, expected a boolean at line 1 column 51"},
        {R"({"candidates":[{"finishReason":"STOP","finishReason":"STOP"}]})",
         "duplicate field `finishReason` at line 1 column 52"},
        {R"({"candidates":[],"candidates":[]})", "duplicate field `candidates` at line 1 column 29"},
        {R"({"candidates":[{"finishReason":1}]})",
         "invalid type: integer `1`, expected a string at line 1 column 32"},
        {R"({"promptFeedback":{"blockReason":true}})",
         "invalid type: boolean `true`, expected a string at line 1 column 37"},
        {R"("no answer")", "invalid type: string \"no answer\", expected struct Reply at line 1 column 11"},
        {R"({"candidates":["x"]})",
         "invalid type: string \"x\", expected struct Candidate at line 1 column 18"},
        {R"({"candidates":[{"content":"x"}]})",
         "invalid type: string \"x\", expected struct Content at line 1 column 29"},
        {R"({"candidates":[{"content":{"parts":[7]}}]})",
         "invalid type: integer `7`, expected struct Part at line 1 column 37"},
        {R"({"promptFeedback":"SAFETY"})",
         "invalid type: string \"SAFETY\", expected struct Feedback at line 1 column 26"},
    };
    for (const auto& c : cases) {
        auto r = read_gemini_reply(c.input);
        // ASSERT ends the test here, since the next line asks for an error that a successful read
        // does not have.
        ASSERT_FALSE(r.ok()) << c.input;
        EXPECT_EQ(r.error().text(), c.message) << c.input;
    }
}

TEST(GeminiReply, ArrayForms) {
    // From the outside in, the brackets are reply, candidate list, candidate, content, part list
    // and part. A part may stop early, as its text and thought both have defaults: `["b"]` is not
    // a thought and `[]` is an empty part.
    Reply r = reply_ok(R"([[[[[["a",true],["b"],[]]],"STOP"],[null,null]],["OTHER"]])");
    ASSERT_EQ(r.candidates.size(), 2u);
    EXPECT_EQ(r.candidates[0], (Candidate{Content{{{"a", true}, {"b", false}, {}}}, "STOP"}));
    EXPECT_EQ(r.candidates[1], Candidate{});
    EXPECT_EQ(r.prompt_feedback, Feedback{"OTHER"});
    EXPECT_EQ(reply_ok(R"([[[[],null]],null])").candidates[0].content, Content{});

    const std::vector<ReplyCase> cases = {
        // The feedback has no default, so the list cannot be left off either: the count is the
        // position of the first value missing that has none.
        {"[[]]", "invalid length 1, expected struct Reply with 2 elements at line 1 column 4"},
        {"[]", "invalid length 1, expected struct Reply with 2 elements at line 1 column 2"},
        {"[[],null,1]", "trailing characters at line 1 column 10"},
        {"[[[null]],null]", "invalid length 1, expected struct Candidate with 2 elements at line 1 column 8"},
        {"[[[null,null,1]],null]", "trailing characters at line 1 column 14"},
        {"[[[[[],1],null]],null]", "trailing characters at line 1 column 8"},
        {R"([[[[[["a",false,1]]],null]],null])", "trailing characters at line 1 column 17"},
        {"[[],[]]", "invalid length 0, expected struct Feedback with 1 element at line 1 column 6"},
        {R"([[],["a","b"]])", "trailing characters at line 1 column 10"},
    };
    for (const auto& c : cases) {
        auto read = read_gemini_reply(c.input);
        ASSERT_FALSE(read.ok()) << c.input;
        EXPECT_EQ(read.error().text(), c.message) << c.input;
    }
}

}  // namespace
