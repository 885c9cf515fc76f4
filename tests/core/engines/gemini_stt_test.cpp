// The Gemini speech-to-text engine's own rules: the plan of pieces, the request of a piece, the
// words found in a piece's reply, and the joining of pieces over hand-made run records.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/engines/gemini_stt.hpp"
#include "core/engines/speech_to_text.hpp"
#include "core/jobs/control.hpp"
#include "core/json/json.hpp"
#include "core/keys/keys.hpp"
#include "core/records/stt_replies.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace core::engines;
using core::json::JsonValue;
using core::records::gemini_stt::Piece;
using core::records::gemini_stt::Run;
using core::transcribe::TimedWord;

// Parses a test's JSON text. EXPECT is used because an ASSERT returns without a value and would
// not compile in a function that answers a JsonValue; unreadable text marks the test failed and
// goes on as a default JsonValue.
JsonValue json(const std::string& text) {
    auto value = core::json::json_value_from_str(text);
    EXPECT_TRUE(value.ok()) << text;
    return value.ok() ? std::move(value).value() : JsonValue();
}

// A reply as the service nests it, with one word object per (text, start, end, speaker).
struct W {
    std::string text;
    double start;
    double end;
    // Without a speaker the "speaker" key is left out of the word object altogether; it is not
    // written as null.
    std::optional<std::string> speaker;
};
// Splices the words into the JSON as they stand, without escaping, so a text or speaker here must
// hold no quote or backslash. The start is written as a string ending in "s" and the end as a bare
// number, so 1450 to 1451 becomes "1450.000000s" and 1451.000000, and the joining tests pass
// through both forms that offset_seconds reads.
JsonValue reply_of(const std::vector<W>& words) {
    std::string list;
    for (const W& w : words) {
        if (!list.empty()) list += ",";
        list += R"({"type":"word_info","text":")" + w.text + R"(","start_offset":")" + std::to_string(w.start) +
                R"(s","end_offset":)" + std::to_string(w.end) +
                (w.speaker ? R"(,"speaker":")" + *w.speaker + "\"" : std::string()) + "}";
    }
    return json(R"({"id":"i","status":"completed","outputs":[{"type":"transcription","words":[)" + list + "]}]}");
}

// A further piece is planned when more than 60 seconds lie beyond its offset. For 1500 exactly 60
// remain after 1440, so one piece is enough; for 1500.5 there are 60.5 and a second one begins at
// 1440. The same edge is tried at 2940 and 2941, and at 4380 and 4380.5. A tiny, negative or NaN
// duration still plans one piece at 0.
TEST(GeminiSttPlan, PiecesEvery1440SecondsWhileMoreThanAMinuteRemains) {
    const std::vector<std::pair<double, std::vector<double>>> cases = {
        {61, {0}},           {1500, {0}},          {1500.5, {0, 1440}}, {2940, {0, 1440}},
        {2941, {0, 1440, 2880}}, {0.2, {0}},       {-5, {0}},           {std::nan(""), {0}},
        {1501, {0, 1440}},   {4380.5, {0, 1440, 2880, 4320}}, {4380, {0, 1440, 2880}}};
    for (const auto& [duration, offsets] : cases) {
        std::vector<double> planned;
        for (const Piece& piece : plan_stt_pieces(duration)) {
            planned.push_back(piece.offset_s);
            // A new plan holds offsets alone. The address comes with the upload and the reply with
            // the answer, and a resumed run tells from these two what is left to do.
            EXPECT_FALSE(piece.uri || piece.reply);
        }
        // Exact comparison of doubles is fine here, as whole multiples of 1440 have no rounding
        // error.
        EXPECT_EQ(planned, offsets) << duration;
    }
    // The number is padded to two digits but not cut to two, so piece 123 keeps its three digits
    // and cannot share a name with another piece.
    EXPECT_EQ(gemini_stt_piece_name(0), "gemini-stt-00.flac");
    EXPECT_EQ(gemini_stt_piece_name(10), "gemini-stt-10.flac");
    EXPECT_EQ(gemini_stt_piece_name(123), "gemini-stt-123.flac");
    // The run record lies beside the audio, in the same folder, whatever the audio file is called.
    EXPECT_EQ(gemini_stt_run_path("/w/job/audio.wav"), "/w/job/gemini-stt.json");
}

