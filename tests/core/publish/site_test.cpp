// The publishing site's client against a site on 127.0.0.1: the address rule, signing in, the
// session's requests and the sentences of every refusal, the lists, and what an upload retries.

#include "core/publish/site.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/keys/keys.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/publish_site.hpp"

namespace {

using namespace core;
using namespace core::publish;
using testing_support::LoopbackServer;
using testing_support::MemoryCredentialStore;
using testing_support::PublishSite;

constexpr const char* refused_address = "The site address must start with https://.";

using testing_support::answer;

template <class T>
std::string message_of(const Result<T>& result) {
    return result ? std::string("(no error)") : result.error().message();
}

class SiteConnection : public ::testing::Test {
protected:
    SiteConnection() {
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
        keys::set_credential_store(store);
    }
    ~SiteConnection() override { keys::set_credential_store(std::make_shared<MemoryCredentialStore>()); }

    Result<SiteSession> sign_in(const std::string& address, const std::string& email = "ed@site.kh",
                                const std::string& password = "pw") {
        return site_sign_in_checked(address, email, password, command_site_limits, {});
    }
    SiteSession session() {
        auto signed_in = sign_in(site.url());
        EXPECT_TRUE(signed_in.ok()) << signed_in.error().message();
        return signed_in ? *signed_in : SiteSession{};
    }
    // Answers every request to the path with this, in the site's place.
    void answer_path(const std::string& path, LoopbackServer::Answer with) {
        site.override_answer = [path, with](const PublishSite::Seen& seen, std::size_t) {
            return seen.target.rfind(path, 0) == 0 ? std::optional(with) : std::nullopt;
        };
    }

    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    PublishSite site;
};

TEST(SiteAddress, BaseFormHasNoOuterSpaceOrTrailingSlash) {
    const std::pair<std::string, std::string> cases[] = {
        {" https://site/admin// ", "https://site/admin"},
        {"\u00a0https://site\t\n", "https://site"},
        {"https://site", "https://site"},
        {"///", ""},
        {"  ", ""},
    };
    for (const auto& [typed, base] : cases) EXPECT_EQ(site_base_url(typed), base) << typed;
}

TEST(SiteAddress, OnlyHttpsOrPlainHttpToThisComputerPasses) {
    const char* passing[] = {"https://site",          "https://site/admin",      "https://x:8443/a?b",
                             "http://localhost",      "http://localhost:3000",   "http://localhost:3000/admin",
                             "http://localhost/admin", "http://127.0.0.1",       "http://127.0.0.1:8080",
                             "http://127.0.0.1:8080/", "http://127.0.0.1/a/b"};
    for (const char* address : passing) EXPECT_TRUE(check_site_address(address).ok()) << address;

    const char* refused[] = {"HTTPS://site",
                             "Https://site",
                             "http://192.168.1.5",
                             "http://site",
                             "http://localhost.example.net",
                             "http://localhost@example.net",
                             "http://localhost:3000@example.net",
                             "http://127.0.0.1.nip.io",
                             "http://127.0.0.1@example.net/",
                             "http://localhost:",
                             "http://localhost:80a",
                             "http://localhost:80:81",
                             "http://localhostexample.net",
                             "http://LOCALHOST",
                             "ftp://site",
                             "https:/site",
                             ""};
    for (const char* address : refused) {
        auto checked = check_site_address(address);
        ASSERT_FALSE(checked.ok()) << address;
        EXPECT_EQ(checked.error().message(), refused_address) << address;
    }
}

TEST_F(SiteConnection, AnAddressThatOnlyLooksLocalSendsNothing) {
    // Both would reach this very server with the password, were the prefix alone tested.
    const std::string port = std::to_string(site.server().port());
    for (const std::string& address : {"http://localhost@127.0.0.1:" + port, "http://127.0.0.1:" + port + "@127.0.0.1:" + port,
                                      "HTTP://127.0.0.1:" + port}) {
        auto signed_in = sign_in(address);
        ASSERT_FALSE(signed_in.ok()) << address;
        EXPECT_EQ(signed_in.error().message(), refused_address);
    }
    EXPECT_TRUE(site.requests().empty());
}

TEST_F(SiteConnection, SignsInWithTheTrimmedEmailAndTheExactPassword) {
    site.base_path = "/admin";
    auto signed_in = sign_in("  " + site.url() + "/admin// ", "  ed@site.kh\t", " pass word ");
    ASSERT_TRUE(signed_in.ok()) << signed_in.error().message();
    EXPECT_EQ(signed_in->base_url, site.url() + "/admin");
    EXPECT_EQ(signed_in->token, "tok-1");

    const auto seen = site.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/admin/api/admin/login");
    EXPECT_EQ(seen[0].body, R"({"email":"ed@site.kh","password":" pass word "})");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(seen[0].has_header("Cookie"));
    EXPECT_FALSE(seen[0].has_header("Origin"));
}

TEST_F(SiteConnection, RefusedSignInsSayWhy) {
    struct Case {
        LoopbackServer::Answer reply;
        std::string message;
    };
    const Case cases[] = {
        {answer(404, R"({"error":"no such page"})"),
         "This site has no desktop sign-in (/api/admin/login). Update the site, then try again."},
        {answer(401, R"({"error":"Wrong password"})"), "The site said: Wrong password"},
        {answer(403, R"({"error":""})"), "The site said: "},
        {answer(401, ""), "The site answered 401 Unauthorized."},
        {answer(500, "<html>oops</html>", "text/html"), "The site answered 500 Internal Server Error."},
        {answer(599, R"({"error":5})"), "The site answered 599 <unknown status code>."},
        {answer(200, R"({"token":""})"), "The site signed in but sent no session."},
        {answer(200, R"({"token":17})"), "The site signed in but sent no session."},
        {answer(200, R"({"session":"x"})"), "The site signed in but sent no session."},
        {answer(200, R"(["tok"])"), "The site signed in but sent no session."},
    };
    for (const Case& c : cases) {
        answer_path("/api/admin/login", c.reply);
        auto signed_in = sign_in(site.url());
        ASSERT_FALSE(signed_in.ok()) << c.message;
        EXPECT_EQ(signed_in.error().message(), c.message);
    }
    // A 2xx body that is not JSON is the reader's error, not the missing session.
    answer_path("/api/admin/login", answer(200, "<html>signed in</html>", "text/html"));
    auto html = sign_in(site.url());
    ASSERT_FALSE(html.ok());
    EXPECT_EQ(html.error().kind, CoreError::Kind::Json);
}

TEST_F(SiteConnection, ASiteThatCannotBeReachedIsTheConnectionSentence) {
    auto signed_in = sign_in(testing_support::closed_loopback_url());
    ASSERT_FALSE(signed_in.ok());
    const std::string message = signed_in.error().message();
    EXPECT_EQ(message.rfind("Could not reach the site: the server at 127.0.0.1 refused the connection.", 0), 0u)
        << message;
    EXPECT_TRUE(message.ends_with(". Check the connection, then resume.")) << message;
}

TEST_F(SiteConnection, SessionRequestsCarryTheCookieAndTheOrigin) {
    site.base_path = "/admin";
    auto signed_in = sign_in(site.url() + "/admin/");
    ASSERT_TRUE(signed_in.ok()) << signed_in.error().message();
    auto listed = site_list_series(*signed_in);
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    const auto seen = site.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].target, "/admin/api/admin/series");
    EXPECT_EQ(seen[1].header("Cookie"), "qz_session=tok-1");
    EXPECT_EQ(seen[1].header("Origin"), site.url() + "/admin");
}

