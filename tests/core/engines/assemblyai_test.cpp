// Where the AssemblyAI engine sends and with which key; its runs against a loopback server in
// the vendor's place, resumed from each state of the record; and reading its transcript.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/engines/assemblyai.hpp"
#include "core/engines/speech_to_text.hpp"
#include "core/jobs/control.hpp"
#include "core/keys/keys.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core::engines;
using testing_support::MemoryCredentialStore;
namespace fs = std::filesystem;

// Looks at how assemblyai_client picks its address and key. The credential store is shared by the
// whole process, so the fixture puts its own in place, and it starts without a test address.
class AssemblyaiClientTest : public ::testing::Test {
protected:
    AssemblyaiClientTest() {
        env.unset("MORV_ASSEMBLYAI_URL");
        core::keys::set_credential_store(store);
    }
    // Leaves an empty store behind, so a key or a failure set by one test does not reach the next.
    ~AssemblyaiClientTest() override { core::keys::set_credential_store(std::make_shared<MemoryCredentialStore>()); }

    testing_support::ScopedEnv env;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
};

TEST_F(AssemblyaiClientTest, TheVendorWithTheSavedKey) {
    auto missing = assemblyai_client();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "No AssemblyAI key is saved. Add it on this screen or in Settings, then resume.");

    ASSERT_TRUE(core::keys::save_key(core::keys::KeyId::assemblyai, "aa-key"));
    auto client = assemblyai_client();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->base, "https://api.assemblyai.com/v2");
    EXPECT_EQ(client->key, "aa-key");
}

TEST_F(AssemblyaiClientTest, TheStoresErrorPassesThrough) {
    store->fail_with("Platform failure: locked");
    auto client = assemblyai_client();
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().message(), "keyring: Platform failure: locked");
}

TEST_F(AssemblyaiClientTest, ATestAddressNeedsNoSavedKey) {
    store->fail_with("Platform failure: locked");  // never asked
    // Trailing slashes are cut, however many, and inner ones stay, so /api// ends as /api. A value
    // of slashes alone ends up empty but still counts as a test address.
    for (auto [set, base] : {std::pair{"http://127.0.0.1:9/", "http://127.0.0.1:9"},
                             std::pair{"http://127.0.0.1:9/api//", "http://127.0.0.1:9/api"},
                             std::pair{"http://127.0.0.1:9", "http://127.0.0.1:9"}, std::pair{"///", ""}}) {
        env.set("MORV_ASSEMBLYAI_URL", set);
        auto client = assemblyai_client();
        ASSERT_TRUE(client) << set;
        EXPECT_EQ(client->base, base);
        EXPECT_EQ(client->key.size(), 4u);
    }
    EXPECT_EQ(store->reads, 0);
}

TEST_F(AssemblyaiClientTest, AnAddressThatIsNotUtf8IsNoAddress) {
    // The byte ff cannot occur in UTF-8, so the variable is treated as unset: the vendor's address
    // and the saved key are used, not the part of the text that can be read.
    env.set("MORV_ASSEMBLYAI_URL", "http://127.0.0.1:9/\xff");
    ASSERT_TRUE(core::keys::save_key(core::keys::KeyId::assemblyai, "aa-key"));
    auto client = assemblyai_client();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->base, "https://api.assemblyai.com/v2");
    EXPECT_EQ(client->key, "aa-key");
}

// The vendor as the runs meet it: an upload answers its address, a transcript request its id,
// and the polls the statuses in `statuses`, the last one for every later poll.
class AssemblyaiRun : public ::testing::Test {
protected:
    using Seen = testing_support::LoopbackServer::Seen;
    using Answer = testing_support::LoopbackServer::Answer;

    // The two slashes after the address have to be cut, or the targets below would not match. An
    // interval of 0 makes the polls follow each other at once.
    AssemblyaiRun() {
        env.set("MORV_ASSEMBLYAI_URL", server.url() + "//").set("MORV_ASSEMBLYAI_POLL_MS", "0");
        store->fail_with("Platform failure: locked");  // no key is read for a test address
        core::keys::set_credential_store(store);
        // Not a real wave file: its bytes are sent as they are. The last three tell a whole upload
        // from one cut short, and they bring the length to 50003.
        testing_support::write_file(audio, std::string(50000, 'w') + "end");
        server.script([this](const Seen& seen, std::size_t) {
            Answer answer;
            if (seen.target == "/upload") answer.body = R"({"upload_url":"https://cdn.example/u1"})";
            else if (seen.target == "/transcript") answer.body = R"({"id":"T1","status":"queued"})";
            else {
                // With the four default statuses, polls 0 to 3 take one each, and a fifth poll
                // would get index min(4, 3) = 3, completed again. The list must not be empty.
                const std::size_t n = polls++;
                const std::string status = statuses.at(std::min(n, statuses.size() - 1));
                answer.body = status == "completed" ? completed : R"({"status":")" + status + R"("})";
                if (status == "error") answer.body = error_body;
            }
            return answer;
        });
    }
    ~AssemblyaiRun() override { core::keys::set_credential_store(std::make_shared<MemoryCredentialStore>()); }

