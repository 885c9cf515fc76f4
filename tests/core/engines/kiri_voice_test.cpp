// The Kiri TTS voice engine against a loopback service: the request it sends, what each answer
// means, its retries, and the length limit that is checked before any key.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/engines/env_address.hpp"
#include "core/engines/kiri.hpp"
#include "core/json/json.hpp"
#include "core/keys/keys.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/core/engines/voice_engines_support.hpp"
#include "tests/core/engines/voice_server.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using namespace core;
using namespace core::engines;
using testing_support::MemoryCredentialStore;
using testing_support::VoiceServer;
using voice_engine_testing::outcome;
using voice_engine_testing::Waits;
using Reply = VoiceServer::Reply;

// Drives the voice engine end to end against a local server and compares a short text form of each
// result: "audio", "line", "busy" or "core", then the detail. The constructor points the engine at
// the server through the environment and installs a store that fails the test when read. Tests
// script the server's replies, call speak, then look at the requests the server recorded and the
// waits the engine asked for. The waits go through a recording waiter, so the retry delays can be
// checked as numbers.
class KiriVoice : public ::testing::Test {
protected:
    KiriVoice() {
        env.set("MORV_KIRI_URL", server.url() + "//");
        // A test address needs no saved key: reading one would be a fault.
        store->on_read = [](std::string_view user) { ADD_FAILURE() << "the key store was read for " << user; };
        keys::set_credential_store(store);
    }
    ~KiriVoice() override { keys::set_credential_store(std::make_shared<MemoryCredentialStore>()); }

    // Runs one line through the engine with a fixed voice, a new subscription to the shared job
    // control, and the waiter that records delays in waits.ms.
    voice::SpeakResult speak(const std::string& text, float pace = 1.0f) {
        return speak_kiri(text, "kiri-voice", pace, control.subscribe(), waits.waiter());
    }

    testing_support::ScopedEnv env;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    VoiceServer server;
    jobs::JobControl control;
    Waits waits;
};

TEST_F(KiriVoice, SendsTheLineAsJsonWithTheSpeedOnlyWhenThePaceIsOffOne) {
    // One scripted reply serves all eight cases below: the last reply is repeated once the script
    // runs out.
    server.answer({{200, "RIFF-audio"}});
    struct Case {
        float pace;
        std::string speed;  // the member as written, or empty for none
    };
    // 1 - 0.996 is just above 0.004 in 32-bit floats, so that pace is sent, rounded to 1.0.
    for (const Case& c : {Case{1.0f, ""}, Case{1.004f, ""}, Case{0.996f, "1.0"}, Case{1.1f, "1.1"},
                          Case{1.125f, "1.13"}, Case{0.855f, "0.86"}, Case{1.25f, "1.25"}, Case{2.0f, "2.0"}}) {
        // Drops the requests of the previous case, so that the count below is for this pace alone.
        server.forget();
        EXPECT_EQ(outcome(speak("ក\nខ \"q\"", c.pace)), "audio: RIFF-audio") << c.pace;
        auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1u) << c.pace;
        EXPECT_EQ(seen[0].target, "/audio/speech");
        EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + std::string(test_server_key));
        EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
        // The body is compared byte for byte, so member order matters: speed, when present, sits
        // between response_format and voice. The line break in the text has become a space, and
        // the quotes are escaped.
        EXPECT_EQ(seen[0].body, "{\"input\":\"ក ខ \\\"q\\\"\",\"model\":\"kiritts\",\"response_format\":\"wav\"," +
                                    (c.speed.empty() ? std::string() : "\"speed\":" + c.speed + ",") +
                                    "\"voice\":\"kiri-voice\"}")
            << c.pace;
    }
    EXPECT_TRUE(waits.ms.empty());
}

TEST_F(KiriVoice, EachAnswerIsSortedIntoAudioALineABusyServiceOrAStop) {
    const std::string html(300, 'h');
    struct Case {
        std::vector<Reply> replies;
        std::string outcome;
        std::size_t sends;
    };
    const std::string give_up = ". Resume to try again; voiced cues are kept.";
    // A reason comes from a string detail, a detail.message or an error.message. Anything else,
    // such as the array in the 422 case, falls back to the raw body. That body is cut to 160
    // characters before it is trimmed: the 502 body starts with a space, so 159 remain. The 5xx
    // replies are tried up to three times, while 429 is handed back as busy after one send. A
    // reply cut off midway is a line failure whatever its status, as the 500 then 404 case shows.
    const std::vector<Case> cases = {
        {{{201, "wav"}}, "audio: wav", 1},
        {{{401, "{\"detail\":\"bad\"}"}},
         "core: Kiri did not accept the key (401). Check it in Settings, then resume.", 1},
        {{{403, "{\"error\":{\"message\":\"  plan too small \"}}"}},
         "core: Kiri refused the key (403: plan too small). API access needs the Starter plan or higher.", 1},
        {{{429, "{\"detail\":\"Monthly CREDITS exhausted\"}"}},
         "core: Your Kiri plan's monthly credits are used up. Voiced cues are kept; resume once the credits "
         "reset or the plan is raised.",
         1},
        {{{429, "{\"detail\":\"slow down\"}"}},
         "busy: Kiri's rate limit is reached (slow down). Its limits are 100 lines a minute, 1,000 an hour and "
         "5,000 a day",
         1},
        {{{400, "{\"detail\":{\"message\":\"bad voice\"}}"}}, "line: Kiri refused this line (400: bad voice).", 1},
        {{{404, "  not json at all  "}}, "line: Kiri refused this line (404: not json at all).", 1},
        {{{422, "{\"detail\":[1],\"pad\":\"" + html + "\"}"}},
         "line: Kiri refused this line (422: " + ("{\"detail\":[1],\"pad\":\"" + html).substr(0, 160) + ").", 1},
        {{{502, " <html>" + html}}, "core: Kiri answered 502 (" + ("<html>" + html).substr(0, 159) + ")" + give_up, 3},
        {{{500, "{\"detail\":\"a\"}"}, {503, "{\"detail\":\"b\"}"}, {200, "late wav"}}, "audio: late wav", 3},
        {{{200, "partial", true}}, "line: The audio from Kiri was cut off", 1},
        {{{500, "x"}, {404, "partial", true}}, "line: The audio from Kiri was cut off", 2},
    };
    for (const Case& c : cases) {
        server.forget();
        server.answer(c.replies);
        waits.ms.clear();
        const std::string got = outcome(speak("line"));
        // Compares just the expected length, because some expected sentences in the table stop
        // before the engine's message does.
        EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome);
        EXPECT_EQ(server.requests().size(), c.sends) << c.outcome;
        // Only a retry waits, and each wait is twice the one before.
        std::vector<std::int64_t> expected;
        // Three sends mean two waits, 2000 and 4000 ms; a single send leaves the list empty.
        for (std::size_t i = 1; i < c.sends; ++i) expected.push_back(i == 1 ? 2000 : 4000);
        EXPECT_EQ(waits.ms, expected) << c.outcome;
    }
}

