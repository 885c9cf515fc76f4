// The key commands through the headless host, with a credential store in memory; the key checks
// go to a loopback server, never to a vendor.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/commands.hpp"
#include "app/headless_host.hpp"
#include "core/engines/azure_speech.hpp"
#include "core/keys/keys.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/peak_memory.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/outcomes.hpp"

namespace {

using namespace app;
using testing_support::error_of;
using testing_support::text_of;
using core::keys::KeyId;
using testing_support::LoopbackServer;
using testing_support::MemoryCredentialStore;

using testing_support::key_service;

constexpr std::string_view no_keys =
    R"({"assemblyai":false,"azure_speech":false,"elevenlabs":false,"gemini":false,"huggingface":false,)"
    R"("kiri":false,"openai":false,"orvanta_max":false,"telmaro_drama":false})";

class KeyCommands : public ::testing::Test {
protected:
    KeyCommands() {
        env.unset("MORV_ASSEMBLYAI_URL").unset("MORV_KIRI_URL");
        core::keys::set_credential_store(store);
    }
    ~KeyCommands() override { core::keys::set_credential_store(std::make_shared<MemoryCredentialStore>()); }

    Outcome call(std::string_view name, std::string_view json) { return call_command(app, name, json); }

    // The key check of one slot against the given services, as the page would ask for it.
    Outcome check(std::string_view id, const commands::KeyServices& services) {
        std::variant<core::json::JsonValue, Bytes> payload =
            *core::json::json_value_from_str(R"({"id":")" + std::string(id) + R"("})");
        Args args("check_key", payload);
        return commands::check_key_with(app, args, services);
    }

    // The fixed-address services, all answered by one server (the Azure region is still checked):
    // the application's roots point at it.
    commands::KeyServices served_by(const std::string& url) {
        app.roots = {url + "/v1", url + "/v1beta", url + "/v1"};
        commands::KeyServices services;
        services.azure_endpoint = [url](std::string_view region) -> core::Result<std::string> {
            auto endpoint = core::engines::azure_endpoint(region);
            if (!endpoint) return endpoint;
            return url;
        };
        return services;
    }

