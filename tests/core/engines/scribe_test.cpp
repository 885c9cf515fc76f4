// The Scribe engine against a loopback server in the vendor's place: the form it sends, the key
// it sends it with, the reply it answers unchanged, and the sentence of every way a run fails.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/engines/scribe.hpp"
#include "core/engines/speech_to_text.hpp"
#include "core/jobs/control.hpp"
#include "core/keys/keys.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core::engines;
using testing_support::LoopbackServer;
using testing_support::MemoryCredentialStore;
namespace fs = std::filesystem;

// Each test starts with its own loopback server, a saved dummy key and a sound file on disk. A
// test scripts the server first, calls run, then looks at the answer and at server.requests(),
// which gathers every request of the test in order.
class ScribeEngineTest : public ::testing::Test {
protected:
    ScribeEngineTest() {
        core::keys::set_credential_store(store);
        store->put("com.morvell.app", "elevenlabs", "el-dummy-key");
        // Not a real WAV: the engine sends the bytes as they are, whatever they hold.
        std::string bytes;
        // The bytes run from 0 to 250 over and over, so zero bytes, line ends and bytes above 127
        // are all in the file. As 251 divides no power of two, a lost or swapped block shows up:
        // 65536 % 251 is 25, so the pattern would be out of step after it.
        for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i % 251);
        testing_support::write_file(audio, bytes);
        sound = bytes;
    }
    // The store is set through a free function and outlives the fixture, so an empty one takes its
    // place and the dummy key does not reach the next test.
    ~ScribeEngineTest() override { core::keys::set_credential_store(std::make_shared<MemoryCredentialStore>()); }

    // The base address ends in "/v1" and the engine adds "/speech-to-text" to it, which the first
    // test checks as the request's target. Every call subscribes anew to the same control.
    core::Result<std::string> run(const TranscribeHints& hints = {}) {
        return scribe_transcribe(audio, hints, server.url() + "/v1", control.subscribe());
    }

    // Must stay above audio: members are initialised in the order they are declared, and audio is
    // built from tmp.path().
    testing_support::TempDir tmp;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    fs::path audio = tmp.path() / "audio.wav";
    std::string sound;
    LoopbackServer server;
    core::jobs::JobControl control;
};

TEST_F(ScribeEngineTest, SendsTheFormInOrderWithTheKeyAndAnswersTheBodyUnchanged) {
    // The line end after the JSON is deliberate: a reply that was trimmed, or parsed and written
    // again, would no longer be equal.
    const std::string reply = "{\"language_code\":\"eng\",\"words\":[]}\n";
    server.script([&](const LoopbackServer::Seen&, std::size_t) {
        LoopbackServer::Answer answer;
        answer.body = reply;
        return answer;
    });
    struct Case {
        TranscribeHints hints;
        std::vector<std::pair<std::string, std::string>> extra;  // the parts after the file
    };
    // A hint that is not given adds no part at all, rather than an empty one. When both are given
    // the language comes before the number of speakers, which is sent as decimal text.
    const std::vector<Case> cases = {
        {{}, {}},
        {{"zh", 2}, {{"language_code", "zh"}, {"num_speakers", "2"}}},
        {{std::nullopt, 12}, {{"num_speakers", "12"}}},
        {{"en", std::nullopt}, {{"language_code", "en"}}},
    };
    // The server is shared by all the cases and keeps its requests, so request i belongs to case i
    // only as long as each run sends exactly one.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto answered = run(cases[i].hints);
        ASSERT_TRUE(answered.ok()) << answered.error().message();
        EXPECT_EQ(*answered, reply);

        const auto seen = server.requests().at(i);
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.target, "/v1/speech-to-text");
        EXPECT_EQ(seen.header("xi-api-key"), "el-dummy-key");
        EXPECT_TRUE(seen.header("Content-Type").starts_with("multipart/form-data; boundary=")) << seen.header("Content-Type");
        std::vector<std::pair<std::string, std::string>> fields;
        // Only the text parts are gathered here. They are compared as a vector, so their order
        // counts as well as their values; the file part is checked by its position further down.
        for (const auto& part : seen.parts)
            if (part.name != "file") fields.emplace_back(part.name, part.content);
        std::vector<std::pair<std::string, std::string>> expected = {
            {"model_id", "scribe_v2"}, {"diarize", "true"}, {"timestamps_granularity", "word"}, {"tag_audio_events", "false"}};
        expected.insert(expected.end(), cases[i].extra.begin(), cases[i].extra.end());
        EXPECT_EQ(fields, expected) << i;
        // Four fixed fields and the file make 5, and the hints follow: {"zh", 2} gives 7 parts
        // with the file still at index 4. The assertion stops the test before at(4) could throw on
        // a shorter form.
        ASSERT_EQ(seen.parts.size(), 5 + cases[i].extra.size());
        const auto& file = seen.parts.at(4);
        EXPECT_EQ(file.name, "file");
        EXPECT_EQ(file.filename, "audio.wav");
        EXPECT_EQ(file.content_type, "audio/wav");
        // Compared inside EXPECT_TRUE so that a mismatch prints the size and not 70000 binary
        // bytes.
        EXPECT_TRUE(file.content == sound) << "the file part holds " << file.content.size() << " bytes";
    }
}