TEST(GeminiSttRequest, SortedKeysAndUsEnglishOnlyForEnglish) {
    // The part that the requests below have in common. Its three closing braces end "mode",
    // "transcription_config" and "generation_config", so the expected texts differ in
    // "language_codes" and nothing else.
    const std::string tail = R"("mode":{"diarization_mode":"speaker","timestamp_granularities":["word"],"type":"verbatim"}}},)"
                             R"("input":[{"mime_type":"audio/flac","type":"audio","uri":"https://f/1"}],"model":"gemini-3.5-transcribe"})";
    EXPECT_EQ(*core::json::to_compact_json(gemini_stt_request("https://f/1", "en")),
              R"({"generation_config":{"transcription_config":{"language_codes":["en-US"],)" + tail);
    // Chinese and an unknown language give the same request, with no "language_codes" key at all;
    // an empty list or a null would fail this comparison.
    for (std::optional<std::string> language : {std::optional<std::string>("zh"), std::optional<std::string>()})
        EXPECT_EQ(*core::json::to_compact_json(gemini_stt_request("https://f/1", language)),
                  R"({"generation_config":{"transcription_config":{)" + tail);
}

TEST(GeminiSttWords, WordObjectsAtAnyDepthWithReadableTimes) {
    // An offset may be a number or a string of seconds ending in "s". The number must fill the
    // rest of the string: "3 s" fails for its space and "s" alone for having no digits. A negative
    // number is still readable.
    EXPECT_EQ(offset_seconds(json("3")), 3.0);
    EXPECT_EQ(offset_seconds(json("\"3.000s\"")), 3.0);
    EXPECT_EQ(offset_seconds(json("\"12.480s\"")), 12.48);
    EXPECT_EQ(offset_seconds(json("-1.5")), -1.5);
    for (const char* unreadable : {"\"\"", "\"s\"", "\"3 s\"", "\"abc\"", "true", "null", "[1]"})
        EXPECT_EQ(offset_seconds(json(unreadable)), std::nullopt) << unreadable;

    // Keys are walked in byte order ("a" before "b"), lists in order; a word object's members are
    // not searched; words are then sorted by start.
    const JsonValue reply = json(R"({
      "b": [{"type":"word_info","text":" late ","start_offset":"5s","end_offset":"4s","speaker":"A"}],
      "a": {"deep": [[{"type":"word_info","text":"first","start_offset":1,"end_offset":"1.5s",
                       "inner":{"type":"word_info","text":"hidden","start_offset":0}}]]},
      "c": [{"type":"word_info","text":"   ","start_offset":2},
            {"type":"word_info","text":"untimed"},
            {"type":"word_info","text":"same","start_offset":"1s","end_offset":"bad","speaker":7}]})");
    // The list starts with a word already in it, to show that collecting adds to what earlier
    // pieces gave and does not replace it.
    std::vector<TimedWord> words{{"kept", std::nullopt, std::nullopt, 0, 0}};
    // The 100 stands for the piece's offset and is added to both times of a word, so a start of 1
    // becomes 101.
    collect_gemini_words(reply, 100, words);
    // Three words join the kept one. The blank text, the word without a start and the one nested
    // inside another word object are left out.
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[0].text, "kept");
    // "first" and "same" both start at 101. The walk meets "a" before "c", and the sort keeps that
    // order for equal starts.
    EXPECT_EQ(words[1], (TimedWord{"first", std::nullopt, std::nullopt, 101, 101.5}));
    // An unreadable end falls back to the start, here 101, and a speaker that is not a string
    // counts as no speaker.
    EXPECT_EQ(words[2], (TimedWord{"same", std::nullopt, std::nullopt, 101, 101}));
    // The end of 4 lies before the start of 5, so it is raised to the start and both become 105.
    // The spaces around the text are trimmed.
    EXPECT_EQ(words[3], (TimedWord{"late", "A", std::nullopt, 105, 105}));
}

struct JoinCase {
    std::string name;
    // The language stored in the run record. When there is none, it is judged from the words.
    std::optional<std::string> language;
    std::vector<std::optional<std::vector<W>>> pieces;  // none: a piece without a reply
    // In an English reply the words after the first carry a leading space, as in " two"; in a
    // Chinese one they carry none.
    std::vector<std::pair<std::string, std::optional<std::string>>> expected;  // text and speaker
    std::string heard_language;
};

