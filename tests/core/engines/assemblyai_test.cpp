// Where the AssemblyAI engine sends, and with which key.

#include <gtest/gtest.h>

#include <memory>

#include "core/engines/assemblyai.hpp"
#include "core/keys/keys.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using namespace core::engines;
using testing_support::MemoryCredentialStore;

class AssemblyaiClientTest : public ::testing::Test {
protected:
    AssemblyaiClientTest() {
        env.unset("MORV_ASSEMBLYAI_URL");
        core::keys::set_credential_store(store);
    }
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
    EXPECT_EQ(client.error().message(), "keychain: Platform failure: locked");
}

TEST_F(AssemblyaiClientTest, ATestAddressNeedsNoSavedKey) {
    store->fail_with("Platform failure: locked");  // never asked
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
    env.set("MORV_ASSEMBLYAI_URL", "http://127.0.0.1:9/\xff");
    ASSERT_TRUE(core::keys::save_key(core::keys::KeyId::assemblyai, "aa-key"));
    auto client = assemblyai_client();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->base, "https://api.assemblyai.com/v2");
    EXPECT_EQ(client->key, "aa-key");
}

}  // namespace
