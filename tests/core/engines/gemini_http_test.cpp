// The checked Gemini exchange against a loopback server: where it sends and with which key, the
// sentence of every failed status (the "api key" rule, charsets, bodies that are no JSON), an
// unreachable service and a reply cut off, never naming the request's address.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/engines/gemini_http.hpp"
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

class GeminiHttp : public ::testing::Test {
protected:
    GeminiHttp() {
        env.unset("MORV_GEMINI_STT_URL");
        core::keys::set_credential_store(store);
    }
    ~GeminiHttp() override { core::keys::set_credential_store(std::make_shared<MemoryCredentialStore>()); }

    void answer_with(int status, std::string body, std::string content_type = "application/json", bool cut_off = false) {
        server.script([=](const LoopbackServer::Seen&, std::size_t) {
            LoopbackServer::Answer answer;
            answer.status = status;
            answer.body = body;
            answer.content_type = content_type;
            answer.cut_off = cut_off;
            return answer;
        });
    }
    core::http::Request request() const {
        core::http::Request r;
        r.url = server.url() + "/v1beta/files/secret-name?alt=json";
        return r;
    }

    testing_support::ScopedEnv env;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    LoopbackServer server;
    core::jobs::JobControl control;
};

TEST_F(GeminiHttp, TheClientIsTheTestAddressWithoutAKeyOrTheHostWithTheSavedKey) {
    auto missing = gemini_stt_client();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "No Gemini key is saved. Add it on this screen or in Settings, then resume.");

    store->put("com.morvell.app", "gemini", "g-key");
    core::keys::set_credential_store(store);
    auto saved = gemini_stt_client();
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->base, "https://generativelanguage.googleapis.com");
    EXPECT_EQ(saved->key, "g-key");

    store->fail_with("Platform failure: locked");
    core::keys::set_credential_store(store);
    EXPECT_EQ(gemini_stt_client().error().message(), "keyring: Platform failure: locked");

    const int reads = store->reads;
    env.set("MORV_GEMINI_STT_URL", "http://127.0.0.1:9//");
    auto test = gemini_stt_client();
    ASSERT_TRUE(test.ok());
    EXPECT_EQ(test->base, "http://127.0.0.1:9");
    EXPECT_EQ(test->key.size(), 4u);
    EXPECT_EQ(store->reads, reads);
}

TEST_F(GeminiHttp, EveryFailedStatusHasItsSentence) {
    const std::string html = "<!DOCTYPE html><html><body>" + std::string(250, 'e') + "</body></html>";
    struct Case {
        int status;
        std::string body;
        std::string content_type;
        std::string message;
    };
    const std::vector<Case> cases = {
        {401, R"({"error":{"message":"API Key not valid. Pass a valid key."}})", "application/json",
         "Gemini did not accept the key (API Key not valid. Pass a valid key.). Save a new key, then resume."},
        {400, R"({"error":{"message":"bad api key"}})", "application/json",
         "Gemini did not accept the key (bad api key). Save a new key, then resume."},
        {403, R"({"error":{"message":"The caller does not have permission"}})", "application/json",
         "Gemini answered 403 Forbidden (The caller does not have permission). Resume to try again."},
        {400, R"({"error":{"message":""}})", "application/json", "Gemini answered 400 Bad Request (). Resume to try again."},
        {429, "<html>slow down</html>", "text/html",
         "Gemini refused the run (<html>slow down</html>). Check your plan's quota or balance, then resume."},
        {402, R"({"error":{"message":"no credit"}})", "application/json",
         "Gemini refused the run (no credit). Check your plan's quota or balance, then resume."},
        {500, html, "text/html", "Gemini answered 500 Internal Server Error (" + html.substr(0, 200) + "). Resume to try again."},
        {500, R"({"error":{"message":5}})", "application/json",
         "Gemini answered 500 Internal Server Error ({\"error\":{\"message\":5}}). Resume to try again."},
        {599, "", "text/plain", "Gemini answered 599 <unknown status code> (). Resume to try again."},
        {503, "{\"error\":{\"message\":\"caf\xe9 ferm\xe9\"}}", "application/json; charset=ISO-8859-1",
         "Gemini answered 503 Service Unavailable (caf\xc3\xa9 ferm\xc3\xa9). Resume to try again."},
    };
    for (const Case& c : cases) {
        answer_with(c.status, c.body, c.content_type);
        auto sent = response_text(request(), control.subscribe());
        ASSERT_FALSE(sent.ok()) << c.status;
        EXPECT_EQ(sent.error().kind, core::CoreError::Kind::Message);
        EXPECT_EQ(sent.error().message(), c.message);
    }
}