// Builds the run record of a case with the program's own writer, so the parser is fed the form the
// engine saves.
std::string run_text(const JoinCase& c) {
    Run run;
    run.language = c.language;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        Piece piece;
        piece.offset_s = 1440.0 * static_cast<double>(i);
        // The address is set even for a piece without a reply, which is how a piece stands that
        // was uploaded but not yet answered.
        piece.uri = "https://f/" + std::to_string(i);
        if (c.pieces[i]) piece.reply = reply_of(*c.pieces[i]);
        run.pieces.push_back(std::move(piece));
    }
    return core::records::write_gemini_stt_run(run);
}

// In the first case K is 1440 and the cut falls at 1470. The second piece's "one" at 10.2 is at
// 1450.2 in the film and meets the first piece's "one" at 1450; "two" does the same, which makes
// two votes for A. Then "three" at 1475 goes from the first piece, the second piece's "one" and
// "two" go as earlier than 1470, and "four" stays at 1480. The votes are counted before the cut,
// on words that the cut then drops.
TEST(GeminiSttJoin, SpeakersAreCarriedAcrossPiecesAndOverlapsCutAtHalfTime) {
    // Times of a second piece are its own; the film's time is 1440 s later.
    const std::vector<JoinCase> cases = {
        {"A of the second piece matches A by its votes; C had no match and takes the piece's prefix",
         "en",
         {std::vector<W>{{"one", 1450, 1451, "A"}, {"two", 1460, 1461, "A"}, {"three", 1475, 1476, "B"}},
          std::vector<W>{{"one", 10.2, 11.2, "A"}, {"two", 20.3, 21.1, "A"}, {"four", 40, 41, "A"}, {"five", 50, 51, "C"}}},
         {{"one", "A"}, {" two", "A"}, {" four", "A"}, {" five", "1:C"}},
         "en"},
        {"the piece's words before K+30 are dropped and the earlier ones from K+30 on",
         "en",
         {std::vector<W>{{"early", 1469.99, 1469.995, "A"}, {"edge", 1470, 1470.5, "A"}},
          std::vector<W>{{"dropped", 29.99, 29.995, "X"}, {"kept", 30, 30.5, "X"}}},
         {{"early", "A"}, {" kept", "A"}},
         "en"},
        {"two speakers voting for one: more votes win, the other falls to its next free target or keeps its name",
         "en",
         {std::vector<W>{{"a1", 1441, 1442, "A"}, {"a2", 1443, 1444, "A"}, {"a3", 1445, 1446, "A"}, {"b1", 1447, 1448, "B"}},
          std::vector<W>{{"x1", 1, 2, "X"}, {"x2", 3, 4, "X"}, {"y1", 5, 6, "Y"}, {"y2", 7, 8, "Y"}, {"x3", 36, 37, "X"},
                         {"y3", 37, 38, "Y"}, {"z", 38, 39, "Z"}}},
         {{"a1", "A"}, {" a2", "A"}, {" a3", "A"}, {" b1", "B"}, {" x3", "A"}, {" y3", "B"}, {" z", "1:Z"}},
         "en"},
        {"a tie goes by the piece's speaker in byte order; the loser has no free target left",
         "zh",
         {std::vector<W>{{"p", 1441, 1442, "P"}, {"q", 1473, 1474, "Q"}},
          std::vector<W>{{"m", 1, 2, "N"}, {"n", 1.1, 2.1, "M"}, {"later", 40, 41, "M"}, {"after", 41, 42, "N"}}},
         {{"p", "P"}, {"later", "P"}, {"after", "1:N"}},
         "zh"},
        {"a piece without a reply gives nothing, yet the earlier words from its K+30 on go",
         "en",
         {std::vector<W>{{"stay", 1469, 1469.5, "A"}, {"go", 1471, 1472, "A"}}, std::nullopt},
         {{"stay", "A"}},
         "en"},
        {"no language: strictly more than half the words with Han characters is Chinese",
         std::nullopt,
         {std::vector<W>{{"\u4f60\u597d", 1, 2, "A"}, {"ok", 3, 4, "A"}, {"\u4e16\u754c", 5, 6, "A"}}},
         {{"\u4f60\u597d", "A"}, {"ok", "A"}, {"\u4e16\u754c", "A"}},
         "zh"},
        {"half is not more than half",
         std::nullopt,
         {std::vector<W>{{"\u4f60", 1, 2, std::nullopt}, {"a", 3, 4, std::nullopt}, {"\u9fff", 5, 6, std::nullopt}, {"b", 7, 8, std::nullopt}}},
         {{"\u4f60", std::nullopt}, {" a", std::nullopt}, {" \u9fff", std::nullopt}, {" b", std::nullopt}},
         "en"},
        {"any language but zh reads as English", "fr", {std::vector<W>{{"x", 1, 2, std::nullopt}, {"y", 2, 3, std::nullopt}}},
         {{"x", std::nullopt}, {" y", std::nullopt}}, "en"},
    };
    // Votes go by time and not by text. In the third case X meets A twice, while Y meets A once
    // and B once; X takes A, so Y falls to B, and Z, who met nobody, becomes "1:Z". The number is
    // the piece's index counted from 0. In the tie M and N have one vote each for P, and M comes
    // first in byte order. For the language, two Han words of three make Chinese, but two of four
    // do not.
    for (const JoinCase& c : cases) {
        auto heard = parse_gemini_stt_reply(run_text(c));
        // The streamed message is evaluated on failure alone, so error() is not asked of a result
        // that holds a value.
        ASSERT_TRUE(heard.ok()) << c.name << ": " << heard.error().message();
        std::vector<std::pair<std::string, std::optional<std::string>>> got;
        for (const TimedWord& w : heard->words) {
            got.emplace_back(w.text, w.speaker);
            EXPECT_EQ(w.confidence, std::nullopt);
        }
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(heard->language, c.heard_language) << c.name;
        EXPECT_FALSE(heard->has_confidence);
        // has_speakers should be true as soon as one word has a speaker, so the expected value is
        // worked out from the case's own list.
        bool any_speaker = false;
        for (const auto& [text, speaker] : c.expected) any_speaker = any_speaker || speaker.has_value();
        EXPECT_EQ(heard->has_speakers, any_speaker) << c.name;
    }
    // This text is valid JSON with the wrong shape: "pieces" must be a list. It is refused with
    // the same kind of error as broken JSON.
    EXPECT_EQ(parse_gemini_stt_reply("{\"pieces\":5}").error().kind, core::CoreError::Kind::Json);
}

