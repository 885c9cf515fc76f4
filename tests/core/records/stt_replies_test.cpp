/*
 * Checks the readers that turn JSON replies from speech-to-text engines into records, and the
 * writer that puts a Gemini run back into JSON. Each reader takes the raw text and gives either a
 * record or an error that carries a line and column. read_ok unwraps the good results so they can
 * be compared by value, while expect_errors runs a table of bad texts against their exact
 * messages. Records are tried both as keyed objects and as arrays in field order, because the two
 * shapes differ in which fields may be left out. The last test fixes how deeply nested a reply may
 * be.
 */
#include "core/records/stt_replies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace core::records;

// The message must equal the whole of error().text(), position included, so lengthening an input
// ahead of its fault also means changing the column.
struct SttReplyCase {
    std::string input;
    std::string message;
};

// Returns void because ASSERT_FALSE needs that. An input that is wrongly accepted ends this table,
// since there is no error to read, but the calling test goes on to its next statement. A wrong
// message only marks the row, and the later rows still run.
template <class Read>
void expect_errors(Read read, const std::vector<SttReplyCase>& cases) {
    for (const auto& c : cases) {
        auto r = read(c.input);
        ASSERT_FALSE(r.ok()) << c.input;
        EXPECT_EQ(r.error().text(), c.message) << c.input;
    }
}

// A failed read is recorded with its text and error, then replaced by a default record, so the
// caller can go on comparing without dereferencing an empty result. A caller that indexes into a
// list should check its size first.
template <class Read>
auto read_ok(Read read, std::string_view text) {
    auto r = read(text);
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().text());
    // Dereferencing gives a reference, so remove_cvref_t is needed to name a record type that can
    // be built empty.
    return r.ok() ? *r : std::remove_cvref_t<decltype(*r)>{};
}

// Wraps inner in that many arrays: nested(2) gives [[1]]. An inner object adds a level of its own
// on top of the count.
std::string nested(int levels, std::string_view inner = "1") {
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(inner) +
           std::string(static_cast<std::size_t>(levels), ']');
}

TEST(AssemblyaiReply, KeysDefaultsAndArrayForm) {
    // status alone is enough in the keyed form: the other three fields fall back to nullopt or an
    // empty list.
    auto least = read_ok(read_assemblyai_reply, R"({"status":"completed"})");
    EXPECT_EQ(least, (assemblyai::Reply{"completed", std::nullopt, std::nullopt, {}}));

    // Unknown keys sit at both levels here (id, audio_duration, channel, utterances). The words
    // key nested inside utterances must not leak into the reply's own list. The second word is an
    // array, so its five values are taken by place.
    auto full = read_ok(
        read_assemblyai_reply,
        R"({"id":"t1","status":"completed","language_code":"en","audio_duration":12,)"
        R"("words":[{"text":"Hi","start":120,"end":480.5,"confidence":0.98,"speaker":"A","channel":null},)"
        R"(["there",500,900,null,null]],"utterances":[{"words":[[[]]]}],"error":null})");
    EXPECT_EQ(full.language_code, "en");
    ASSERT_EQ(full.words.size(), 2u);
    EXPECT_EQ(full.words[0], (assemblyai::ReplyWord{"Hi", 120.0, 480.5, 0.98, "A"}));
    // Whole numbers in the JSON are accepted for the f64 times.
    EXPECT_EQ(full.words[1], (assemblyai::ReplyWord{"there", 500, 900, std::nullopt, std::nullopt}));
    EXPECT_EQ(read_ok(read_assemblyai_reply, R"({"status":"error","error":"Audio too short."})").error,
              "Audio too short.");
    // An array is read as status, error, language_code, words. It may stop before words, which
    // then stays empty, but not earlier: the two-value array in the table below is refused
    // although language_code is optional as a key.
    EXPECT_EQ(read_ok(read_assemblyai_reply, R"(["completed",null,"en"])"),
              (assemblyai::Reply{"completed", std::nullopt, "en", {}}));
    EXPECT_EQ(read_ok(read_assemblyai_reply, R"(["queued",null,null,[]])").status, "queued");
    // A key spelt in another case is unknown: skipped, and the list stays empty.
    EXPECT_TRUE(
        read_ok(read_assemblyai_reply, R"({"status":"completed","Words":[{"text":1}]})").words.empty());

    // The column shows when a fault is noticed. A missing field is known only at the closing
    // brace, so {"words":[]} fails at column 12, its last character. A repeated key fails as soon
    // as its name has been read, at column 33, before its value "b". A wrong kind is reported at
    // the end of the value, and a surplus array element at its first character. Null is refused
    // for words and status, which are not optional.
    expect_errors(
        read_assemblyai_reply,
        {
            {R"({"status":"completed","words":null})",
             "invalid type: null, expected a sequence at line 1 column 34"},
            {R"({"words":[]})", "missing field `status` at line 1 column 12"},
            {R"({"status":"a","words":[],"status":"b"})", "duplicate field `status` at line 1 column 33"},
            {R"(["completed",null])",
             "invalid length 2, expected struct Reply with 4 elements at line 1 column 18"},
            {R"(["completed",null,"en",[],1])", "trailing characters at line 1 column 27"},
            {R"({"status":null})", "invalid type: null, expected a string at line 1 column 14"},
            {R"({"status":"completed","error":5})",
             "invalid type: integer `5`, expected a string at line 1 column 31"},
            {R"("completed")",
             "invalid type: string \"completed\", expected struct Reply at line 1 column 11"},
            {R"({"status":"c","words":[{"text":"a","start":"1","end":2}]})",
             "invalid type: string \"1\", expected f64 at line 1 column 46"},
            {R"({"status":"c","words":[{"text":"a","start":1}]})", "missing field `end` at line 1 column 45"},
            {R"({"status":"c","words":[["a",1,2,null]]})",
             "invalid length 4, expected struct ReplyWord with 5 elements at line 1 column 37"},
            {R"({"status":"c","words":[["a",1,2,null,null,0]]})", "trailing characters at line 1 column 43"},
            {R"({"status":"c","words":["a"]})",
             "invalid type: string \"a\", expected struct ReplyWord at line 1 column 26"},
        });
}

