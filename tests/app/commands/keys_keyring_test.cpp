// The key commands against the real Secret Service. ctest runs this program inside a private
// D-Bus session with an unlocked keyring of its own (run_with_keyring.sh), and once more with a
// session bus address that leads nowhere for the NoSecretService cases.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/commands/commands.hpp"
#include "app/headless_host.hpp"
#include "core/keys/credential_store.hpp"
#include "core/keys/keys.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/outcomes.hpp"

namespace {

using namespace app;
using testing_support::error_of;
using testing_support::text_of;
using namespace core::keys;
using testing_support::LoopbackServer;

// Sends the set, status, check and delete commands to the platform's credential store and compares
// what they answer with what the store holds. The fixture installs one store for the app and opens
// a second on the same keyring, so entries can be read without going through the commands. Key
// checks go to a loopback server, which shows the key that was sent. The environment decides which
// tests run: the fixture's need the private keyring marker, the last one needs the unreachable bus
// address, and otherwise they skip. The installed store is global, so it is cleared after use.
constexpr const char* service = "com.morvell.app";
constexpr const char* unreachable_bus = "unix:path=/nonexistent/morv-test-bus";

// These tests empty every slot of the keyring they reach, so they run only in the throw-away
// keyring of run_with_keyring.sh, never in a developer's own.
bool in_private_keyring() {
    const char* marker = std::getenv("MORV_PRIVATE_KEYRING");
    return marker && std::string(marker) == "1";
}

// Calls check_key_with directly, because call_command offers no way to pass in services. Every
// root and the Azure endpoint lead to the given url, so the request reaches the test's own server
// whichever id is checked.
Outcome check(App& app, std::string_view id, const std::string& url) {
    std::variant<core::json::JsonValue, Bytes> payload =
        *core::json::json_value_from_str(R"({"id":")" + std::string(id) + R"("})");
    Args args("check_key", payload);
    app.roots = {url, url, url};
    commands::KeyServices services;
    services.azure_endpoint = [url](std::string_view) -> core::Result<std::string> { return url; };
    return commands::check_key_with(app, args, services);
}

class KeyCommandsInTheKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here comes before any store is made, so nothing is removed from a keyring that
        // is not the private one. The test body does not run, but TearDown still does.
        if (!in_private_keyring()) GTEST_SKIP() << "needs the private keyring session of run_with_keyring.sh";
        env.unset("MORV_ASSEMBLYAI_URL").unset("MORV_KIRI_URL");
        // The application's own store, made as at start-up; a second one reads behind its back.
        set_credential_store(make_platform_credential_store());
        other = make_platform_credential_store();
        ASSERT_TRUE(other);
        // Starts from empty slots, since the keyring outlives each test and a leftover key would
        // turn a status true.
        for (KeyId id : all_key_ids) other->remove(service, key_name(id));
    }
    void TearDown() override {
        // other is still null when SetUp skipped, and then no slot may be touched.
        if (other)
            for (KeyId id : all_key_ids) other->remove(service, key_name(id));
        set_credential_store(nullptr);
    }

    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    HeadlessHost host{tmp.path() / "data"};
    App app{host};
    std::shared_ptr<CredentialStore> other;
};

TEST_F(KeyCommandsInTheKeyring, SavedKeysLandInTheStoreAndAreSentFromIt) {
    // The \n is a JSON escape, so the key arrives with a real line break and spaces around it and
    // is stored as gm-real-key. A key of spaces alone trims to nothing and is refused, leaving the
    // stored one as it was.
    EXPECT_EQ(text_of(call_command(app, "set_key", R"({"id":"gemini","key":"\n gm-real-key  "})")), "null");
    StoreReply held = other->read(service, "gemini");
    ASSERT_EQ(held.outcome, StoreOutcome::done) << held.text;
    EXPECT_EQ(held.text, "gm-real-key");
    EXPECT_EQ(text_of(call_command(app, "set_key", R"({"id":"gemini","key":"   "})")), "<error: The key is empty.>");
    EXPECT_EQ(other->read(service, "gemini").text, "gm-real-key");

    const std::string statuses = text_of(call_command(app, "key_statuses", "{}"));
    EXPECT_NE(statuses.find(R"("gemini":true)"), std::string::npos) << statuses;
    EXPECT_NE(statuses.find(R"("openai":false)"), std::string::npos) << statuses;

    LoopbackServer server;
    server.answer(403);
    EXPECT_EQ(text_of(check(app, "gemini", server.url())), "\"invalid\"");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("x-goog-api-key"), "gm-real-key");

    EXPECT_EQ(text_of(call_command(app, "delete_key", R"({"id":"gemini"})")), "null");
    EXPECT_EQ(other->read(service, "gemini").outcome, StoreOutcome::not_found);
    // Deleting a key that is already gone succeeds as well.
    EXPECT_EQ(text_of(call_command(app, "delete_key", R"({"id":"gemini"})")), "null");
    EXPECT_EQ(error_of(check(app, "gemini", server.url())),
              "No Gemini key is saved. Add it on this screen or in Settings, then resume.");
    // The count is still one, so the check without a key stopped before sending anything.
    EXPECT_EQ(server.requests().size(), 1u);
}

// Unlike the Gemini key above, this id's value is not trimmed, because spaces can be part of a
// password.
TEST_F(KeyCommandsInTheKeyring, ASitePasswordIsKeptAsTyped) {
    EXPECT_EQ(text_of(call_command(app, "set_key", R"({"id":"orvanta_max","key":" pass word "})")), "null");
    EXPECT_EQ(other->read(service, "orvanta_max").text, " pass word ");
}

// Stands outside the fixture, whose SetUp would skip it without the private keyring. With no store
// to reach, statuses answer false for each key instead of failing, while set, delete and the two
// checks in the loop pass on the store's error.
TEST(NoSecretService, TheKeyCommandsAnswerTheStoresText) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || std::string(bus) != unreachable_bus)
        GTEST_SKIP() << "runs with DBUS_SESSION_BUS_ADDRESS=" << unreachable_bus;
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    env.unset("MORV_ASSEMBLYAI_URL").unset("MORV_KIRI_URL");
    HeadlessHost host{tmp.path() / "data"};
    App app{host};
    set_credential_store(make_platform_credential_store());

    EXPECT_EQ(text_of(call_command(app, "key_statuses", "{}")),
              R"({"assemblyai":false,"azure_speech":false,"elevenlabs":false,"gemini":false,"huggingface":false,)"
              R"("kiri":false,"openai":false,"orvanta_max":false,"telmaro_drama":false})");
    const std::string prefix = "keyring: Couldn't access platform storage: ";
    for (const std::string& error : {error_of(call_command(app, "set_key", R"({"id":"openai","key":"k"})")),
                                     error_of(call_command(app, "delete_key", R"({"id":"openai"})")),
                                     error_of(call_command(app, "check_key", R"({"id":"openai"})")),
                                     error_of(call_command(app, "check_key", R"({"id":"azure_speech"})"))})
        EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    // Kiri's check says it cannot tell, whatever kept it from the key.
    EXPECT_EQ(text_of(call_command(app, "check_key", R"({"id":"kiri"})")), "\"unknown\"");
    set_credential_store(nullptr);
}

}  // namespace