// The vendor as a one-piece run meets it: the upload start points back at this server, the
// upload's file is in the state `file_state`, and each interaction polls through `statuses`.
class GeminiSttEngine : public ::testing::Test {
protected:
    using Seen = testing_support::LoopbackServer::Seen;
    using Answer = testing_support::LoopbackServer::Answer;

    GeminiSttEngine() {
        // The address ends in a slash on purpose. The targets checked below have a single slash at
        // their start, so the engine has to join its paths without doubling it.
        env.set("MORV_GEMINI_STT_URL", server.url() + "/").unset("MORV_BIN_DIR");
        store->fail_with("Platform failure: locked");  // a test address reads no key
        // The credential store is shared by the whole process, not owned by a test, which is why
        // the destructor has to put another in its place.
        core::keys::set_credential_store(store);
        server.script([this](const Seen& seen, std::size_t) {
            Answer answer;
            if (seen.target == "/upload/v1beta/files") {
                // The upload takes two steps: the first answer names, in this header, the address
                // to which the second request sends the bytes.
                answer.headers.emplace("x-goog-upload-url", server.url() + "/finish");
                answer.body = "{}";
            } else if (seen.target == "/finish") {
                answer.body = R"({"file":{"name":"files/p","state":")" + file_state + R"(","uri":"https://files/p"}})";
            } else {
                // One status is used up by the POST that opens the interaction and by each GET
                // after it, and the last one repeats once the list runs out. With the default
                // four, the POST gets "queued" and the third GET gets "completed". The count runs
                // on from one run to the next within a test.
                const std::string status = statuses.at(std::min(polls++, statuses.size() - 1));
                answer.body = status == "completed" ? transcript : R"({"id":"i1","status":")" + status + R"("})";
            }
            return answer;
        });
    }
    // Puts in an empty working store, so that the failing one does not reach the next test in this
    // process.
    ~GeminiSttEngine() override { core::keys::set_credential_store(std::make_shared<testing_support::MemoryCredentialStore>()); }