TEST_F(SiteConnection, AcceptedAnswersReadAsJsonOrNull) {
    const SiteSession s = session();
    struct Case {
        LoopbackServer::Answer reply;
        int status;
        json::JsonValue value;
    };
    json::Object offset;
    offset.set("offset", 1024);
    const Case cases[] = {
        {answer(409, R"({"offset":1024})"), 409, json::JsonValue(offset)},
        {answer(200, "<html>fine</html>", "text/html"), 200, json::JsonValue()},
        {answer(204, ""), 204, json::JsonValue()},
        {answer(201, "[1, 2"), 201, json::JsonValue()},
    };
    for (const Case& c : cases) {
        answer_path("/api/x", c.reply);
        auto reply = site_send(site_request(s, "GET", "/api/x"));
        ASSERT_TRUE(reply.ok()) << reply.error().message();
        EXPECT_EQ(reply->status, c.status);
        EXPECT_TRUE(reply->value == c.value) << c.reply.body;
    }
}

TEST_F(SiteConnection, RefusedSessionRequestsSayWhy) {
    const SiteSession s = session();
    struct Case {
        std::string path;
        LoopbackServer::Answer reply;
        std::string message;
    };
    const Case cases[] = {
        {"/api/admin/series", answer(404, R"({"error":"gone"})"),
         "The site did not accept the sign-in. Sign in again in Settings."},
        {"/api/admin/series", answer(405, R"({"error":"Listing is off"})"), "The site said: Listing is off"},
        {"/api/admin/series", answer(405, ""),
         "This site cannot list its series yet. Update the site, then try again."},
        {"/api/admin/genres", answer(405, ""), "The site answered 405 Method Not Allowed."},
        {"/api/admin/genres", answer(502, "bad gateway", "text/plain"), "The site answered 502 Bad Gateway."},
    };
    for (const Case& c : cases) {
        answer_path(c.path, c.reply);
        const std::string message = c.path == "/api/admin/series" ? message_of(site_list_series(s))
                                                                  : message_of(site_list_genres(s));
        EXPECT_EQ(message, c.message) << c.path;
    }
}