    core::Result<std::string> run(const TranscribeHints& hints = {}) {
        return assemblyai_transcribe(audio, hints, control.subscribe());
    }
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& seen : server.requests()) out.push_back(seen.method + " " + seen.target);
        return out;
    }
    std::string record() const { return testing_support::read_text(tmp.path() / "assemblyai.json"); }

    testing_support::ScopedEnv env;
    testing_support::TempDir tmp;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    fs::path audio = tmp.path() / "audio.wav";
    testing_support::LoopbackServer server;
    core::jobs::JobControl control;
    std::vector<std::string> statuses{"queued", "processing", "thinking", "completed"};
    // Does not start over between runs; a test that wants its statuses from the beginning sets it
    // to 0.
    std::size_t polls = 0;
    // The space after the first comma would be lost if the reply were parsed and written out
    // compactly, so it shows whether the text is passed on untouched.
    std::string completed = R"({"status":"completed", "language_code":"en_us","words":[]})";
    std::string error_body = R"({"status":"error"})";
};

TEST_F(AssemblyaiRun, UploadsAsksAndPollsUntilCompletedSavingTheRecordOnTheWay) {
    // The hints are a language and a number of speakers. They end up in the request as
    // language_code and speakers_expected, and language_detection, which a run without hints
    // sends, is left out.
    auto reply = run({"en", 3});
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    EXPECT_EQ(*reply, completed);  // byte for byte
    EXPECT_EQ(targets(), (std::vector<std::string>{"POST /upload", "POST /transcript", "GET /transcript/T1",
                                                   "GET /transcript/T1", "GET /transcript/T1", "GET /transcript/T1"}));
    const auto seen = server.requests();
    for (const auto& request : seen) EXPECT_EQ(request.header("authorization"), "test");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(seen[0].header("Content-Length"), "50003");
    EXPECT_TRUE(seen[0].body == std::string(50000, 'w') + "end");
    EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[1].body,
              R"({"audio_url":"https://cdn.example/u1","language_code":"en","speaker_labels":true,"speakers_expected":3,)"
              R"("speech_models":["assemblyai-stt-3-7","universal-2"]})");
    EXPECT_EQ(record(), R"({"upload_url":"https://cdn.example/u1","transcript_id":"T1"})");
    EXPECT_EQ(store->reads, 0);
}

TEST_F(AssemblyaiRun, TheRecordSaysWhereARunGoesOn) {
    struct Case {
        std::optional<std::string> record;
        std::vector<std::string> targets;
        std::string request_body;  // of the transcript request, when one is sent
    };
    const std::string without_hints =
        R"({"audio_url":"A","language_detection":true,"speaker_labels":true,"speech_models":["assemblyai-stt-3-7","universal-2"]})";
    // A transcript id is enough to go straight to polling, whether upload_url is null or absent.
    // With the address alone the run starts at the transcript request; the list form gives the two
    // fields by position, and an unknown member is passed over. Text that is not JSON counts as no
    // record, so the run starts from the upload.
    const std::vector<Case> cases = {
        {R"({"upload_url":null,"transcript_id":"T9"})", {"GET /transcript/T9"}, ""},
        {R"({"transcript_id":"T9"})", {"GET /transcript/T9"}, ""},
        {R"(["A",null])", {"POST /transcript", "GET /transcript/T1"}, without_hints},
        {R"({"upload_url":"A","other":1})", {"POST /transcript", "GET /transcript/T1"}, without_hints},
        {"not json", {"POST /upload", "POST /transcript", "GET /transcript/T1"}, ""},
        {std::nullopt, {"POST /upload", "POST /transcript", "GET /transcript/T1"}, ""},
    };
    statuses = {"completed"};
    std::size_t before = 0;
    for (const Case& c : cases) {
        fs::remove(tmp.path() / "assemblyai.json");
        if (c.record) testing_support::write_file(tmp.path() / "assemblyai.json", *c.record);
        auto reply = run();
        ASSERT_TRUE(reply.ok()) << reply.error().message();
        const auto all = targets();
        // The server's list runs over all cases, so each case compares what came after before. The
        // first two send one request each, so the third starts at index 2, and that request is its
        // POST /transcript.
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.targets)
            << c.record.value_or("<none>");
        if (!c.request_body.empty()) {
            EXPECT_EQ(server.requests().at(before).body, c.request_body);
        }
        before = all.size();
    }
}