    // Takes a new subscription for each call, so a test can pause one run and resume with another
    // on the same control.
    core::Result<std::string> run(std::optional<std::string> language = "en") {
        return run_gemini_stt(audio, TranscribeHints{language, 2}, timings, control.subscribe());
    }
    // Lists the requests since the server began, not those of the last run, so the expected lists
    // and counts after a resume include the earlier ones.
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& seen : server.requests()) out.push_back(seen.method + " " + seen.target);
        return out;
    }
    // Two seconds of tone, far below the length that needs a second piece. It calls for a real
    // ffmpeg, so the tests that use it ask for the programs first.
    void make_sound() { testing_support::make_media({"-f", "lavfi", "-i", "sine=frequency=300:duration=2", "-ac", "1", "-ar", "16000"}, audio); }

    testing_support::ScopedEnv env;
    testing_support::TempDir tmp;
    std::shared_ptr<testing_support::MemoryCredentialStore> store = std::make_shared<testing_support::MemoryCredentialStore>();
    // Members are initialised in the order they are declared, so `tmp` has to stand above this
    // path and the next.
    std::filesystem::path audio = tmp.path() / "audio.wav";
    std::filesystem::path record = tmp.path() / "gemini-stt.json";
    testing_support::LoopbackServer server;
    core::jobs::JobControl control;
    // One millisecond for each wait, so that polls and upload retries run at full speed; a test
    // that needs a long wait sets its own.
    GeminiTimings timings{std::chrono::milliseconds(1), std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
    std::string file_state = "ACTIVE";
    std::vector<std::string> statuses{"queued", "in_progress", "requires_action", "completed"};
    std::size_t polls = 0;
    std::string transcript =
        R"({"id":"i1","status":"completed","outputs":[{"type":"word_info","text":"Hi","start_offset":"0.5s","end_offset":"0.9s","speaker":"A"}]})";
};

TEST_F(GeminiSttEngine, CutsUploadsAsksAndPollsThenAnswersTheRecord) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    make_sound();
    auto reply = run();
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    EXPECT_EQ(targets(), (std::vector<std::string>{"POST /upload/v1beta/files", "POST /finish", "POST /v1beta/interactions",
                                                   "GET /v1beta/interactions/i1", "GET /v1beta/interactions/i1",
                                                   "GET /v1beta/interactions/i1"}));
    const auto seen = server.requests();
    // The key goes to the service's own addresses but not to the upload address that the service
    // handed back.
    EXPECT_FALSE(seen[1].has_header("x-goog-api-key"));
    // "fLaC" is the marker that opens a FLAC stream, which shows that the cut piece was sent and
    // not the WAV file.
    EXPECT_TRUE(seen[1].body.starts_with("fLaC")) << seen[1].body.substr(0, 8);
    // The length announced in the first step must be that of the bytes sent in the second.
    EXPECT_EQ(seen[0].header("X-Goog-Upload-Header-Content-Length"), std::to_string(seen[1].body.size()));
    // With the address taken from the environment, the key is the fixed word "test" and the store
    // is not read, as the count of reads below confirms.
    EXPECT_EQ(seen[2].header("x-goog-api-key"), "test");
    EXPECT_EQ(seen[2].body, *core::json::to_compact_json(gemini_stt_request("https://files/p", "en")));
    // The answer of a run is the text of its record, so a saved record and a new reply go through
    // the same parser.
    EXPECT_EQ(testing_support::read_text(record), *reply);
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "gemini-stt-00.flac"));
    EXPECT_EQ(store->reads, 0);

    auto heard = parse_engine_reply(core::records::GeminiEngine{}, *reply);
    ASSERT_TRUE(heard.ok()) << heard.error().message();
    ASSERT_EQ(heard->words.size(), 1u);
    EXPECT_EQ(heard->words[0], (TimedWord{"Hi", "A", std::nullopt, 0.5, 0.9}));

    // Finished: the next run sends nothing and answers the same record.
    auto again = run();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *reply);
    EXPECT_EQ(server.requests().size(), 6u);

    // Without a key even a finished run fails, before the record is read.
    env.unset("MORV_GEMINI_STT_URL");
    // The store works again but is still empty, so the error is now the missing key and no longer
    // the platform failure set in the constructor.
    store->heal();
    core::keys::set_credential_store(store);
    EXPECT_EQ(run().error().message(), "No Gemini key is saved. Add it on this screen or in Settings, then resume.");
}