TEST_F(KiriVoice, AReplyWhoseTypeIsNotAudioFailsTheLineWithoutARetry) {
    // A separate server is used because these cases need to choose the content type of the reply.
    testing_support::LoopbackServer typed;
    env.set("MORV_KIRI_URL", typed.url());
    const std::string not_audio = "line: Kiri TTS answered with something that is not audio.";
    struct Case {
        std::string type;
        std::string outcome;
    };
    // The type is matched without regard to case or to parameters after the semicolon, and any of
    // the audio subtypes here passes. A plain octet stream is accepted too, since it says nothing
    // about the content. Status 200 with a text or JSON type fails the line.
    for (const Case& c : std::vector<Case>{
             {"audio/wav", "audio: RIFF-audio"},
             {"AUDIO/x-wav; codecs=1", "audio: RIFF-audio"},
             {"audio/mpeg", "audio: RIFF-audio"},
             {"application/octet-stream", "audio: RIFF-audio"},
             {"text/html; charset=utf-8", not_audio},
             {"application/json", not_audio},
             {"text/plain", not_audio},
         }) {
        // The script holds c by reference, so it has to be replaced in each round before speak is
        // called; the old one would refer to a finished iteration.
        typed.script([&](const testing_support::LoopbackServer::Seen&, std::size_t) {
            return testing_support::answer(200, "RIFF-audio", c.type);
        });
        // This server's request list grows over the whole loop, so the case is judged by the
        // difference.
        const std::size_t before = typed.requests().size();
        EXPECT_EQ(outcome(speak("line")), c.outcome) << c.type;
        EXPECT_EQ(typed.requests().size() - before, 1u) << c.type;
    }
    EXPECT_TRUE(waits.ms.empty());
}

TEST_F(KiriVoice, ALineOfMoreThan4096CharactersIsRefusedBeforeAnyKeyOrSend) {
    server.answer({{200, "wav"}});
    std::string longest;
    // The result is 12288 bytes but 4096 characters, so a limit counted in bytes would refuse this
    // line.
    for (int i = 0; i < 4096; ++i) longest += "ក";  // three bytes, one character
    EXPECT_EQ(outcome(speak(longest)), "audio: wav");
    ASSERT_EQ(server.requests().size(), 1u);

    // Without a test address the key would be read next: it must not be reached.
    env.unset("MORV_KIRI_URL");
    // The extra character makes 4097. If the length were checked after the key, the store's read
    // hook would fail the test and the outcome would be the missing-key sentence.
    EXPECT_EQ(outcome(speak(longest + "x")),
              "line: This line has 4097 characters; Kiri takes at most 4096 per request. Split the cue.");
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(store->reads, 0);
}

TEST_F(KiriVoice, WithoutATestAddressTheSavedKeyIsNeeded) {
    env.unset("MORV_KIRI_URL");
    // Here reading the store is expected, so the hook that reports a read as a failure has to go
    // first.
    store->on_read = nullptr;
    EXPECT_EQ(outcome(speak("line")),
              "core: No Kiri TTS key is saved. Add it on this screen or in Settings, then resume.");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(KiriVoice, AServiceThatCannotBeReachedIsTriedThreeTimes) {
    // Nothing listens at this address, so the connection itself fails. That is retried like a 5xx
    // reply, with the same two waits, and ends as a failure of the service and not of the line.
    env.set("MORV_KIRI_URL", testing_support::closed_loopback_url());
    const std::string got = outcome(speak("line"));
    EXPECT_EQ(got.rfind("core: Could not reach Kiri TTS: ", 0), 0u) << got;
    EXPECT_TRUE(got.ends_with(". Resume to try again; voiced cues are kept.")) << got;
    // The text shown to the user must not carry the request path.
    EXPECT_EQ(got.find("/audio/speech"), std::string::npos) << got;
    EXPECT_EQ(waits.ms, (std::vector<std::int64_t>{2000, 4000}));
}

TEST_F(KiriVoice, APauseDuringARetryWaitStopsTheLine) {
    server.answer({{503, "busy"}});
    // The pause arrives while the engine waits after the first 503. The result must be the paused
    // error and not the 503 sentence, and the second send must not happen.
    waits.pause = true;
    auto said = speak("line");
    ASSERT_FALSE(said);
    EXPECT_TRUE(said.error().error.is_paused());
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