TEST_F(GeminiHttp, BodiesThatAreNoSingleJsonValueAndRepliesThatBreakOff) {
    answer_with(204, "");
    EXPECT_TRUE(response_text(request(), control.subscribe()).ok());
    EXPECT_EQ(gemini_reply_text(request(), control.subscribe()).error().kind, core::CoreError::Kind::Json);
    answer_with(200, "{\"a\":1} more");
    EXPECT_EQ(gemini_reply_text(request(), control.subscribe()).error().kind, core::CoreError::Kind::Json);
    answer_with(200, " {\"a\":1}\n");
    auto value = gemini_art_send(request(), control.subscribe());
    ASSERT_TRUE(value.ok()) << value.error().message();
    EXPECT_EQ(value->find("a")->as_unsigned(), 1u);

    answer_with(200, "{\"a\":", "application/json", true);
    const std::string cut = gemini_reply_text(request(), control.subscribe()).error().message();
    EXPECT_TRUE(cut.starts_with("The reply from Gemini was cut off: ")) << cut;
    EXPECT_EQ(cut.find("secret-name"), std::string::npos) << cut;

    // The status came before the error body broke off: its sentence, with nothing for the detail.
    answer_with(500, "{\"error\":", "application/json", true);
    EXPECT_EQ(response_text(request(), control.subscribe()).error().message(),
              "Gemini answered 500 Internal Server Error (). Resume to try again.");

    core::http::Request nowhere = request();
    nowhere.url = testing_support::closed_loopback_url() + "/v1beta/files/secret-name?key=abc";
    const std::string unreachable = response_text(nowhere, control.subscribe()).error().message();
    EXPECT_TRUE(unreachable.starts_with("Could not reach Gemini: ")) << unreachable;
    EXPECT_TRUE(unreachable.ends_with(". Check the connection, then resume.")) << unreachable;
    EXPECT_EQ(unreachable.find("secret-name"), std::string::npos) << unreachable;
    EXPECT_EQ(unreachable.find("key=abc"), std::string::npos) << unreachable;
}

// The file service as an upload meets it: the start answers an upload address back on this
// server, the finalize answers the file in the state `states` gives, and each poll the next.
class GeminiUploadTest : public ::testing::Test {
protected:
    using Seen = LoopbackServer::Seen;
    using Answer = LoopbackServer::Answer;

    GeminiUploadTest() {
        testing_support::write_file(flac, std::string(40000, 'f') + "LAST");
        server.script([this](const Seen& seen, std::size_t) {
            Answer answer;
            if (seen.target == "/upload/v1beta/files") {
                if (upload_address) answer.headers.emplace("x-goog-upload-url", *upload_address);
                answer.body = "{}";
                return answer;
            }
            const std::string state = states.at(std::min(file_answers++, states.size() - 1));
            const std::string file = R"({"name":"files/abc","state":")" + state + R"(","uri":"https://files.example/abc"})";
            answer.body = seen.target == "/finish?upload_id=1" ? R"({"file":)" + file + "}" : file;
            return answer;
        });
    }

    core::Result<std::string> upload() {
        return upload_gemini_file({server.url(), "test"}, {flac, "", "audio/flac"}, {{}, std::chrono::milliseconds(1), {}},
                                  control.subscribe());
    }

    testing_support::TempDir tmp;
    std::filesystem::path flac = tmp.path() / "gemini-stt-00.flac";
    LoopbackServer server;
    std::optional<std::string> upload_address = server.url() + "/finish?upload_id=1";
    std::vector<std::string> states{"PROCESSING", "PROCESSING", "ACTIVE"};
    std::size_t file_answers = 0;
    core::jobs::JobControl control;
};

