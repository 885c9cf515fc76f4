// The transcription engines: the choice and its names, the replies read as heard words, the
// recorded-answer engine with its delay, and the cloud engines' failure sentences.

#include "core/engines/speech_to_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/engines/fixture.hpp"
#include "core/engines/scribe.hpp"
#include "core/engines/stt_failures.hpp"
#include "core/engines/whisperx.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core::engines;
using core::records::AssemblyaiEngine;
using core::records::FixtureEngine;
using core::records::GeminiEngine;
using core::records::ScribeEngine;
using core::records::WhisperxEngine;
using core::transcribe::TimedWord;
using core::transcribe::TimedWords;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

TEST(SpeechToText, LanguageCodesShortened) {
    // Codes are put in lower case and cut to two characters, so "jpn" gives "jp" and "engl" gives
    // "en". The Chinese codes cmn, yue, zho and chi are the exception and become "zh". The cut
    // counts characters, not bytes: "ÉSP" gives "és", which is three bytes long. Codes shorter
    // than two characters stay as they are.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ENG", "en"}, {"cmn", "zh"}, {"Yue", "zh"}, {"zho", "zh"}, {"chi", "zh"}, {"en_us", "en"},
        {"jpn", "jp"}, {"fr", "fr"},  {"e", "e"},    {"", ""},      {"ÉSP", "és"}, {"engl", "en"},
    };
    for (const auto& [code, shortened] : cases) EXPECT_EQ(language_code_short(code), shortened) << code;
}

TEST(SpeechToText, TheEngineIsChosenByItsExactName) {
    ScopedEnv env;
    // The variable overrides the name, so one left set in the environment would make every row
    // below answer the fixture engine.
    env.unset("MORV_TRANSCRIBE_FIXTURE");
    // Case matters: "Gemini" is no known name and falls back to Scribe, as do the empty and the
    // missing name. "fixture" falls back too, since that engine can be chosen only through the
    // variable.
    const std::vector<std::pair<std::optional<std::string>, EngineChoice>> cases = {
        {"assemblyai", AssemblyaiEngine{}}, {"gemini", GeminiEngine{}},   {"whisperx", WhisperxEngine{}},
        {"scribe", ScribeEngine{}},         {"Scribe", ScribeEngine{}},   {"Gemini", ScribeEngine{}},
        {"fixture", ScribeEngine{}},        {"", ScribeEngine{}},         {std::nullopt, ScribeEngine{}},
    };
    for (const auto& [name, engine] : cases) EXPECT_EQ(choose_engine(name), engine) << name.value_or("<none>");

    // Once the variable is set its path goes into the engine and the name no longer counts,
    // whether it is a valid one or missing.
    env.set("MORV_TRANSCRIBE_FIXTURE", "/recorded/reply.json");
    EXPECT_EQ(choose_engine("whisperx"), EngineChoice(FixtureEngine{"/recorded/reply.json"}));
    EXPECT_EQ(choose_engine(std::nullopt), EngineChoice(FixtureEngine{"/recorded/reply.json"}));
}

