// The Secret Service store through libsecret, against a real keyring daemon. ctest starts these
// inside a private D-Bus session with an unlocked keyring of their own (run_with_keyring.sh);
// the NoSecretService cases run with a session bus address that leads nowhere.

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <string>

#include "core/keys/credential_store.hpp"
#include "core/keys/keys.hpp"

namespace {

using namespace core::keys;

constexpr const char* service = "com.morvell.app";
constexpr const char* unreachable_bus = "unix:path=/nonexistent/morv-test-bus";

// These tests empty every slot of the keyring they reach, so they run only in the throw-away
// keyring of run_with_keyring.sh, never in a developer's own.
bool in_private_keyring() {
    const char* marker = std::getenv("MORV_PRIVATE_KEYRING");
    return marker && std::string(marker) == "1";
}

class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!in_private_keyring()) GTEST_SKIP() << "needs the private keyring session of run_with_keyring.sh";
        store_ = make_platform_credential_store();
        ASSERT_TRUE(store_);
        set_credential_store(store_);
        for (KeyId id : all_key_ids) store_->remove(service, key_name(id));
        store_->remove(service, "test-user");
    }
    void TearDown() override {
        if (store_) {
            for (KeyId id : all_key_ids) store_->remove(service, key_name(id));
            store_->remove(service, "test-user");
        }
        set_credential_store(nullptr);
    }

    std::shared_ptr<CredentialStore> store_;
};

TEST_F(SecretServiceTest, WritesReadsReplacesAndRemovesOneCredential) {
    EXPECT_EQ(store_->read(service, "test-user").outcome, StoreOutcome::not_found);
    EXPECT_EQ(store_->remove(service, "test-user").outcome, StoreOutcome::not_found);

    ASSERT_EQ(store_->write(service, "test-user", "first").outcome, StoreOutcome::done);
    ASSERT_EQ(store_->write(service, "test-user", "second secret").outcome, StoreOutcome::done);
    StoreReply read = store_->read(service, "test-user");
    ASSERT_EQ(read.outcome, StoreOutcome::done) << read.text;
    EXPECT_EQ(read.text, "second secret") << "a write replaces the credential, it does not add one";

    // Another service's credential of the same user name is another credential.
    EXPECT_EQ(store_->read("com.example.other", "test-user").outcome, StoreOutcome::not_found);

    EXPECT_EQ(store_->remove(service, "test-user").outcome, StoreOutcome::done);
    EXPECT_EQ(store_->read(service, "test-user").outcome, StoreOutcome::not_found);
}

TEST_F(SecretServiceTest, SecretsKeepEveryByte) {
    const std::string secrets[] = {"", "  spaced \n", "ключ-\xE1\x9E\x80", std::string("nul\0inside", 10)};
    for (const std::string& secret : secrets) {
        ASSERT_EQ(store_->write(service, "test-user", secret).outcome, StoreOutcome::done);
        StoreReply read = store_->read(service, "test-user");
        ASSERT_EQ(read.outcome, StoreOutcome::done) << read.text;
        EXPECT_EQ(read.text, secret);
    }
}

TEST_F(SecretServiceTest, ASecretThatIsNotUtf8IsRefusedOnReading) {
    ASSERT_EQ(store_->write(service, "test-user", "\xFF\xFE").outcome, StoreOutcome::done);
    StoreReply read = store_->read(service, "test-user");
    EXPECT_EQ(read.outcome, StoreOutcome::failed);
    EXPECT_EQ(read.text, "Password data is not valid UTF-8");
}

TEST_F(SecretServiceTest, TwoMatchingItemsAreAnAmbiguousEntry) {
    // Another program's items carry one more attribute each, so the keyring keeps two of them.
    static const SecretSchema other = {
        "org.example.Other",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"copy", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    for (const char* copy : {"1", "2"}) {
        GError* error = nullptr;
        ASSERT_TRUE(secret_password_store_sync(&other, SECRET_COLLECTION_DEFAULT, "copy", "x", nullptr,
                                               &error, "service", service, "username", "test-user", "copy",
                                               copy, nullptr))
            << (error ? error->message : "");
    }
    StoreReply read = store_->read(service, "test-user");
    EXPECT_EQ(read.outcome, StoreOutcome::failed);
    EXPECT_EQ(read.text.rfind("Entry is matched by 2 credentials: ", 0), 0u) << read.text;
    // Deleting takes every copy, so the slot is empty afterwards.
    EXPECT_EQ(store_->remove(service, "test-user").outcome, StoreOutcome::done);
    EXPECT_EQ(store_->read(service, "test-user").outcome, StoreOutcome::not_found);
}

TEST_F(SecretServiceTest, KeysGoThroughTheKeyring) {
    ASSERT_TRUE(save_key(KeyId::gemini, "  AIza-key \n"));
    StoreReply held = store_->read(service, "gemini");
    ASSERT_EQ(held.outcome, StoreOutcome::done);
    EXPECT_EQ(held.text, "AIza-key");

    // A fresh cache asks the keyring and finds the trimmed key.
    set_credential_store(store_);
    EXPECT_EQ(*read_key(KeyId::gemini), "AIza-key");
    EXPECT_TRUE(key_is_saved(KeyId::gemini));

    ASSERT_TRUE(delete_key_entry(KeyId::gemini));
    EXPECT_EQ(store_->read(service, "gemini").outcome, StoreOutcome::not_found);
    EXPECT_FALSE(key_is_saved(KeyId::gemini));
    ASSERT_TRUE(delete_key_entry(KeyId::gemini)) << "deleting an empty slot succeeds";

    // An empty secret that another program stored still counts as saved.
    ASSERT_EQ(store_->write(service, "openai", "").outcome, StoreOutcome::done);
    set_credential_store(store_);
    EXPECT_TRUE(key_is_saved(KeyId::openai));
}

TEST(NoSecretService, AnUnreachableStoreFailsWithItsOwnText) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || std::string(bus) != unreachable_bus)
        GTEST_SKIP() << "runs with DBUS_SESSION_BUS_ADDRESS=" << unreachable_bus;
    auto store = make_platform_credential_store();
    set_credential_store(store);

    StoreReply read = store->read(service, "gemini");
    EXPECT_EQ(read.outcome, StoreOutcome::failed);
    EXPECT_EQ(read.text.rfind("Couldn't access platform storage: ", 0), 0u) << read.text;

    EXPECT_FALSE(key_is_saved(KeyId::gemini));
    auto key = read_key(KeyId::gemini);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message().rfind("keyring: Couldn't access platform storage: ", 0), 0u)
        << key.error().message();
    auto saved = save_key(KeyId::gemini, "k");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message().rfind("keyring: ", 0), 0u);
    set_credential_store(nullptr);
}

}  // namespace