// The run does not judge the content of a 200: it hands on the empty text, and the reader is the
// one to report it, as a Json error.
TEST_F(ScribeEngineTest, AnEmptyBodyOfA200IsAnsweredAndFailsOnlyWhenRead) {
    server.script([](const LoopbackServer::Seen&, std::size_t) {
        LoopbackServer::Answer answer;
        answer.body.clear();
        return answer;
    });
    auto answered = run();
    ASSERT_TRUE(answered.ok()) << answered.error().message();
    EXPECT_EQ(*answered, "");
    EXPECT_EQ(parse_engine_reply(core::records::ScribeEngine{}, *answered).error().kind, core::CoreError::Kind::Json);
}

TEST_F(ScribeEngineTest, EveryFailedStatusHasItsSentence) {
    // 51 characters of markup come before the x's, so the 200 characters kept in the message are
    // that markup and 149 x's; the closing tags are cut away.
    const std::string html = "<html><head><title>Bad gateway</title></head><body>" + std::string(300, 'x') + "</body></html>";
    struct Case {
        int status;
        std::string body;
        std::string content_type;
        std::string message;
    };
    // The status picks the sentence, and 402 and 429 share one. The words in brackets come from
    // "detail", either a string or an object's "message". An empty message is kept as "()", while
    // one that is not a string, such as 7, makes the whole body stand in.
    const std::vector<Case> cases = {
        {401, R"({"detail":{"status":"invalid_api_key","message":"Invalid API key"}})", "application/json",
         "ElevenLabs did not accept the key (Invalid API key). Save a new key, then resume."},
        {402, R"({"detail":"payment required"})", "application/json",
         "ElevenLabs refused the run (payment required). Check your plan's credit, then resume."},
        {429, R"({"detail":{"message":"quota exceeded"}})", "application/json",
         "ElevenLabs refused the run (quota exceeded). Check your plan's credit, then resume."},
        {429, R"({"detail":{"message":""}})", "application/json",
         "ElevenLabs refused the run (). Check your plan's credit, then resume."},
        {500, R"({"detail":{"message":7}})", "application/json",
         "ElevenLabs answered 500 Internal Server Error ({\"detail\":{\"message\":7}}). Resume to try again."},
        {502, html, "text/html", "ElevenLabs answered 502 Bad Gateway (" + html.substr(0, 200) + "). Resume to try again."},
        {599, "", "text/plain", "ElevenLabs answered 599 <unknown status code> (). Resume to try again."},
        // A body that is not UTF-8 is read with its broken bytes replaced, whatever its charset says.
        {503, "caf\xe9", "text/plain; charset=ISO-8859-1",
         "ElevenLabs answered 503 Service Unavailable (caf\xef\xbf\xbd). Resume to try again."},
    };
    for (const Case& c : cases) {
        // Scripting again replaces the last case's answer. The lambda holds c by reference, which
        // works because the run is over before the loop moves on.
        server.script([&](const LoopbackServer::Seen&, std::size_t) {
            LoopbackServer::Answer answer;
            answer.status = c.status;
            answer.body = c.body;
            answer.content_type = c.content_type;
            return answer;
        });
        auto answered = run();
        ASSERT_FALSE(answered.ok()) << c.status;
        EXPECT_EQ(answered.error().kind, core::CoreError::Kind::Message);
        EXPECT_EQ(answered.error().message(), c.message);
    }
}