TEST(SpeechToText, NamesLabelsPricesAndKeys) {
    struct Row {
        EngineChoice engine;
        const char* label;
        const char* quote;
        const char* price;
        // Empty for the engines that need no saved key, which are the local one and the replay.
        std::optional<core::keys::KeyId> slot;
    };
    const Row rows[] = {
        {ScribeEngine{}, "Scribe v2", "Scribe v2 · cloud", "scribe_v2", core::keys::KeyId::elevenlabs},
        {AssemblyaiEngine{}, "AssemblyAI", "AssemblyAI · cloud", "assemblyai", core::keys::KeyId::assemblyai},
        {GeminiEngine{}, "Gemini 3.5 Transcribe", "Gemini 3.5 Transcribe · cloud", "gemini_transcribe",
         core::keys::KeyId::gemini},
        {WhisperxEngine{}, "WhisperX", "WhisperX · this computer", "whisperx", std::nullopt},
        {FixtureEngine{"r.json"}, "the test engine", "Test replay · nothing uploaded", "fixture", std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(engine_label(row.engine), row.label);
        EXPECT_EQ(engine_quote_label(row.engine), row.quote);
        EXPECT_EQ(engine_price_key(row.engine), row.price);
        EXPECT_EQ(engine_key_slot(row.engine), row.slot) << row.label;
    }
}

// The size is a 44-byte header and 32000 bytes for each second: half a second gives 16000 + 44 =
// 16044. A negative or NaN length counts as zero and leaves just the header. A length too large
// for the type gives its greatest value instead of wrapping round.
TEST(SpeechToText, TheUploadIsAMonoWavOfTheLength) {
    const std::vector<std::pair<double, std::uint64_t>> cases = {
        {0, 44},
        {1, 32044},
        {0.5, 16044},
        {3600, 115200044},
        {-5, 44},
        {std::nan(""), 44},
        {1e300, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& [seconds, bytes] : cases) EXPECT_EQ(upload_wav_bytes(seconds), bytes) << seconds;
}

TEST(SpeechToText, TheCostIsPricedInHoursOfTheEnginesRow) {
    const core::records::Settings settings;
    // 1800 seconds are 1800 / 3600 = 0.5 hours. The rate is found by the engine's price key, which
    // is "scribe_v2" and not the "scribe" that chooses the engine.
    const auto half_hour = transcription_cost(settings, ScribeEngine{}, 1800);
    ASSERT_TRUE(half_hour);
    EXPECT_EQ(half_hour->quantity, 0.5);
    EXPECT_EQ(half_hour->rate.engine, "scribe_v2");
    // Having no price is an empty result and not a cost of zero, so a caller must check before
    // using it.
    EXPECT_EQ(transcription_cost(settings, FixtureEngine{"r.json"}, 1800), std::nullopt);
}

TEST(SpeechToText, ScribeRepliesAsHeardWords) {
    // The raw string needs its own delimiter, js, because the text "(laughs)" puts a closing
    // bracket right before a quote, which would end a plain raw string there.
    auto heard = parse_scribe_reply(R"js({"language_code":"eng","words":[
        {"text":"Hello","type":"word","start":0.0,"end":0.5,"speaker_id":"speaker_0","logprob":0},
        {"text":" ","type":"spacing","start":0.5,"end":0.6},
        {"text":"(laughs)","type":"audio_event","start":0.6,"end":0.9},
        {"text":"world","type":"word","start":0.6,"end":1.0,"logprob":-0.7},
        {"text":"again","type":"word","end":3.2},
        {"text":"late","type":"word","start":3.5,"end":3.1},
        {"text":"  ","type":"spacing"},
        {"text":"open","type":"word","start":4.0},
        {"text":" ","type":"spacing"}],"extra":true})js");
    ASSERT_TRUE(heard.ok()) << heard.error().message();
    EXPECT_EQ(heard->language, "en");
    // One word with the value is enough to set a flag: two of the five words have a confidence and
    // only the first has a speaker.
    EXPECT_TRUE(heard->has_confidence);
    EXPECT_TRUE(heard->has_speakers);
    // Spacing is held back and put in front of the next word, so " " and "world" become " world".
    // The audio event between them is dropped without losing that blank. Confidence is e to the
    // power of logprob: 0 gives 1.0 and -0.7 gives about 0.497.
    const std::vector<TimedWord> expected = {
        {"Hello", "speaker_0", 1.0f, 0.0, 0.5},
        {" world", std::nullopt, static_cast<float>(std::exp(-0.7)), 0.6, 1.0},
        {"again", std::nullopt, std::nullopt, 1.0, 3.2},  // no start: the last word's end
        {"late", std::nullopt, std::nullopt, 3.5, 3.5},   // an end before its start: the start
        {"  open", std::nullopt, std::nullopt, 4.0, 4.0}, // no end: its start; trailing spacing dropped
    };
    EXPECT_EQ(heard->words, expected);

    // With no word before it, a missing start becomes 0, and the missing end then takes that
    // start. A reply without a language is still accepted and leaves the language empty.
    auto first_without_start = parse_scribe_reply(R"({"words":[{"text":"a","type":"word"}]})");
    ASSERT_TRUE(first_without_start.ok());
    EXPECT_EQ(first_without_start->words, (std::vector<TimedWord>{{"a", {}, {}, 0.0, 0.0}}));
    EXPECT_EQ(first_without_start->language, std::nullopt);
    EXPECT_FALSE(first_without_start->has_confidence || first_without_start->has_speakers);

    // Spacing with no word after it makes no word of its own, and a reply without words is a
    // success, unlike the empty text below.
    auto spacing_only = parse_scribe_reply(R"({"words":[{"text":" ","type":"spacing"}]})");
    ASSERT_TRUE(spacing_only.ok());
    EXPECT_TRUE(spacing_only->words.empty());

    auto empty = parse_scribe_reply("");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().kind, core::CoreError::Kind::Json);
}