TEST_F(GeminiSttEngine, AnUploadedPieceIsAskedAgainInANewInteraction) {
    // No sound at all: an uploaded piece is neither probed nor cut again.
    testing_support::write_file(record, R"({"language":"zh","pieces":[{"offset_s":0.0,"uri":"https://files/old","reply":null}]})");
    // The POST itself is answered as completed, so no GET follows and the list of targets stays at
    // one request.
    statuses = {"completed"};
    auto reply = run("en");
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    EXPECT_EQ(targets(), (std::vector<std::string>{"POST /v1beta/interactions"}));
    // The record's own language goes on, not the job's of today.
    EXPECT_EQ(server.requests()[0].body, *core::json::to_compact_json(gemini_stt_request("https://files/old", "zh")));
}

TEST_F(GeminiSttEngine, AFailedFileIsRetriedThreeTimesAndNeverSaved) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    make_sound();
    // The answer still carries an address, but the state "FAILED" makes it count as none. Each try
    // repeats both steps, because a failed file cannot be used again: three tries make six
    // requests.
    file_state = "FAILED";
    auto failed = run();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "Gemini's upload answer had no file address. Resume to try again.");
    EXPECT_EQ(targets(), (std::vector<std::string>{"POST /upload/v1beta/files", "POST /finish", "POST /upload/v1beta/files",
                                                   "POST /finish", "POST /upload/v1beta/files", "POST /finish"}));
    EXPECT_FALSE(std::filesystem::exists(record));  // the plan waits for a first upload
    // The cut piece is deleted after a good upload, not after a failed one.
    EXPECT_TRUE(std::filesystem::exists(tmp.path() / "gemini-stt-00.flac"));

    // The resume uploads the piece anew.
    file_state = "ACTIVE";
    statuses = {"completed"};
    auto resumed = run();
    ASSERT_TRUE(resumed.ok()) << resumed.error().message();
    // The six requests from before, then two for the upload and one for the interaction.
    EXPECT_EQ(targets().size(), 9u);
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "gemini-stt-00.flac"));
}

TEST_F(GeminiSttEngine, AnInteractionInAnotherStatusFailsKeepingTheUpload) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    make_sound();
    // The POST gets "queued" and the first GET "failed", so the failure is met while polling.
    statuses = {"queued", "failed"};
    auto failed = run();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "Gemini could not transcribe part 1 of 1 (\"failed\"). Resume to try again.");
    // The address is saved before the reply is in. This is what lets the resume ask again without
    // a second upload.
    EXPECT_EQ(testing_support::read_text(record),
              R"({"language":"en","pieces":[{"offset_s":0.0,"uri":"https://files/p","reply":null}]})");

    // A reply without a status is finished.
    transcript = R"({"id":"i2","outputs":[]})";
    statuses = {"completed"};
    polls = 0;
    auto resumed = run();
    ASSERT_TRUE(resumed.ok()) << resumed.error().message();
    // The last request is the POST, so a reply without a status was not polled.
    EXPECT_EQ(targets().back(), "POST /v1beta/interactions");
}

TEST_F(GeminiSttEngine, APauseDuringAnUploadRetryWaitEndsAtOnceWithoutRetrying) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    make_sound();
    // With an hour to wait, a run that did not notice the pause would hang the test, not merely
    // fail it.
    timings.upload_retry = std::chrono::hours(1);
    server.script([this](const Seen& seen, std::size_t) {
        Answer answer;
        answer.status = 503;
        answer.body = R"({"error":{"message":"busy"}})";
        control.set(1);  // the run meets the pause in its wait before the second try
        (void)seen;
        return answer;
    });
    auto paused = run();
    ASSERT_FALSE(paused.ok());
    // The pause must come out as a pause; the 503 that led to the wait is not reported.
    EXPECT_EQ(paused.error().kind, core::CoreError::Kind::Paused);
    EXPECT_EQ(server.requests().size(), 1u);
}

