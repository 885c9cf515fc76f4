// Signing in and out of a publishing site against the real Secret Service: the password the site
// took lands in the store byte for byte and is what the next sign-in sends. ctest runs this
// program inside run_with_keyring.sh's private keyring, and once more with a session bus address
// that leads nowhere for the NoSecretService case.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/headless_host.hpp"
#include "core/keys/credential_store.hpp"
#include "core/keys/keys.hpp"
#include "core/records/settings.hpp"
#include "tests/support/outcomes.hpp"
#include "tests/support/publish_site.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace app;
using namespace core::keys;
using testing_support::error_of;
using testing_support::PublishSite;
using testing_support::text_of;

constexpr const char* service = "com.morvell.app";
constexpr const char* unreachable_bus = "unix:path=/nonexistent/morv-test-bus";

bool in_private_keyring() {
    const char* marker = std::getenv("MORV_PRIVATE_KEYRING");
    return marker && std::string(marker) == "1";
}

std::string sign_in_args(const std::string& url, const std::string& password) {
    return R"({"site":"orvanta","url":")" + url + R"(/","email":" ed@site.kh ","password":")" + password + R"("})";
}

TEST(PublishSignInInTheKeyring, ThePasswordTheSiteTookIsKeptAndSentAgain) {
    if (!in_private_keyring()) GTEST_SKIP() << "needs the private keyring session of run_with_keyring.sh";
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    set_credential_store(make_platform_credential_store());
    std::shared_ptr<CredentialStore> other = make_platform_credential_store();
    ASSERT_TRUE(other);
    other->remove(service, "orvanta_max");
    testing_support::TempDir tmp;
    HeadlessHost host{tmp.path() / "data"};
    App app{host};
    PublishSite site;

    EXPECT_EQ(text_of(call_command(app, "orvanta_sign_in", sign_in_args(site.url(), "  pass word\\t"))), "null");
    EXPECT_EQ(other->read(service, "orvanta_max").text, "  pass word\t");
    EXPECT_EQ(core::records::load_settings(tmp.path() / "data").orvanta_url, site.url());

    // Another run of the application reads it from the store, not from a cache.
    set_credential_store(make_platform_credential_store());
    ASSERT_NE(text_of(call_command(app, "publish_series", R"({"site":"orvanta"})")).find(R"("id":7)"), std::string::npos);
    EXPECT_EQ(site.requests_to("/api/admin/login").back().body, R"({"email":"ed@site.kh","password":"  pass word\t"})");

    EXPECT_EQ(text_of(call_command(app, "orvanta_sign_out", R"({"site":"orvanta"})")), "null");
    EXPECT_EQ(other->read(service, "orvanta_max").outcome, StoreOutcome::not_found);
    EXPECT_EQ(core::records::load_settings(tmp.path() / "data").orvanta_email, "");
    set_credential_store(nullptr);
}

TEST(NoSecretService, ASignInThatCannotKeepThePasswordKeepsNothing) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || std::string(bus) != unreachable_bus)
        GTEST_SKIP() << "runs with DBUS_SESSION_BUS_ADDRESS=" << unreachable_bus;
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    set_credential_store(make_platform_credential_store());
    testing_support::TempDir tmp;
    HeadlessHost host{tmp.path() / "data"};
    App app{host};
    PublishSite site;
    const std::string error = error_of(call_command(app, "orvanta_sign_in", sign_in_args(site.url(), "pw")));
    EXPECT_EQ(error.rfind("keyring: Couldn't access platform storage: ", 0), 0u) << error;
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "data" / "settings.json"));
    set_credential_store(nullptr);
}

}  // namespace