TEST(SpeechToText, WhisperxRepliesAsHeardWords) {
    // Gives back empty words on failure so the test can go on. It uses EXPECT because the ASSERT
    // macros return without a value and cannot stand in a lambda that returns one.
    auto words_of = [](const std::string& reply) {
        auto heard = parse_whisperx_reply(reply);
        EXPECT_TRUE(heard.ok()) << reply << ": " << (heard.ok() ? "" : heard.error().message());
        return heard.ok() ? *heard : TimedWords{};
    };
    // Languages without blanks, and missing times filled from neighbours and the segment.
    auto zh = words_of(R"({"language":"yue","segments":[{"start":1,"end":3,"words":[
        {"word":"你","start":0.5,"end":1.2,"score":0.8},{"word":" 好 "},{"word":"吗","start":2.0}]}]})");
    EXPECT_EQ(zh.language, "zh");
    // The first start, 0.5, is raised to the segment's 1.0. The second word has no times, so it
    // runs from the previous end, 1.2, to the next start, 2.0. The last one ends with its segment
    // at 3.0. Blanks around a word are trimmed and none are put between the words.
    EXPECT_EQ(zh.words, (std::vector<TimedWord>{{"你", {}, 0.8f, 1.0, 1.2}, {"好", {}, {}, 1.2, 2.0}, {"吗", {}, {}, 2.0, 3.0}}));
    EXPECT_TRUE(zh.has_confidence);
    EXPECT_FALSE(zh.has_speakers);

    auto en = words_of(R"({"language":"en","segments":[
        {"start":0,"end":1,"speaker":"SPEAKER_01","words":[{"word":" ","start":0.1},{"word":"Hello","end":0.4},
         {"word":"world","start":0.6,"end":0.5,"speaker":"SPEAKER_00"}]},
        {"start":2,"end":3,"words":[{"word":"again","end":2.5}]}]})");
    // The blank word is dropped along with its time, so "Hello" starts at the segment's 0.0 and
    // not at 0.1. A word's own speaker wins over its segment's. The end 0.5 lies before the start
    // 0.6 and is raised to it. A new segment starts afresh: "again" begins at 2.0 and not at the
    // last end, 0.6, but still gets its leading blank.
    EXPECT_EQ(en.words, (std::vector<TimedWord>{{"Hello", "SPEAKER_01", {}, 0.0, 0.4},
                                                {" world", "SPEAKER_00", {}, 0.6, 0.6},
                                                {" again", {}, {}, 2.0, 2.5}}));
    EXPECT_TRUE(en.has_speakers);

    // A three-letter code outside the Chinese group is simply cut, "haw" to "ha", and its words
    // are joined with blanks.
    auto haw = words_of(R"({"language":"haw","segments":[{"start":0,"end":1,"words":[{"word":"a"},{"word":"b"}]}]})");
    EXPECT_EQ(haw.language, "ha");
    EXPECT_EQ(haw.words.at(1).text, " b");

    // No segments at all means nothing was heard, which is a success. A segment without words
    // means speech was found but not timed, and that is a failure with its own sentence.
    EXPECT_TRUE(words_of(R"({"language":"en","segments":[]})").words.empty());
    auto untimed = parse_whisperx_reply(R"({"language":"en","segments":[{"start":0,"end":1,"words":[]}]})");
    ASSERT_FALSE(untimed.ok());
    EXPECT_EQ(untimed.error().message(), "WhisperX heard speech but could not time its words.");
    // The language is required here, whereas a Scribe reply may leave it out.
    EXPECT_EQ(parse_whisperx_reply(R"({"segments":[]})").error().kind, core::CoreError::Kind::Json);
}