// Unlike the AssemblyAI words, a Scribe item needs only text and type as keys, since a spacing
// item can come without usable times.
TEST(ScribeReply, ItemsAndTheirTimes) {
    // The second item mixes a null start with an absent end, speaker_id and logprob: both ways
    // must give nullopt. The third is an array, which needs all six places filled, with null where
    // there is no value.
    auto reply = read_ok(
        read_scribe_reply,
        R"({"language_code":"eng","language_probability":0.99,"text":"Hi there",)"
        R"("words":[{"text":"Hi","type":"word","start":0.12,"end":0.48,"speaker_id":"speaker_0","logprob":-0.1},)"
        R"({"text":" ","type":"spacing","start":null},)"
        R"(["*laughs*","audio_event",1,2,null,null]]})");
    EXPECT_EQ(reply.language_code, "eng");
    ASSERT_EQ(reply.words.size(), 3u);
    EXPECT_EQ(reply.words[0], (scribe::ReplyWord{"Hi", "word", 0.12, 0.48, "speaker_0", -0.1}));
    EXPECT_EQ(reply.words[1],
              (scribe::ReplyWord{" ", "spacing", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(reply.words[2].start, 1.0);
    // Both fields may be absent from an object. In an array the first place must be present, if
    // only as null, so [null] reads while [] in the table below is refused with length 0.
    EXPECT_EQ(read_ok(read_scribe_reply, "{}"), scribe::Reply{});
    EXPECT_EQ(read_ok(read_scribe_reply, "[null]"), scribe::Reply{});
    EXPECT_EQ(read_ok(read_scribe_reply, R"(["kor",[]])").language_code, "kor");
    // Whatever follows the reply may only be blank.
    EXPECT_TRUE(read_scribe_reply("{}\r\n\t ").ok());

    // Besides missing fields, this table pins the JSON syntax errors. Text that ends early is
    // reported at its last character, so {"words":[ gives column 10, and empty text gives column
    // 0. A trailing comma is reported at the bracket or brace after it: in {"words":[],} the comma
    // is column 12 and the error column 13. A number with a leading zero is invalid, while 1e999
    // is well formed but too large for an f64.
    expect_errors(
        read_scribe_reply,
        {
            {R"({"words":[{"text":"Hi"}]})", "missing field `type` at line 1 column 23"},
            {R"({"words":[{"type":"word"}]})", "missing field `text` at line 1 column 25"},
            {R"({"words":[["Hi","word",0,1,null]]})",
             "invalid length 5, expected struct ReplyWord with 6 elements at line 1 column 32"},
            {"[]", "invalid length 0, expected struct Reply with 2 elements at line 1 column 2"},
            {R"([null,[],1])", "trailing characters at line 1 column 10"},
            {"{} {}", "trailing characters at line 1 column 4"},
            {"{},", "trailing characters at line 1 column 3"},
            {R"({"words":[],})", "trailing comma at line 1 column 13"},
            {R"({"words":[{"text":"a","type":"w"},]})", "trailing comma at line 1 column 35"},
            {R"({"words":[)", "EOF while parsing a list at line 1 column 10"},
            {R"({"words":[])", "EOF while parsing an object at line 1 column 11"},
            {R"({"language_code":"en)", "EOF while parsing a string at line 1 column 20"},
            {R"({"language_code":)", "EOF while parsing a value at line 1 column 17"},
            {R"({"language_code" "en"})", "expected `:` at line 1 column 18"},
            {R"({"language_code":"en" "words":[]})", "expected `,` or `}` at line 1 column 23"},
            {R"({"words":[{"text":"a","type":"w"} {}]})", "expected `,` or `]` at line 1 column 35"},
            {R"({language_code:"en"})", "key must be a string at line 1 column 2"},
            {R"({"language_code":"\q"})", "invalid escape at line 1 column 20"},
            {R"({"words":[{"text":"a","type":"w","start":01}]})", "invalid number at line 1 column 43"},
            {R"({"words":[{"text":"a","type":"w","start":1e999}]})",
             "number out of range at line 1 column 46"},
            {"", "EOF while parsing a value at line 1 column 0"},
        });
}

TEST(WhisperxReply, SegmentsAndWords) {
    // The segment's text key is not part of the record and is skipped. Words come in three shapes:
    // all keys, some keys null or absent, and an array by place.
    auto reply = read_ok(
        read_whisperx_reply,
        R"({"language":"en","segments":[{"start":1.5,"end":3,"text":" Hi there.","speaker":"SPEAKER_01",)"
        R"("words":[{"word":"Hi","start":1.5,"end":1.9,"score":0.912,"speaker":"SPEAKER_01"},)"
        R"({"word":"there.","start":null,"score":null},["x",null,null,0.5,null]]},[4,5]]})");
    ASSERT_EQ(reply.segments.size(), 2u);
    const whisperx::Segment& first = reply.segments[0];
    EXPECT_EQ(first.start, 1.5);
    EXPECT_EQ(first.end, 3.0);
    EXPECT_EQ(first.speaker, "SPEAKER_01");
    ASSERT_EQ(first.words.size(), 3u);
    // score is a 32-bit float, so the expected value needs the f suffix: 0.912 as a double is a
    // different number and would not compare equal.
    EXPECT_EQ(first.words[0], (whisperx::RawWord{"Hi", 1.5, 1.9, 0.912f, "SPEAKER_01"}));
    EXPECT_EQ(first.words[1],
              (whisperx::RawWord{"there.", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(first.words[2].score, 0.5f);
    // A segment array may stop after start and end, leaving speaker empty and words an empty list.
    // A RawWord array has no such freedom and must hold all five values.
    EXPECT_EQ(reply.segments[1], (whisperx::Segment{4, 5, std::nullopt, {}}));
    EXPECT_EQ(read_ok(read_whisperx_reply, R"(["zh",[[0,1,"S"]]])").segments[0].speaker, "S");

    // Both fields of the reply are required, and {} names language because missing fields are
    // looked for in field order. A segment's words may be absent but not null. The failing column
    // lies inside the nested value, not at the start of the segment that holds it.
    expect_errors(
        read_whisperx_reply,
        {
            {R"({"language":"en"})", "missing field `segments` at line 1 column 17"},
            {"{}", "missing field `language` at line 1 column 2"},
            {R"({"language":"en","segments":null})",
             "invalid type: null, expected a sequence at line 1 column 32"},
            {R"(["en"])", "invalid length 1, expected struct Reply with 2 elements at line 1 column 6"},
            {R"({"language":"en","segments":[[1]]})",
             "invalid length 1, expected struct Segment with 4 elements at line 1 column 32"},
            {R"({"language":"en","segments":[[1,2,null,[],0]]})", "trailing characters at line 1 column 43"},
            {R"({"language":"en","segments":[{"start":1,"end":2,"words":[["a",1]]}]})",
             "invalid length 2, expected struct RawWord with 5 elements at line 1 column 64"},
            {R"({"language":"en","segments":[{"start":1,"end":2,"words":null}]})",
             "invalid type: null, expected a sequence at line 1 column 60"},
            {R"({"language":"en","segments":[{"start":1,"end":2,"words":[{"word":"a","score":"high"}]}]})",
             "invalid type: string \"high\", expected f32 at line 1 column 83"},
            {R"({"language":"en","segments":[{"end":2}]})", "missing field `start` at line 1 column 38"},
        });
}

TEST(GeminiSttRun, PiecesKeepTheirRepliesWhole) {
    // The reply's keys are given out of order and its numbers mix 1.0 with -2, so that the writing
    // step below shows what is kept and what is rearranged.
    auto run =
        read_ok(read_gemini_stt_run,
                R"({"language":"km","pieces":[{"offset_s":0,"uri":"https://files.example/a",)"
                R"("reply":{"candidates":[{"content":{"parts":[{"text":"[]"}]}}],"b":1,"a":[1.0,-2]}},)"
                R"({"offset_s":600.5,"reply":null},[1200,null,null]]})");
    ASSERT_EQ(run.pieces.size(), 3u);
    EXPECT_EQ(run.language, "km");
    EXPECT_EQ(run.pieces[0].uri, "https://files.example/a");
    ASSERT_TRUE(run.pieces[0].reply);
    // A piece whose reply is null reads exactly as one without a reply.
    EXPECT_EQ(run.pieces[1], (gemini_stt::Piece{600.5, std::nullopt, std::nullopt}));
    // Leaving out uri and reply gives the same piece as writing them as null.
    EXPECT_EQ(read_ok(read_gemini_stt_run, R"({"pieces":[{"offset_s":600.5}]})").pieces[0], run.pieces[1]);

    // Written compact in field order with every key present; the kept reply is a free value.
    const std::string text = write_gemini_stt_run(run);
    // The run and its pieces keep field order, but the free reply value comes out with sorted
    // keys: candidates, b, a becomes a, b, candidates. Its numbers keep their kind, 1.0 staying
    // fractional and -2 whole, while offset_s is an f64 and so 0 is written as 0.0.
    EXPECT_EQ(text,
              R"({"language":"km","pieces":[{"offset_s":0.0,"uri":"https://files.example/a",)"
              R"("reply":{"a":[1.0,-2],"b":1,"candidates":[{"content":{"parts":[{"text":"[]"}]}}]}},)"
              R"({"offset_s":600.5,"uri":null,"reply":null},{"offset_s":1200.0,"uri":null,"reply":null}]})");
    // Reading the written text must restore an equal run, including the reply whose keys were
    // reordered.
    EXPECT_EQ(read_ok(read_gemini_stt_run, text), run);
    EXPECT_EQ(write_gemini_stt_run(gemini_stt::Run{}), R"({"language":null,"pieces":[]})");

    // uri and reply may be absent as keys, yet the array [0,null] is refused because its third
    // place is missing. An optional key is still refused when it is repeated, even with the same
    // value.
    expect_errors(
        read_gemini_stt_run,
        {
            {R"({"language":"km"})", "missing field `pieces` at line 1 column 17"},
            {R"({"pieces":[{"uri":"u"}]})", "missing field `offset_s` at line 1 column 22"},
            {R"({"pieces":[[0,null]]})",
             "invalid length 2, expected struct Piece with 3 elements at line 1 column 19"},
            {R"([null])", "invalid length 1, expected struct Run with 2 elements at line 1 column 6"},
            {R"({"pieces":[{"offset_s":0,"reply":{},"reply":{}}]})",
             "duplicate field `reply` at line 1 column 43"},
            {R"({"pieces":[{"offset_s":null}]})", "invalid type: null, expected f64 at line 1 column 27"},
        });
}

TEST(SttReplyDepth, SkippedValuesHaveNoLimitKeptOnesDo) {
    // An unknown key's value is skipped whatever its depth.
    EXPECT_TRUE(read_scribe_reply(R"({"extra":)" + nested(200) + R"(,"words":[]})").ok());
    // The innermost object makes this 5001 levels, far beyond what a kept value may have.
    EXPECT_TRUE(read_assemblyai_reply(R"({"status":"c","deep":)" + nested(5000, R"({"a":"b"})") + "}").ok());

    // The run's object, the pieces list and the piece make three levels before the reply.
    auto run_with_reply_depth = [](int levels) {
        return R"({"pieces":[{"offset_s":0,"reply":)" + nested(levels) + "}]}";
    };
    // With the three outer levels, 124 arrays reach depth 127, which is still accepted. One more
    // makes 128 and is refused, so adding a level around the reply would lower what a reply may
    // use.
    EXPECT_TRUE(read_gemini_stt_run(run_with_reply_depth(124)).ok());
    auto deep = read_gemini_stt_run(run_with_reply_depth(125));
    ASSERT_FALSE(deep.ok());
    // Compares the bare message instead of text(), so the position is not pinned here.
    EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

}  // namespace