TEST_F(AssemblyaiRun, AFailedOrPausedExchangeKeepsWhatWasDone) {
    // The transcript request fails: the upload is kept, and the resumed run does not upload again.
    server.script([](const Seen& seen, std::size_t) {
        Answer answer;
        if (seen.target == "/upload") answer.body = R"({"upload_url":"U"})";
        else {
            answer.status = 500;
            answer.body = R"({"error":"boom"})";
        }
        return answer;
    });
    // The status 500 comes after the upload was answered, so the address is in the record with a
    // null id. The text in brackets is the error member of the answer.
    auto failed = run();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "AssemblyAI answered 500 Internal Server Error (boom). Resume to try again.");
    EXPECT_EQ(record(), R"({"upload_url":"U","transcript_id":null})");

    // The poll's wait ends as the pause comes; the record already holds the transcript id.
    env.set("MORV_ASSEMBLYAI_POLL_MS", "+99999999999");
    server.script([this](const Seen& seen, std::size_t) {
        Answer answer;
        if (seen.target == "/transcript") answer.body = R"({"id":"T2"})";
        else {
            answer.body = R"({"status":"processing"})";
            control.set(1);  // asked while the answer is on its way, so the run meets it in its wait
        }
        return answer;
    });
    // The wait between polls is set to 99999999999 milliseconds, more than three years, so the
    // test gets past it through the pause alone.
    auto paused = run();
    ASSERT_FALSE(paused.ok());
    EXPECT_EQ(paused.error().kind, core::CoreError::Kind::Paused);
    EXPECT_EQ(record(), R"({"upload_url":"U","transcript_id":"T2"})");
    EXPECT_EQ(targets(), (std::vector<std::string>{"POST /upload", "POST /transcript", "POST /transcript", "GET /transcript/T2"}));
}

TEST_F(AssemblyaiRun, APauseWhileTheUploadIsUnansweredKeepsNoRecordAndTheResumeUploadsOnce) {
    statuses = {"completed"};
    server.script([this](const Seen& seen, std::size_t index) {
        Answer answer;
        if (seen.target == "/upload") answer.body = R"({"upload_url":"https://cdn.example/u1"})";
        else if (seen.target == "/transcript") answer.body = R"({"id":"T1"})";
        else answer.body = completed;
        answer.hold = index == 0;  // the first upload's answer waits for the pause
        return answer;
    });
    // run blocks this thread until the upload ends, so the pause has to come from another one. It
    // waits until the answer is held, which makes sure that the request arrived before the pause.
    std::thread pauser([this] {
        server.wait_until_held();
        control.set(1);
    });
    auto paused = run();
    // Joined before the first ASSERT: a failed ASSERT leaves the function, and destroying a thread
    // that is still joinable ends the program.
    pauser.join();
    ASSERT_FALSE(paused.ok());
    EXPECT_EQ(paused.error().kind, core::CoreError::Kind::Paused) << paused.error().message();
    // The upload never got its address: nothing says it happened.
    EXPECT_FALSE(fs::exists(tmp.path() / "assemblyai.json")) << record();

    server.release();
    // Without this the resumed run would find the pause still set.
    control.set(0);
    auto reply = run();
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    EXPECT_EQ(targets(), (std::vector<std::string>{"POST /upload", "POST /upload", "POST /transcript", "GET /transcript/T1"}));
    EXPECT_EQ(record(), R"({"upload_url":"https://cdn.example/u1","transcript_id":"T1"})");
}

TEST_F(AssemblyaiRun, AnErrorStatusDeletesTheRecordSoTheNextRunUploadsAgain) {
    for (const auto& [body, message] : std::vector<std::pair<std::string, std::string>>{
             {R"({"status":"error","error":"audio too short"})", "AssemblyAI could not transcribe this file (audio too short). Try again."},
             {R"({"status":"error"})", "AssemblyAI could not transcribe this file (). Try again."}}) {
        statuses = {"queued", "error"};
        polls = 0;
        error_body = body;
        auto failed = run();
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().message(), message);
        // A failed request keeps the record, but an error status means that the transcript itself
        // failed: a kept id would lead a later run back to the same transcript.
        EXPECT_FALSE(fs::exists(tmp.path() / "assemblyai.json"));
    }
    // A run here makes four requests, the upload, the transcript request and two polls, so index 4
    // is the first one of the second run.
    EXPECT_EQ(targets().at(4), "POST /upload");
}

