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
    EXPECT_EQ(gemini_stt_client().error().message(), "keychain: Platform failure: locked");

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

}  // namespace