// A recorded reply is read as a Scribe reply, so a file for the fixture engine must have that
// form. The WhisperX reader refuses the same text because the language and segments are missing.
TEST(SpeechToText, RepliesAreReadByTheChosenEnginesReader) {
    const std::string scribe_form = R"({"words":[{"text":"hi","type":"word","start":0,"end":1}]})";
    auto fixture = parse_engine_reply(FixtureEngine{"any"}, scribe_form);
    ASSERT_TRUE(fixture.ok());
    EXPECT_EQ(fixture->words.at(0).text, "hi");
    EXPECT_TRUE(parse_engine_reply(ScribeEngine{}, scribe_form).ok());
    EXPECT_EQ(parse_engine_reply(WhisperxEngine{}, scribe_form).error().kind, core::CoreError::Kind::Json);
}

TEST(FixtureEngine, TheDelayIsAWholeUnsignedNumber) {
    ScopedEnv env;
    // A leading plus and leading zeros are accepted. A minus, a fraction, a blank on either side
    // or any other character makes the whole value count as 0, and so does a number too large to
    // hold: the last one is about 1e20, beyond the 1.8e19 of 64 bits.
    const std::vector<std::pair<std::optional<std::string>, long>> cases = {
        {"+250", 250}, {"0", 0}, {"007", 7}, {"abc", 0}, {"-1", 0}, {"1.5", 0}, {" 5", 0}, {"5 ", 0},
        {"", 0},       {"+", 0}, {"\xff", 0}, {"99999999999999999999", 0}, {std::nullopt, 0},
    };
    for (const auto& [value, ms] : cases) {
        if (value)
            env.set("MORV_FIXTURE_DELAY_MS", *value);
        else
            env.unset("MORV_FIXTURE_DELAY_MS");
        EXPECT_EQ(fixture_delay(), std::chrono::milliseconds(ms)) << value.value_or("<unset>");
    }
}

TEST(FixtureEngine, AnswersTheRecordedBytesUnlessPaused) {
    TempDir tmp;
    ScopedEnv env;
    env.unset("MORV_FIXTURE_DELAY_MS");
    const auto recorded = tmp.path() / "reply.json";
    write_file(recorded, "{\"words\": [] }\n");
    // The sound file is never created, so this also shows that the replay does not need it. The
    // odd blanks and the line end in the recorded text prove that the bytes are not parsed and
    // written again.
    auto reply = transcribe_with_engine(FixtureEngine{recorded}, tmp.path() / "audio.wav", {}, {}, {});
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(*reply, "{\"words\": [] }\n");

    auto missing = transcribe_with_engine(FixtureEngine{tmp.path() / "none.json"}, {}, {}, {}, {});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

    // A pause ends the wait however long it was to be; without a delay it is still looked at.
    core::jobs::JobControl control;
    // Set before anyone subscribes: a receiver made later must still see the pause.
    control.set(1);
    // The first delay is an hour, so a wait that ignored the pause would hang the test instead of
    // passing slowly.
    for (const char* delay : {"3600000", "0"}) {
        env.set("MORV_FIXTURE_DELAY_MS", delay);
        auto paused = fixture_transcribe(recorded, control.subscribe());
        ASSERT_FALSE(paused.ok());
        EXPECT_TRUE(paused.error().is_paused()) << delay;
    }
}