// Runs of several pieces, cut by the real ffmpeg behind a wrapper that logs each run's process id
// and arguments and, when asked, holds instead of cutting.
class GeminiSttPieces : public GeminiSttEngine {
protected:
    GeminiSttPieces() {
        env.set("MORV_BIN_DIR", bin.string()).set("MORV_TEST_FFMPEG_LOG", ffmpeg_log.string()).unset("MORV_TEST_FFMPEG_HOLD");
        // Both branches use exec, so the process that holds or cuts keeps the id that the shell
        // logged as $$, and a test can check that very process. The log line is written before the
        // hold, so a waiting test sees that the cut has begun. The real ffmpeg is called by its
        // full path, so the wrapper does not find itself.
        testing_support::write_program(bin / "ffmpeg",
                                       "echo \"$$ $*\" >> \"$MORV_TEST_FFMPEG_LOG\"\n"
                                       "if [ -n \"$MORV_TEST_FFMPEG_HOLD\" ]; then exec sleep 30; fi\n"
                                       "exec /usr/bin/ffmpeg \"$@\"\n");
    }
    // Each cut as "process-id arguments".
    std::vector<std::pair<pid_t, std::string>> cuts() const {
        std::vector<std::pair<pid_t, std::string>> out;
        std::istringstream lines(testing_support::read_text(ffmpeg_log));
        for (std::string line; std::getline(lines, line);) {
            // Splits at the first space only, since the arguments have spaces of their own: "42 -y
            // -nostdin" gives 42 and "-y -nostdin".
            const auto space = line.find(' ');
            out.emplace_back(std::stoi(line.substr(0, space)), line.substr(space + 1));
        }
        return out;
    }
    // Gives the arguments up to the piece's last digit; the caller adds the rest, such as
    // "0.flac". The length asked for is 1500 seconds for each piece, so a full piece runs 60
    // seconds into the next one. That overlap is where speakers are matched.
    std::string cut_args(const std::string& offset) const {
        return "-y -nostdin -v error -ss " + offset + " -t 1500.000 -i " + audio.string() +
               " -vn -ac 1 -ar 16000 -c:a flac " + (tmp.path() / "gemini-stt-0").string();
    }

    std::filesystem::path bin = tmp.path() / "bin";
    std::filesystem::path ffmpeg_log = tmp.path() / "ffmpeg.log";
};

TEST_F(GeminiSttPieces, ThreePiecesCutUploadedOnceEachAndJoinedAcrossAPause) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    // 2941 seconds of silence at 1000 samples a second: three pieces, made and cut in moments.
    testing_support::make_media({"-f", "lavfi", "-i", "anullsrc=r=1000:cl=mono", "-t", "2941", "-c:a", "pcm_u8"}, audio);

    // Each piece's words in its own time; the film's time is 1440 s per piece later.
    const std::vector<std::vector<W>> words = {
        {{"one", 1450, 1451, "A"}, {"two", 1460, 1461, "B"}},
        {{"one", 10.2, 11.2, "S1"}, {"later", 40, 41, "S1"}, {"edge", 1446, 1447, "S2"}},
        {{"edge", 6.1, 7.1, "T"}, {"end", 40, 41, "T"}}};
    std::size_t uploads = 0;
    std::size_t asks = 0;
    std::vector<bool> flac_there_at_upload;
    server.script([&](const Seen& seen, std::size_t) {
        Answer answer;
        if (seen.target == "/upload/v1beta/files") {
            answer.headers.emplace("x-goog-upload-url", server.url() + "/finish");
            answer.body = "{}";
        } else if (seen.target == "/finish") {
            // Uploads come in the order of the pieces and once for each, so this count is also the
            // piece's index.
            const std::size_t n = uploads++;
            // Looks at the moment the bytes arrive, since afterwards the file is gone and could
            // not show that it was deleted too early.
            flac_there_at_upload.push_back(std::filesystem::exists(tmp.path() / gemini_stt_piece_name(n)));
            answer.body = R"({"file":{"name":"files/)" + std::to_string(n) + R"(","state":"ACTIVE","uri":"https://files/)" +
                          std::to_string(n) + R"("}})";
        } else {
            // The second piece's first question is held until the run is paused.
            answer.hold = asks++ == 1;
            // The piece is read from the address in the body, not from the count of questions: the
            // second piece is asked twice, so four questions come for three pieces.
            const std::size_t n = seen.body.find("https://files/1") != std::string::npos   ? 1
                                  : seen.body.find("https://files/2") != std::string::npos ? 2
                                                                                             : 0;
            answer.body = *core::json::to_compact_json(reply_of(words[n]));
        }
        return answer;
    });
    std::thread pauser([&] {
        // Waiting for the held request makes sure that the pause falls between the second piece's
        // upload and its reply.
        server.wait_until_held();
        control.set(1);
    });
    auto paused = run();
    // Joined before the checks: an ASSERT that fails leaves the test, and destroying a thread that
    // is still joinable ends the whole program.
    pauser.join();
    ASSERT_FALSE(paused.ok());
    EXPECT_EQ(paused.error().kind, core::CoreError::Kind::Paused) << paused.error().message();
    auto kept = core::records::read_gemini_stt_run(testing_support::read_text(record));
    ASSERT_TRUE(kept.ok());
    ASSERT_EQ(kept->pieces.size(), 3u);
    EXPECT_EQ(kept->pieces[0].uri, "https://files/0");
    // The three pieces stand at three stages: answered, uploaded but not answered, and not begun.
    EXPECT_TRUE(kept->pieces[0].reply.has_value());
    EXPECT_EQ(kept->pieces[1].uri, "https://files/1");
    EXPECT_FALSE(kept->pieces[1].reply.has_value());
    EXPECT_FALSE(kept->pieces[2].uri || kept->pieces[2].reply);
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "gemini-stt-00.flac"));
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "gemini-stt-01.flac"));

    // The resume asks the second piece again without uploading it, then cuts and sends the third.
    server.release();
    control.set(0);
    auto reply = run();
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    EXPECT_EQ(targets(),
              (std::vector<std::string>{"POST /upload/v1beta/files", "POST /finish", "POST /v1beta/interactions",
                                        "POST /upload/v1beta/files", "POST /finish", "POST /v1beta/interactions",
                                        "POST /v1beta/interactions", "POST /upload/v1beta/files", "POST /finish",
                                        "POST /v1beta/interactions"}));
    EXPECT_EQ(flac_there_at_upload, (std::vector<bool>{true, true, true}));
    std::vector<std::string> args;
    for (const auto& [pid, line] : cuts()) args.push_back(line);
    // One cut for each offset over both runs together, so the resume did not cut the first two
    // pieces again.
    EXPECT_EQ(args, (std::vector<std::string>{cut_args("0.000") + "0.flac", cut_args("1440.000") + "1.flac",
                                              cut_args("2880.000") + "2.flac"}));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(std::filesystem::exists(tmp.path() / gemini_stt_piece_name(i)));
    // These are the places of the three "POST /finish" requests in the list above.
    for (std::size_t i : {1u, 4u, 8u})
        EXPECT_TRUE(server.requests()[i].body.starts_with("fLaC")) << i;

    // The second piece's S1 is A by its vote; S2 matched nobody and is named for its piece, and the
    // third piece's T votes for it in their overlap.
    auto heard = parse_gemini_stt_reply(*reply);
    ASSERT_TRUE(heard.ok()) << heard.error().message();
    std::vector<std::tuple<std::string, std::optional<std::string>, double>> got;
    for (const TimedWord& w : heard->words) got.emplace_back(w.text, w.speaker, w.start);
    // The second piece's "edge" is at 1440 + 1446 = 2886 and the third's at 2880 + 6.1 = 2886.1,
    // so T takes the name "1:S2". The cut between them is at 2910, which drops the third piece's
    // "edge" and keeps its "end" at 2920.
    EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::optional<std::string>, double>>{
                       {"one", "A", 1450}, {" two", "B", 1460}, {" later", "A", 1480}, {" edge", "1:S2", 2886},
                       {" end", "1:S2", 2920}}));
}