TEST_F(GeminiUploadTest, StartsUploadsWithoutTheKeyAndPollsWhileProcessing) {
    auto uri = upload();
    ASSERT_TRUE(uri.ok()) << uri.error().message();
    EXPECT_EQ(*uri, "https://files.example/abc");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].method, "POST");
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"x-goog-api-key", "test"},
             {"X-Goog-Upload-Protocol", "resumable"},
             {"X-Goog-Upload-Command", "start"},
             {"X-Goog-Upload-Header-Content-Length", "40004"},
             {"X-Goog-Upload-Header-Content-Type", "audio/flac"},
             {"content-type", "application/json"}})
        EXPECT_EQ(seen[0].header(name), value) << name;
    EXPECT_EQ(seen[0].body, R"({"file":{"display_name":"morv audio"}})");

    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].target, "/finish?upload_id=1");
    EXPECT_FALSE(seen[1].has_header("x-goog-api-key"));
    EXPECT_EQ(seen[1].header("Content-Length"), "40004");
    EXPECT_EQ(seen[1].header("X-Goog-Upload-Offset"), "0");
    EXPECT_EQ(seen[1].header("X-Goog-Upload-Command"), "upload, finalize");
    EXPECT_TRUE(seen[1].body == std::string(40000, 'f') + "LAST");

    for (std::size_t i : {2u, 3u}) {
        EXPECT_EQ(seen[i].method + " " + seen[i].target, "GET /v1beta/files/abc");
        EXPECT_EQ(seen[i].header("x-goog-api-key"), "test");
    }
}

TEST_F(GeminiUploadTest, BytesHeldInMemoryGoAsTheyAre) {
    states = {"ACTIVE"};
    auto uri = upload_gemini_file({server.url(), "test"}, {std::nullopt, "RIFF-bytes", "audio/wav"}, {}, control.subscribe());
    ASSERT_TRUE(uri.ok()) << uri.error().message();
    const auto seen = server.requests();
    EXPECT_EQ(seen[0].header("X-Goog-Upload-Header-Content-Length"), "10");
    EXPECT_EQ(seen[0].header("X-Goog-Upload-Header-Content-Type"), "audio/wav");
    EXPECT_EQ(seen[1].body, "RIFF-bytes");
}

TEST_F(GeminiUploadTest, AFailedFileOrOneWithoutAnAddressOrNoUploadAddress) {
    const std::string no_file = "Gemini's upload answer had no file address. Resume to try again.";
    // FAILED is refused even with an address; any other state than PROCESSING with one is accepted.
    for (const auto& [answered, result] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"FAILED"}, no_file}, {{"PROCESSING", "FAILED"}, no_file}, {{"STATE_UNSPECIFIED"}, "https://files.example/abc"}}) {
        states = answered;
        file_answers = 0;
        auto uri = upload();
        EXPECT_EQ(uri.ok() ? *uri : uri.error().message(), result);
    }

    upload_address = std::nullopt;
    EXPECT_EQ(upload().error().message(), "Gemini gave no address to upload to. Resume to try again.");
    for (const std::string bad : {"/finish\x01", "/fin\xc3\xa9"}) {
        upload_address = server.url() + bad;
        EXPECT_EQ(upload().error().message(), "Gemini gave no address to upload to. Resume to try again.");
    }

    std::filesystem::remove(flac);
    const std::size_t sent = server.requests().size();
    EXPECT_EQ(upload().error().kind, core::CoreError::Kind::Io);
    EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(GeminiUploadTest, APauseEndsTheProcessingWait) {
    // The pause comes with the finalize's answer, so the run meets it in its 2-second wait.
    server.script([this](const Seen& seen, std::size_t) {
        Answer answer;
        if (seen.target == "/upload/v1beta/files") answer.headers.emplace("x-goog-upload-url", *upload_address);
        answer.body = R"({"file":{"name":"files/abc","state":"PROCESSING"}})";
        if (seen.target != "/upload/v1beta/files") control.set(1);
        return answer;
    });
    auto uri = upload_gemini_file({server.url(), "test"}, {flac, "", "audio/flac"}, {}, control.subscribe());
    ASSERT_FALSE(uri.ok());
    EXPECT_EQ(uri.error().kind, core::CoreError::Kind::Paused);
    EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