TEST(CloudFailures, SentencesFromStatusAndBody) {
    struct Case {
        SttVendor vendor;
        int status;
        std::string body;
        std::string message;
    };
    const std::string html = "<html><head><title>502 Bad Gateway</title></head><body>" + std::string(300, 'x') + "</body></html>";
    // The vendor decides where the text is looked for, "detail" for ElevenLabs and "error" for
    // AssemblyAI, and also the advice on 402 and 429: the plan's credit or the account's balance.
    // A value that is not a string puts the whole body in the brackets. The broken byte 0xff
    // becomes the three-byte replacement character.
    const std::vector<Case> cases = {
        {SttVendor::elevenlabs, 429, R"({"detail":{"status":"quota_exceeded","message":"quota exceeded"}})",
         "ElevenLabs refused the run (quota exceeded). Check your plan's credit, then resume."},
        {SttVendor::elevenlabs, 402, R"({"detail":"no credit"})",
         "ElevenLabs refused the run (no credit). Check your plan's credit, then resume."},
        {SttVendor::elevenlabs, 401, R"({"detail":{"message":7}})",
         "ElevenLabs did not accept the key ({\"detail\":{\"message\":7}}). Save a new key, then resume."},
        {SttVendor::elevenlabs, 502, html,
         "ElevenLabs answered 502 Bad Gateway (" + html.substr(0, 200) + "). Resume to try again."},
        {SttVendor::assemblyai, 401, R"({"error":""})",
         "AssemblyAI did not accept the key (). Save a new key, then resume."},
        {SttVendor::assemblyai, 500, R"({"error":"boom"})",
         "AssemblyAI answered 500 Internal Server Error (boom). Resume to try again."},
        {SttVendor::assemblyai, 429, R"({"error":5})",
         "AssemblyAI refused the run ({\"error\":5}). Check your account's balance, then resume."},
        {SttVendor::assemblyai, 599, "bad \xff byte",
         "AssemblyAI answered 599 <unknown status code> (bad \xEF\xBF\xBD byte). Resume to try again."},
    };
    for (const Case& c : cases) EXPECT_EQ(status_failure_message(c.vendor, c.status, c.body), c.message) << c.body;

    // The cause is put in as it is and the sentence adds the full stop after it, so a cause should
    // come without one.
    EXPECT_EQ(unreachable_message(SttVendor::elevenlabs, "Could not resolve host"),
              "Could not reach ElevenLabs: Could not resolve host. Check the connection, then resume.");
    EXPECT_EQ(cut_off_message(SttVendor::assemblyai, "connection closed"),
              "The reply from AssemblyAI was cut off: connection closed. Resume to try again.");
}

TEST(CloudFailures, ErrorTextsOfEachVendor) {
    const std::string long_text(250, 'y');
    EXPECT_EQ(scribe_error_text(R"({"detail":{"message":"m"}})"), "m");
    EXPECT_EQ(scribe_error_text(R"({"detail":"d"})"), "d");
    // Text that is not JSON is used itself, cut to 200 characters.
    EXPECT_EQ(scribe_error_text(long_text), long_text.substr(0, 200));
    EXPECT_EQ(assemblyai_error_text(R"({"error":"e"})"), "e");
    // Valid JSON of another shape is treated like plain text: an array has no "error" field to
    // read.
    EXPECT_EQ(assemblyai_error_text(R"(["error"])"), R"(["error"])");
    EXPECT_EQ(gemini_error_text(R"({"error":{"code":400,"message":"API key not valid"}})"), "API key not valid");
    // Gemini's "error" must be an object with a message. The flat string that is enough for
    // AssemblyAI gives the whole body here.
    EXPECT_EQ(gemini_error_text(R"({"error":"flat"})"), R"({"error":"flat"})");
    // Characters, not bytes: a 200-character cut never splits one.
    const std::string khmer = [] {
        std::string s;
        // Each letter takes three bytes in UTF-8, so the text is 630 bytes long and the 200
        // characters kept are 600. A cut at 200 bytes would end inside the 67th letter.
        for (int i = 0; i < 210; ++i) s += "ក";
        return s;
    }();
    EXPECT_EQ(gemini_error_text(khmer), khmer.substr(0, 200 * 3));
}

}  // namespace