// Neither failure comes from a status code. Only the start and the end of each sentence are fixed
// here; the cause between them is left open.
TEST_F(ScribeEngineTest, AnUnreachableServiceAndACutOffReply) {
    auto refused = scribe_transcribe(audio, {}, testing_support::closed_loopback_url() + "/v1", control.subscribe());
    ASSERT_FALSE(refused.ok());
    const std::string unreachable = refused.error().message();
    EXPECT_TRUE(unreachable.starts_with("Could not reach ElevenLabs: ")) << unreachable;
    EXPECT_TRUE(unreachable.ends_with(". Check the connection, then resume.")) << unreachable;
    // The cause must not carry the request's path into the sentence the user reads.
    EXPECT_EQ(unreachable.find("/v1"), std::string::npos) << unreachable;

    server.script([](const LoopbackServer::Seen&, std::size_t) {
        LoopbackServer::Answer answer;
        answer.body = "{\"words\":[";
        answer.cut_off = true;
        return answer;
    });
    auto cut = run();
    ASSERT_FALSE(cut.ok());
    const std::string cut_off = cut.error().message();
    EXPECT_TRUE(cut_off.starts_with("The reply from ElevenLabs was cut off: ")) << cut_off;
    EXPECT_TRUE(cut_off.ends_with(". Resume to try again.")) << cut_off;
}

// The three runs fail for different reasons before any request goes out, so the single check of
// server.requests() at the end covers them all.
TEST_F(ScribeEngineTest, NothingIsSentWithoutTheSoundOrTheKey) {
    auto no_sound = scribe_transcribe(tmp.path() / "none.wav", {}, server.url() + "/v1", control.subscribe());
    ASSERT_FALSE(no_sound.ok());
    EXPECT_EQ(no_sound.error().kind, core::CoreError::Kind::Io);

    // The key is removed first and the store set again afterwards, so the next run starts from a
    // newly set store that lacks it.
    store->remove("com.morvell.app", "elevenlabs");
    core::keys::set_credential_store(store);
    auto no_key = run();
    ASSERT_FALSE(no_key.ok());
    EXPECT_EQ(no_key.error().message(), "No ElevenLabs key is saved. Add it on this screen or in Settings, then resume.");

    // A store that cannot be read is told apart from one without the key: the error is of kind
    // Keychain and not the sentence asking for a key.
    store->fail_with("locked");
    core::keys::set_credential_store(store);
    auto locked = run();
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error().kind, core::CoreError::Kind::Keychain);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ScribeEngineTest, APauseWhileTheServiceHoldsTheRequestEndsTheRun) {
    server.script([](const LoopbackServer::Seen&, std::size_t) {
        LoopbackServer::Answer answer;
        answer.hold = true;
        return answer;
    });
    // Starts out as a success, so the assertion below also fails if the thread never wrote its
    // answer.
    core::Result<std::string> answered = std::string();
    std::thread running([&] { answered = run(); });
    // Without this wait the pause could be set before the request was sent, and the test would no
    // longer show that a request under way is ended.
    server.wait_until_held();
    control.set(1);
    // The other thread writes answered, so it may be read only after the join. The server never
    // replies by itself here, so the join returns only if the pause ends the run.
    running.join();
    ASSERT_FALSE(answered.ok());
    EXPECT_EQ(answered.error().kind, core::CoreError::Kind::Paused);
}

}  // namespace
