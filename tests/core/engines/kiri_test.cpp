// Where the Kiri TTS engine sends, and with which key.

#include <gtest/gtest.h>

#include <cctype>
#include <memory>

#include "core/engines/kiri.hpp"
#include "core/keys/keys.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using namespace core::engines;
using testing_support::MemoryCredentialStore;

// Checks which base address and key the engine settles on before it sends anything. The fixture
// clears the test address and installs an empty in-memory credential store, so a test starts with
// neither an address nor a key. The store is set process-wide, so the destructor puts a fresh
// empty one in its place and a key saved here does not reach a later test.
class KiriEndpointTest : public ::testing::Test {
protected:
    KiriEndpointTest() {
        env.unset("MORV_KIRI_URL");
        core::keys::set_credential_store(store);
    }
    ~KiriEndpointTest() override { core::keys::set_credential_store(std::make_shared<MemoryCredentialStore>()); }

    testing_support::ScopedEnv env;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
};

TEST_F(KiriEndpointTest, TheVendorsVersionOneRootWithTheSavedKey) {
    auto missing = kiri_endpoint_and_key();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "No Kiri TTS key is saved. Add it on this screen or in Settings, then resume.");

    ASSERT_TRUE(core::keys::save_key(core::keys::KeyId::kiri, "kr-key"));
    auto endpoint = kiri_endpoint_and_key();
    ASSERT_TRUE(endpoint);
    // Calling rfind with position 0 can match at the start alone, which makes it a prefix check.
    EXPECT_TRUE(endpoint->base.rfind("https://", 0) == 0 && endpoint->base.ends_with("/v1")) << endpoint->base;
    EXPECT_EQ(endpoint->key, "kr-key");
}

TEST_F(KiriEndpointTest, ATestAddressLosesItsTrailingSlashesAndGetsTheTestKey) {
    // Two slashes show that the whole trailing run is stripped, not just one character.
    env.set("MORV_KIRI_URL", "http://127.0.0.1:9//");
    auto endpoint = kiri_endpoint_and_key();
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->base, "http://127.0.0.1:9");
    ASSERT_EQ(endpoint->key.size(), 4u);
    for (char c : endpoint->key) EXPECT_TRUE(std::islower(static_cast<unsigned char>(c))) << endpoint->key;
    EXPECT_EQ(store->reads, 0);
}

}  // namespace