TEST_F(AssemblyaiRun, AnswersWithoutTheirFieldAndFailedStatuses) {
    struct Case {
        int status;
        std::string upload_body;
        std::string message;
    };
    // An upload_url that is not text counts as absent. The text in brackets is the error member
    // when it is a string, even an empty one; otherwise the whole body is quoted, as for the
    // number 7 and for the page that is not JSON. 401 points to the key, 402 and 429 to the
    // balance.
    const std::vector<Case> cases = {
        {200, R"({"upload_url":7})", "AssemblyAI's answer had no `upload_url`. Resume to try again."},
        {200, R"({})", "AssemblyAI's answer had no `upload_url`. Resume to try again."},
        {401, R"({"error":""})", "AssemblyAI did not accept the key (). Save a new key, then resume."},
        {402, R"({"error":"no balance"})", "AssemblyAI refused the run (no balance). Check your account's balance, then resume."},
        {429, R"({"error":7})", "AssemblyAI refused the run ({\"error\":7}). Check your account's balance, then resume."},
        {599, "<html>down</html>", "AssemblyAI answered 599 <unknown status code> (<html>down</html>). Resume to try again."},
    };
    for (const Case& c : cases) {
        server.script([&](const Seen&, std::size_t) {
            Answer answer;
            answer.status = c.status;
            answer.body = c.upload_body;
            return answer;
        });
        auto failed = run();
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().message(), c.message);
        EXPECT_FALSE(fs::exists(tmp.path() / "assemblyai.json"));
    }
    server.script([](const Seen&, std::size_t) {
        Answer answer;
        answer.body = "not json";
        return answer;
    });
    EXPECT_EQ(run().error().kind, core::CoreError::Kind::Json);

    env.set("MORV_ASSEMBLYAI_URL", testing_support::closed_loopback_url());
    const std::string unreachable = run().error().message();
    EXPECT_TRUE(unreachable.starts_with("Could not reach AssemblyAI: ")) << unreachable;
}

TEST(AssemblyaiPoll, TheIntervalIsAWholeUnsignedNumberElseFiveSeconds) {
    testing_support::ScopedEnv env;
    // A leading plus is read; a minus, a leading space, letters and an empty value fall back to
    // 5000 milliseconds, as does an unset variable.
    for (const auto& [value, ms] : std::vector<std::pair<std::optional<std::string>, long>>{
             {"0", 0}, {"+250", 250}, {"abc", 5000}, {"-1", 5000}, {"", 5000}, {" 1", 5000}, {std::nullopt, 5000}}) {
        if (value)
            env.set("MORV_ASSEMBLYAI_POLL_MS", *value);
        else
            env.unset("MORV_ASSEMBLYAI_POLL_MS");
        EXPECT_EQ(assemblyai_poll_interval(), std::chrono::milliseconds(ms)) << value.value_or("<unset>");
    }
}

TEST(AssemblyaiReply, WordsAreTimedInSecondsAndSpacedUnlessChinese) {
    // The first word ends before it starts, 1200 against 1500, so its end is raised to the start
    // and both come out as 1.5 seconds. The second word has neither confidence nor speaker.
    const std::string words = R"("words":[{"text":"a","start":1500,"end":1200,"confidence":0.5,"speaker":"A"},)"
                              R"({"text":"b","start":2000,"end":2500}]})";
    struct Case {
        std::string language;  // the reply's language_code member, or empty for none
        std::optional<std::string> heard;
        std::string second;
    };
    // The part after the underscore is dropped, so en_us becomes en. A space is put before the
    // second word unless the language is zh; ja gets one as well, and so does a reply that names
    // no language.
    for (const Case& c : std::vector<Case>{{R"("language_code":"en_us",)", "en", " b"},
                                           {R"("language_code":"zh",)", "zh", "b"},
                                           {R"("language_code":"ja",)", "ja", " b"},
                                           {"", std::nullopt, " b"}}) {
        auto heard = parse_assemblyai_reply(R"({"status":"completed",)" + c.language + words);
        ASSERT_TRUE(heard.ok()) << heard.error().message();
        EXPECT_EQ(heard->language, c.heard);
        ASSERT_EQ(heard->words.size(), 2u);
        EXPECT_EQ(heard->words[0].text, "a");
        EXPECT_EQ(heard->words[1].text, c.second);
        EXPECT_EQ(heard->words[0].start, 1.5);
        EXPECT_EQ(heard->words[0].end, 1.5);
        EXPECT_EQ(heard->words[0].confidence, 0.5f);
        EXPECT_EQ(heard->words[1].confidence, std::nullopt);
        // One word with a confidence and a speaker is enough to set these, although the second
        // word has none.
        EXPECT_TRUE(heard->has_confidence);
        EXPECT_TRUE(heard->has_speakers);
    }
    EXPECT_EQ(parse_assemblyai_reply("{").error().kind, core::CoreError::Kind::Json);
}

}  // namespace
