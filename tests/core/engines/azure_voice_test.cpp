// The Azure Speech voice engine: the SSML of a line, and the call against a loopback service
// standing in for the region's address.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/engines/azure_speech.hpp"
#include "core/keys/keys.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/core/engines/voice_engines_support.hpp"
#include "tests/core/engines/voice_server.hpp"
#include "tests/support/memory_credential_store.hpp"

namespace {

using namespace core;
using namespace core::engines;
using testing_support::MemoryCredentialStore;
using testing_support::VoiceServer;
using voice_engine_testing::outcome;
using voice_engine_testing::Waits;
using Reply = VoiceServer::Reply;

TEST(AzureSsml, WrapsTheEscapedLineInProsodyOnlyWhenThePaceOrPitchAsksForIt) {
    struct Case {
        std::string text;
        float pace;
        int pitch;
        std::string wrapped;
    };
    for (const Case& c : std::vector<Case>{
             {"a & b", 1.0f, 0, "a &amp; b"},
             {"<x>\"y\" 'z'\n\r", 1.004f, 0, "&lt;x&gt;&quot;y&quot; &apos;z&apos; \r"},
             {"&lt;", 1.0f, 0, "&amp;lt;"},
             {"l", 1.005f, 0, "<prosody rate=\"1.00\">l</prosody>"},
             {"l", 1.125f, 0, "<prosody rate=\"1.12\">l</prosody>"},
             {"l", 0.9f, 0, "<prosody rate=\"0.90\">l</prosody>"},
             {"l", 1.25f, -3, "<prosody rate=\"1.25\" pitch=\"-3st\">l</prosody>"},
             {"l", 1.0f, 3, "<prosody pitch=\"+3st\">l</prosody>"},
             {"l", 1.2f, 0, "<prosody rate=\"1.20\">l</prosody>"},
             {"l", 1.0f, -12, "<prosody pitch=\"-12st\">l</prosody>"},
         }) {
        EXPECT_EQ(azure_prosody_wrap(c.text, c.pace, static_cast<std::int8_t>(c.pitch)), c.wrapped) << c.text;
    }
    // The voice name sits inside an attribute, so its quotes must be escaped as well, or they
    // would end the attribute early.
    EXPECT_EQ(azure_ssml("ក & ខ", "km-KH-\"Sreymom\"Neural", 1.0f, 0),
              "<speak version=\"1.0\" xmlns=\"http://www.w3.org/2001/10/synthesis\" xml:lang=\"km-KH\">"
              "<voice name=\"km-KH-&quot;Sreymom&quot;Neural\">ក &amp; ខ</voice></speak>");
}

// The credential store is set for the whole process, so each test puts in its own empty one and
// the destructor replaces it with another empty one. Without that, a key saved here would still be
// found by tests that run later.
class AzureVoice : public ::testing::Test {
protected:
    AzureVoice() { keys::set_credential_store(store); }
    ~AzureVoice() override { keys::set_credential_store(std::make_shared<MemoryCredentialStore>()); }