    void save(std::string_view slot, const std::string& key) {
        ASSERT_EQ(text_of(call("set_key", R"({"id":")" + std::string(slot) + R"(","key":")" + key + R"("})")), "null");
    }

    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    HeadlessHost host{tmp.path() / "data"};
    App app{host};
};

TEST_F(KeyCommands, StatusesNameAllNineSlotsInByteOrder) {
    EXPECT_EQ(text_of(call("key_statuses", "{}")), no_keys);

    // An empty value another program stored still counts as saved (seen once the cache is new).
    store->put(key_service, "kiri", "");
    core::keys::set_credential_store(store);
    ASSERT_EQ(text_of(call("set_key", R"({"id":"telmaro_drama","key":"pw"})")), "null");
    EXPECT_EQ(text_of(call("key_statuses", "{}")),
              R"({"assemblyai":false,"azure_speech":false,"elevenlabs":false,"gemini":false,"huggingface":false,)"
              R"("kiri":true,"openai":false,"orvanta_max":false,"telmaro_drama":true})");

    // A store that cannot be read: every slot counts as not saved, and the answer is still whole.
    auto broken = std::make_shared<MemoryCredentialStore>();
    broken->fail_with("Couldn't access platform storage: no bus");
    core::keys::set_credential_store(broken);
    EXPECT_EQ(text_of(call("key_statuses", "{}")), no_keys);
}

TEST_F(KeyCommands, SetKeyTrimsTheKeyAndRefusesOneOfBlanks) {
    EXPECT_EQ(text_of(call("set_key", R"({"id":"gemini","key":"  gm-key \n"})")), "null");
    EXPECT_EQ(store->held(key_service, "gemini"), "gm-key");

    EXPECT_EQ(error_of(call("set_key", R"({"id":"gemini","key":" \t\n "})")), "The key is empty.");
    EXPECT_EQ(store->held(key_service, "gemini"), "gm-key");
    EXPECT_EQ(error_of(call("set_key", R"({"id":"openai","key":""})")), "The key is empty.");
    EXPECT_EQ(store->held(key_service, "openai"), std::nullopt);

    // A site's password is stored as typed, as signing in stores it; one of blanks is refused as
    // a key of blanks is.
    EXPECT_EQ(text_of(call("set_key", R"({"id":"orvanta_max","key":" pass word "})")), "null");
    EXPECT_EQ(store->held(key_service, "orvanta_max"), " pass word ");
    EXPECT_EQ(error_of(call("set_key", R"({"id":"telmaro_drama","key":""})")), "The key is empty.");
    EXPECT_EQ(error_of(call("set_key", R"({"id":"orvanta_max","key":" \t\n "})")), "The key is empty.");
    EXPECT_EQ(store->held(key_service, "orvanta_max"), " pass word ");

    store->fail_with("Platform failure: the keyring is locked");
    EXPECT_EQ(error_of(call("set_key", R"({"id":"gemini","key":"other"})")),
              "keyring: Platform failure: the keyring is locked");
}

TEST_F(KeyCommands, DeleteKeyAnswersNullAlsoForAnEmptySlot) {
    EXPECT_EQ(text_of(call("delete_key", R"({"id":"assemblyai"})")), "null");
    save("assemblyai", "aa-key");
    EXPECT_EQ(text_of(call("delete_key", R"({"id":"assemblyai"})")), "null");
    EXPECT_EQ(store->held(key_service, "assemblyai"), std::nullopt);
    EXPECT_EQ(text_of(call("key_statuses", "{}")), no_keys);

    store->fail_with("Platform failure: gone");
    EXPECT_EQ(error_of(call("delete_key", R"({"id":"assemblyai"})")), "keyring: Platform failure: gone");
}

TEST_F(KeyCommands, ArgumentErrorsComeBeforeTheStore) {
    const std::string bad_id = error_of(call("set_key", R"({"id":"github","key":"k"})"));
    EXPECT_EQ(bad_id.rfind("invalid args `id` for command `set_key`: unknown variant `github`", 0), 0u) << bad_id;
    EXPECT_EQ(error_of(call("set_key", R"({"id":"gemini"})")),
              "invalid args `key` for command `set_key`: command set_key missing required key key");
    EXPECT_EQ(error_of(call("set_key", R"({"id":"gemini","key":5})")),
              "invalid args `key` for command `set_key`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(error_of(call("delete_key", "{}")),
              "invalid args `id` for command `delete_key`: command delete_key missing required key id");
    const std::string check_id = error_of(call("check_key", R"({"id":"Gemini"})"));
    EXPECT_EQ(check_id.rfind("invalid args `id` for command `check_key`: unknown variant `Gemini`", 0), 0u) << check_id;
    EXPECT_EQ(store->reads + store->writes + store->removes, 0);
}

TEST_F(KeyCommands, SlotsWithoutACheckAnswerUnknownWithoutAnyRequest) {
    LoopbackServer server;
    env.set("MORV_ASSEMBLYAI_URL", server.url()).set("MORV_KIRI_URL", server.url());
    for (std::string_view slot : {"huggingface", "orvanta_max", "telmaro_drama"}) {
        save(slot, "saved");
        EXPECT_EQ(text_of(check(slot, served_by(server.url()))), "\"unknown\"") << slot;
        EXPECT_EQ(text_of(call("check_key", R"({"id":")" + std::string(slot) + R"("})")), "\"unknown\"") << slot;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(KeyCommands, AMissingKeyIsAnErrorExceptForKiri) {
    LoopbackServer server;
    const auto services = served_by(server.url());
    EXPECT_EQ(error_of(check("elevenlabs", services)),
              "No ElevenLabs key is saved. Add it on this screen or in Settings, then resume.");
    EXPECT_EQ(error_of(check("assemblyai", services)),
              "No AssemblyAI key is saved. Add it on this screen or in Settings, then resume.");
    EXPECT_EQ(error_of(check("gemini", services)),
              "No Gemini key is saved. Add it on this screen or in Settings, then resume.");
    EXPECT_EQ(error_of(check("openai", services)), "No OpenAI key is saved. Add it in Settings, then try again.");
    EXPECT_EQ(text_of(check("kiri", services)), "\"unknown\"");
    // The command itself, which would reach the vendors, gets no further than the missing key either.
    EXPECT_EQ(error_of(call("check_key", R"({"id":"elevenlabs"})")),
              "No ElevenLabs key is saved. Add it on this screen or in Settings, then resume.");
    EXPECT_EQ(text_of(call("check_key", R"({"id":"kiri"})")), "\"unknown\"");

    // A store that fails is no verdict either: its text is the answer, and Kiri still says unknown.
    store->fail_with("Platform failure: locked");
    core::keys::set_credential_store(store);  // forgets what was read, so the store is asked
    EXPECT_EQ(error_of(check("gemini", services)), "keyring: Platform failure: locked");
    EXPECT_EQ(text_of(check("kiri", services)), "\"unknown\"");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(KeyCommands, EachServiceIsAskedWithItsOwnRequest) {
    LoopbackServer server;
    // Trailing slashes of the test addresses are dropped; those services get the test key, so no
    // saved key is needed for them.
    env.set("MORV_ASSEMBLYAI_URL", server.url() + "//").set("MORV_KIRI_URL", server.url() + "/");
    save("elevenlabs", "el-key");
    save("gemini", "gm-key");
    save("azure_speech", "az-key");
    save("openai", "oa-key");

    struct Expected {
        std::string_view slot;
        std::string target;
        std::string header;
        std::string value;
    };
    const std::vector<Expected> table = {
        {"elevenlabs", "/v1/user", "xi-api-key", "el-key"},
        {"assemblyai", "/transcript?limit=1", "authorization", "test"},
        {"gemini", "/v1beta/models?pageSize=1", "x-goog-api-key", "gm-key"},
        {"azure_speech", "/cognitiveservices/voices/list", "Ocp-Apim-Subscription-Key", "az-key"},
        {"kiri", "/voices", "authorization", "Bearer test"},
        {"openai", "/v1/models", "authorization", "Bearer oa-key"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(text_of(check(row.slot, served_by(server.url()))), "\"valid\"") << row.slot;
        auto seen = server.requests();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().method, "GET") << row.slot;
        EXPECT_EQ(seen.back().target, row.target) << row.slot;
        EXPECT_EQ(seen.back().header(row.header), row.value) << row.slot;
    }
    EXPECT_EQ(server.requests().size(), table.size());

    // The command itself, for the two services whose address the environment sets.
    EXPECT_EQ(text_of(call("check_key", R"({"id":"assemblyai"})")), "\"valid\"");
    EXPECT_EQ(text_of(call("check_key", R"({"id":"kiri"})")), "\"valid\"");
    EXPECT_EQ(server.requests().size(), table.size() + 2);
}

TEST_F(KeyCommands, TheStatusDecidesTheVerdict) {
    LoopbackServer server;
    env.set("MORV_ASSEMBLYAI_URL", server.url()).set("MORV_KIRI_URL", server.url());
    for (std::string_view slot : {"elevenlabs", "gemini", "azure_speech", "openai"}) save(slot, "k");

    const std::vector<std::string_view> slots = {"elevenlabs", "assemblyai", "gemini", "azure_speech", "kiri", "openai"};
    struct Row {
        int status;
        std::vector<std::string_view> verdicts;  // in the order of `slots`
    };
    const std::vector<Row> table = {
        {200, {"valid", "valid", "valid", "valid", "valid", "valid"}},
        {204, {"valid", "valid", "valid", "valid", "valid", "valid"}},
        {400, {"unknown", "unknown", "invalid", "unknown", "unknown", "unknown"}},
        {401, {"invalid", "invalid", "invalid", "invalid", "invalid", "invalid"}},
        {403, {"unknown", "unknown", "invalid", "invalid", "invalid", "invalid"}},
        {404, {"unknown", "unknown", "unknown", "unknown", "unknown", "unknown"}},
        {429, {"unknown", "unknown", "unknown", "unknown", "unknown", "unknown"}},
        {500, {"unknown", "unknown", "unknown", "unknown", "unknown", "unknown"}},
    };
    for (const auto& row : table) {
        server.answer(row.status);
        for (std::size_t i = 0; i < slots.size(); ++i)
            EXPECT_EQ(text_of(check(slots[i], served_by(server.url()))), "\"" + std::string(row.verdicts[i]) + "\"")
                << slots[i] << " answered " << row.status;
    }
}

TEST_F(KeyCommands, WithoutAnAnswerEveryCheckIsUnknown) {
    const std::string nowhere = testing_support::closed_loopback_url();
    env.set("MORV_ASSEMBLYAI_URL", nowhere).set("MORV_KIRI_URL", nowhere);
    for (std::string_view slot : {"elevenlabs", "gemini", "azure_speech", "openai"}) save(slot, "k");
    for (std::string_view slot : {"elevenlabs", "assemblyai", "gemini", "azure_speech", "kiri", "openai"})
        EXPECT_EQ(text_of(check(slot, served_by(nowhere))), "\"unknown\"") << slot;
}

// A service whose answer never ends: the check stops reading at the limit and answers unknown,
// whatever the status, and the program's memory stays bounded.
TEST_F(KeyCommands, AnAnswerWithoutEndIsUnknown) {
    LoopbackServer server;
    env.set("MORV_ASSEMBLYAI_URL", server.url()).set("MORV_KIRI_URL", server.url());
    for (std::string_view slot : {"elevenlabs", "gemini", "azure_speech", "openai"}) save(slot, "k");
    server.script([](const LoopbackServer::Seen&, std::size_t) {
        LoopbackServer::Answer a;
        a.padded_to = 58'000'000;  // cut by the server a few MB past the limit at the latest
        a.endless = true;
        return a;
    });
    for (std::string_view slot : {"elevenlabs", "assemblyai", "gemini", "azure_speech", "kiri", "openai"}) {
        testing_support::PeakMemory memory;
        EXPECT_EQ(text_of(check(slot, served_by(server.url()))), "\"unknown\"") << slot;
        EXPECT_LT(memory.growth(), 400'000'000u) << slot;
    }
}

// A service that takes the connection and never answers: the check ends at its time limit, or
// as soon as the window closes, and answers unknown like a service that cannot be reached.
TEST_F(KeyCommands, ACheckOfAServiceThatNeverAnswersEndsUnknown) {
    using namespace std::chrono_literals;
    EXPECT_EQ(commands::vendor_key_services().time_limit, 30s);
    testing_support::SilentServer silent;
    save("gemini", "k");
    commands::KeyServices services = served_by(silent.url());
    services.time_limit = 200ms;
    EXPECT_EQ(text_of(check("gemini", services)), "\"unknown\"");
    EXPECT_EQ(silent.accepted(), 1);

    Outcome closed = core::fail(std::string("not answered"));
    std::thread checking([&] { closed = check("gemini", served_by(silent.url())); });
    EXPECT_TRUE(testing_support::wait_until([&] { return silent.accepted() >= 2; }))
        << "the check never reached the silent server";
    app.close();
    checking.join();
    EXPECT_EQ(text_of(closed), "\"unknown\"");
}

TEST_F(KeyCommands, AKeyThatCannotGoInAHeaderIsNeverSent) {
    LoopbackServer server;
    // Trimming takes only the ends: a line break inside stays, and must not start a header of its own.
    store->put(key_service, "gemini", "gm-key\r\nX-Injected: yes");
    EXPECT_EQ(text_of(check("gemini", served_by(server.url()))), "\"unknown\"");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(KeyCommands, AzureLooksAtTheDataFolderThenTheStoreThenTheKeyThenTheRegion) {
    LoopbackServer server;
    const auto services = served_by(server.url());
    ASSERT_EQ(text_of(call("set_settings", R"({"settings":{"azure_region":"South East Asia"}})")), "null");

    // No key: nothing to check, so the bad region does not matter yet.
    EXPECT_EQ(text_of(check("azure_speech", services)), "\"unknown\"");

    save("azure_speech", "az-key");
    EXPECT_EQ(error_of(check("azure_speech", services)),
              "`South East Asia` is not an Azure region id (for example southeastasia). Fix it in Settings.");
    for (std::string region : {"Southeastasia", "south-east", ""}) {
        ASSERT_EQ(text_of(call("set_settings", R"({"settings":{"azure_region":")" + region + R"("}})")), "null");
        EXPECT_EQ(error_of(check("azure_speech", services)),
                  "`" + region + "` is not an Azure region id (for example southeastasia). Fix it in Settings.");
    }
    ASSERT_EQ(text_of(call("set_settings", R"({"settings":{"azure_region":"westeurope2"}})")), "null");
    EXPECT_EQ(text_of(check("azure_speech", services)), "\"valid\"");
    EXPECT_EQ(server.requests().size(), 1u);

    store->fail_with("Platform failure: locked");
    core::keys::set_credential_store(store);  // forgets the cached key, so the store is asked
    EXPECT_EQ(error_of(check("azure_speech", services)), "keyring: Platform failure: locked");

    host.fail_data_dir("The data folder could not be found.");
    EXPECT_EQ(error_of(check("azure_speech", services)), "The data folder could not be found.");
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