TEST_F(SiteConnection, ListsReadEveryRecordOrNone) {
    const SiteSession s = session();
    auto series = site_list_series(s);
    ASSERT_TRUE(series.ok()) << series.error().message();
    ASSERT_EQ(series->size(), 1u);
    EXPECT_EQ((*series)[0], (records::SiteSeries{7, "Old", "", "old", 1, 3, 1}));
    auto genres = site_list_genres(s);
    ASSERT_TRUE(genres.ok()) << genres.error().message();
    EXPECT_EQ(*genres, (std::vector<records::Genre>{{3, "Drama", "ល្ខោន"}, {5, "Comedy", ""}}));

    const std::string good = R"({"id":1,"title":"A","slug":"a","published":0,"episodes":0,"last_season":0})";
    const std::string bad_series[] = {
        R"({"series":[)" + good + R"(,{"id":2,"title":"B","published":0,"episodes":0,"last_season":0}]})",
        R"({"series":[{"id":2,"title":"B","slug":"b","published":true,"episodes":0,"last_season":0}]})",
        R"({"series":[{"id":2,"title":"B","title_km":null,"slug":"b","published":0,"episodes":0,"last_season":0}]})",
        R"({"series":[{"id":2.5,"title":"B","slug":"b","published":0,"episodes":0,"last_season":0}]})",
        R"({"series":[{"id":2,"title":"B","slug":"b","published":0,"episodes":-1,"last_season":0}]})",
        R"({"series":{}})",
        R"({"items":[]})",
        R"(<html></html>)",
    };
    for (const std::string& body : bad_series) {
        site.series_list = body;
        auto listed = site_list_series(s);
        ASSERT_FALSE(listed.ok()) << body;
        EXPECT_EQ(listed.error().kind, CoreError::Kind::Json) << body;
    }
    site.genres_list = R"({"genres":[{"id":3,"name":"Drama","name_km":null}]})";
    auto null_name = site_list_genres(s);
    ASSERT_FALSE(null_name.ok());
    EXPECT_EQ(null_name.error().kind, CoreError::Kind::Json);
}

TEST_F(SiteConnection, SignInWithTheSavedPassword) {
    auto none = site_sign_in(records::Site::telmaro, site.url(), "ed", {}, {});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "No Telmaro Drama password is saved. Sign in in Settings first.");
    EXPECT_TRUE(site.requests().empty());

    ASSERT_TRUE(keys::save_site_password(keys::KeyId::orvanta_max, " spaced ").ok());
    auto signed_in = site_sign_in(records::Site::orvanta, site.url(), "ed", {}, {});
    ASSERT_TRUE(signed_in.ok()) << signed_in.error().message();
    EXPECT_EQ(site.requests().at(0).body, R"({"email":"ed","password":" spaced "})");

    keys::set_credential_store(store);  // forgets the cached password
    store->fail_with("the keyring is locked");
    auto locked = site_sign_in(records::Site::orvanta, site.url(), "ed", {}, {});
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error().message(), "keyring: the keyring is locked");
}

TEST(UploadRetry, OnlyNoAnswerAServerErrorOrABusyUploadIsTriedAgain) {
    const std::pair<std::string, bool> cases[] = {
        {"Could not reach the site: the server at x refused the connection. Check the connection, then resume.", true},
        {"The site answered 502 Bad Gateway.", true},
        {"The site answered 503 Service Unavailable.", true},
        {"The site answered 413 Content Too Large.", false},
        {"The site said: disk full", false},
        {"The site said: this upload is already being written", true},
        {"The site did not accept the sign-in. Sign in again in Settings.", false},
    };
    for (const auto& [text, retried] : cases)
        EXPECT_EQ(upload_error_is_retryable(CoreError::message(text)), retried) << text;
    EXPECT_FALSE(upload_error_is_retryable(CoreError::paused()));
}

}  // namespace