    // The region is checked as it always is; only the address is the loopback service's.
    AzureEndpointFor to(std::string url) {
        // The url is captured by value because the returned function is called after `to` has
        // returned and its parameter is gone.
        return [url](std::string_view region) -> Result<std::string> {
            auto real = azure_endpoint(region);
            if (!real) return fail(std::move(real).error());
            return url;
        };
    }
    // The address is read at each call, so a test may change it before speaking. The line holds a
    // line feed, which has to reach the service as a space.
    voice::SpeakResult speak(const std::string& region = "southeastasia", float pace = 1.0f, int pitch = 0) {
        return speak_azure(region, "ក\nខ", "km-KH-PisethNeural", pace, static_cast<std::int8_t>(pitch),
                           control.subscribe(), waits.waiter(), to(address));
    }
    // A failed ASSERT leaves only this helper, not the test that called it; the test would then go
    // on without a key.
    void save_key() { ASSERT_TRUE(keys::save_key(keys::KeyId::azure_speech, "az-key")); }

    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    VoiceServer server;
    // Must stay below `server`: members are built in the order they are declared, and this one
    // asks the server for its url.
    std::string address = server.url();
    jobs::JobControl control;
    Waits waits;
};

TEST_F(AzureVoice, SendsTheSsmlWithTheKeyAndTheOutputFormat) {
    save_key();
    server.answer({{200, "RIFF-wav"}});
    EXPECT_EQ(outcome(speak("southeastasia", 1.25f, -3)), "audio: RIFF-wav");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/cognitiveservices/v1");
    EXPECT_EQ(seen[0].header("Ocp-Apim-Subscription-Key"), "az-key");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/ssml+xml");
    EXPECT_EQ(seen[0].header("X-Microsoft-OutputFormat"), "riff-48khz-16bit-mono-pcm");
    EXPECT_EQ(seen[0].header("User-Agent"), "morvell");
    // Wrapping, escaping and sending seen together: the line feed of the spoken text has become a
    // space, and pace 1.25 with pitch -3 gives one prosody element inside the voice element.
    EXPECT_EQ(seen[0].body,
              "<speak version=\"1.0\" xmlns=\"http://www.w3.org/2001/10/synthesis\" xml:lang=\"km-KH\">"
              "<voice name=\"km-KH-PisethNeural\"><prosody rate=\"1.25\" pitch=\"-3st\">ក ខ</prosody></voice></speak>");
}

TEST_F(AzureVoice, TheRegionIsCheckedBeforeTheKeyAndTheKeyBeforeAnySend) {
    for (std::string region : {"", "SouthEastAsia", "south-east"}) {
        EXPECT_EQ(outcome(speak(region)),
                  "core: `" + region + "` is not an Azure region id (for example southeastasia). Fix it in Settings.");
    }
    // No read of the store after three bad regions shows that the region is judged first; the
    // message alone would not show whether the key had been looked up.
    EXPECT_EQ(store->reads, 0);
    EXPECT_EQ(outcome(speak()),
              "core: No Azure Speech key is saved. Add it on this screen or in Settings, then resume.");
    // Covers the bad regions and the missing key alike, since the server has not been told to
    // forget anything in between.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AzureVoice, EachAnswerIsSortedIntoAudioALineOrAStop) {
    save_key();
    // Two spaces and 498 letters make 500 characters, of which the message keeps 158 letters. That
    // is a cut to 160 first and a trim after it, 160 - 2 = 158; trimming first would leave 160
    // letters.
    const std::string long_body = "  " + std::string(498, 'e');
    const std::string give_up = ". Resume to try again; voiced cues are kept.";
    struct Case {
        std::vector<Reply> replies;
        std::string outcome;
        std::size_t sends;
    };
    // 401, 403 and 400 are final after one send, while 429, 500 and 503 are sent again, up to
    // three sends in all. The last case is a 503 whose body breaks off: the break decides, not the
    // status, so it fails the line at once without another send.
    const std::vector<Case> cases = {
        {{{401, "no"}},
         "core: Azure did not accept the key for region southeastasia (401). Check the key and the region in "
         "Settings, then resume.",
         1},
        {{{403, "no"}},
         "core: Azure did not accept the key for region southeastasia (403). Check the key and the region in "
         "Settings, then resume.",
         1},
        {{{400, long_body}}, "line: Azure refused this line (400: " + std::string(158, 'e') + ").", 1},
        {{{400, "bad \xff byte"}}, "line: Azure refused this line (400: bad \xef\xbf\xbd byte).", 1},
        {{{503, ""}}, "core: Azure answered 503 (busy or over the quota)" + give_up, 3},
        {{{500, ""}, {500, ""}, {200, "wav"}}, "audio: wav", 3},
        {{{429, ""}, {200, "wav"}}, "audio: wav", 2},
        {{{503, "partial", true}}, "line: The audio from Azure was cut off (", 1},
    };
    for (const Case& c : cases) {
        // The server and the list of waits are shared by all the cases, so both are emptied first;
        // otherwise the counts below would include earlier cases.
        server.forget();
        server.answer(c.replies);
        waits.ms.clear();
        const std::string got = outcome(speak());
        // Only the start is compared, because the cut-off case ends in a reason that the table
        // leaves open.
        EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome);
        EXPECT_EQ(server.requests().size(), c.sends) << c.outcome;
        std::vector<std::int64_t> expected;
        // There is one wait between two sends, so one fewer than the sends: three sends give 2000
        // and 4000, two give 2000, and one gives none.
        for (std::size_t i = 1; i < c.sends; ++i) expected.push_back(i == 1 ? 2000 : 4000);
        EXPECT_EQ(waits.ms, expected) << c.outcome;
    }
}

TEST_F(AzureVoice, AServiceThatCannotBeReachedIsTriedThreeTimes) {
    save_key();
    address = testing_support::closed_loopback_url();
    const std::string got = outcome(speak());
    EXPECT_EQ(got.rfind("core: Could not reach Azure Speech: ", 0), 0u) << got;
    EXPECT_TRUE(got.ends_with(". Resume to try again; voiced cues are kept.")) << got;
    // No server sees these calls, so the tries are counted by the waits between them: two waits
    // mean three tries, with no wait after the last.
    EXPECT_EQ(waits.ms, (std::vector<std::int64_t>{2000, 4000}));
}

}  // namespace