TEST_F(GeminiSttPieces, APauseDuringTheCutKillsFfmpegAndSendsNothing) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    make_sound();
    env.set("MORV_TEST_FFMPEG_HOLD", "1");
    std::thread pauser([&] {
        // EXPECT lets the thread go on to set the pause even when the wait fails, so the run is
        // still told to stop.
        EXPECT_TRUE(testing_support::wait_until([&] { return !cuts().empty(); }))
            << "ffmpeg never began to cut";
        control.set(1);
    });
    auto paused = run();
    pauser.join();
    ASSERT_FALSE(paused.ok());
    EXPECT_EQ(paused.error().kind, core::CoreError::Kind::Paused) << paused.error().message();
    const pid_t held = cuts().at(0).first;
    // Allows up to 200 times 10 ms, or two seconds, for the process to go. The held one would
    // sleep for 30, so if it is gone by then it was killed and did not end by itself.
    for (int i = 0; i < 200 && testing_support::process_alive(held); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(testing_support::process_alive(held));
    EXPECT_TRUE(server.requests().empty());
    // As no upload was finished, there is no plan on disk, and the resume starts from the
    // beginning.
    EXPECT_FALSE(std::filesystem::exists(record));

    env.unset("MORV_TEST_FFMPEG_HOLD");
    control.set(0);
    statuses = {"completed"};
    auto reply = run();
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    // The killed cut and its repeat in the resume; the cut that was broken off is not taken as a
    // finished piece.
    EXPECT_EQ(cuts().size(), 2u);
    EXPECT_EQ(targets(), (std::vector<std::string>{"POST /upload/v1beta/files", "POST /finish", "POST /v1beta/interactions"}));
}

}  // namespace
