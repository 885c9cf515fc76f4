// The key cache and the key operations, over a credential store in memory.

#include "core/keys/keys.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/json/json.hpp"
#include "tests/support/memory_credential_store.hpp"

namespace {

using namespace core::keys;
using testing_support::MemoryCredentialStore;

// The service name all slots are stored under; the tests use it to look into the memory store
// behind the key functions.
constexpr std::string_view service = "com.morvell.app";

// Gives each test a new store in memory. The key cache belongs to the whole process, but setting a
// store also forgets the cache, so no key from an earlier test can answer in a later one.
class KeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = std::make_shared<MemoryCredentialStore>();
        set_credential_store(store_);
    }
    // Takes the store out again, so that the process-wide setting does not keep this test's store
    // in use.
    void TearDown() override { set_credential_store(nullptr); }

    // The same object the key functions use, kept here so that tests can read its counters, look
    // at what it holds and make it fail.
    std::shared_ptr<MemoryCredentialStore> store_;
};

TEST(KeyIdTest, SlotsAndTheirNames) {
    const char* names[] = {"elevenlabs", "assemblyai",  "gemini",        "azure_speech", "huggingface",
                           "kiri",       "orvanta_max", "telmaro_drama", "openai"};
    // This has to stop the test when it fails, since the loop below uses the same index for the
    // nine names.
    ASSERT_EQ(all_key_ids.size(), 9u);
    for (std::size_t i = 0; i < all_key_ids.size(); ++i) {
        EXPECT_EQ(key_name(all_key_ids[i]), names[i]);
        // The number of each slot is also its place in the list, so reordering one without the
        // other fails here.
        EXPECT_EQ(static_cast<std::size_t>(all_key_ids[i]), i);
        EXPECT_EQ(*core::json::to_compact_json(all_key_ids[i]), "\"" + std::string(names[i]) + "\"");
    }
    EXPECT_EQ(*core::json::from_json_bytes<KeyId>("\"azure_speech\""), KeyId::azure_speech);
    // Names are matched with their exact case; "Gemini" is not the slot "gemini".
    EXPECT_FALSE(core::json::from_json_bytes<KeyId>("\"Gemini\""));
}

TEST_F(KeysTest, SavingTrimsWhiteSpaceAndTheCacheAnswersAfterwards) {
    struct Case {
        std::string given;
        std::string stored;
    };
    // Trimming works on whole characters, not single bytes: the third key loses three bytes in
    // front and two behind, which are one space each.
    const Case cases[] = {
        {"  sk-123  ", "sk-123"},
        {"\r\nsk-456\n", "sk-456"},
        {"\xE3\x80\x80sk-789\xC2\xA0", "sk-789"},  // ideographic and no-break spaces
        {"a b", "a b"},                            // inner space is part of the key
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(save_key(KeyId::gemini, c.given)) << c.given;
        EXPECT_EQ(store_->held(service, "gemini"), c.stored);
        // The counter is noted after the save and before the read, so the comparison below covers
        // this one read.
        const int reads = store_->reads;
        auto key = read_key(KeyId::gemini);
        ASSERT_TRUE(key);
        EXPECT_EQ(*key, c.stored);
        EXPECT_EQ(store_->reads, reads) << "a saved key is answered from the cache";
    }
}

TEST_F(KeysTest, AnEmptyKeyTouchesNeitherStoreNorCache) {
    ASSERT_TRUE(save_key(KeyId::kiri, "kept"));
    // The last one is U+2003, a wide space of three bytes: not an empty string, but nothing is
    // left of it after trimming.
    for (const char* blank : {"", "   ", "\n\t ", "\xE2\x80\x83"}) {
        auto saved = save_key(KeyId::kiri, blank);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message(), "The key is empty.");
    }
    // The one write is the save of "kept"; the four refused saves must end before they reach the
    // store.
    EXPECT_EQ(store_->writes, 1);
    EXPECT_EQ(store_->held(service, "kiri"), "kept");
    EXPECT_EQ(*read_key(KeyId::kiri), "kept");
}

TEST_F(KeysTest, SitePasswordsAreStoredByteForByte) {
    // save_key would cut this down to "pass word". A site password may really begin or end with
    // white space, so it is kept whole, and the cache must hold the same bytes as the store.
    ASSERT_TRUE(save_site_password(KeyId::orvanta_max, "  pass word\n"));
    EXPECT_EQ(store_->held(service, "orvanta_max"), "  pass word\n");
    EXPECT_EQ(*read_key(KeyId::orvanta_max), "  pass word\n");
    // Nothing but white space is refused as an empty key is, and the stored password stays.
    for (std::string_view blank : {"", " ", " \t\n "}) {
        auto refused = save_site_password(KeyId::orvanta_max, blank);
        ASSERT_FALSE(refused) << "[" << blank << "]";
        EXPECT_EQ(refused.error().message(), "The key is empty.");
    }
    EXPECT_EQ(store_->held(service, "orvanta_max"), "  pass word\n");
    EXPECT_EQ(store_->held(service, "telmaro_drama"), std::nullopt);
}

TEST_F(KeysTest, AnEmptySlotIsCachedAsNone) {
    // The answer has two layers: the outer one says whether the store could be asked, the inner
    // optional whether the slot holds a key. An empty slot is a success with no value.
    auto first = read_key(KeyId::openai);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->has_value());
    EXPECT_EQ(store_->reads, 1);
    // Someone else adds a key meanwhile: not seen until this process saves or deletes the slot.
    store_->put(service, "openai", "added-outside");
    EXPECT_FALSE(read_key(KeyId::openai)->has_value());
    EXPECT_FALSE(key_is_saved(KeyId::openai));
    // Still the one read from the start: "no key" is remembered just as a key is, and key_is_saved
    // uses the same cache.
    EXPECT_EQ(store_->reads, 1);
}

TEST_F(KeysTest, DeletingEmptiesTheSlotWithoutAskingTheStoreAgain) {
    // Nothing to delete still succeeds.
    ASSERT_TRUE(delete_key_entry(KeyId::assemblyai));
    // Even the delete that found nothing has put "none" in the cache, so this answer needs no
    // read.
    EXPECT_FALSE(key_is_saved(KeyId::assemblyai));

    ASSERT_TRUE(save_key(KeyId::assemblyai, "k"));
    ASSERT_TRUE(delete_key_entry(KeyId::assemblyai));
    EXPECT_EQ(store_->held(service, "assemblyai"), std::nullopt);
    auto after = read_key(KeyId::assemblyai);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->has_value());
    // Counts over the whole test: saving and deleting both leave their result in the cache, so the
    // store was never asked for a value.
    EXPECT_EQ(store_->reads, 0);
}

TEST_F(KeysTest, AnEmptyStoredValueCountsAsSaved) {
    store_->put(service, "huggingface", "");
    EXPECT_TRUE(key_is_saved(KeyId::huggingface));
    // An optional holding an empty string is not equal to an empty optional, so this tells a
    // stored empty value from a free slot.
    EXPECT_EQ(*read_key(KeyId::huggingface), std::optional<std::string>(""));
}

TEST_F(KeysTest, StoreFailuresAreKeychainErrorsAndNeverCached) {
    store_->fail_with("Couldn't access platform storage: no session bus");
    auto read = read_key(KeyId::elevenlabs);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, core::CoreError::Kind::Keychain);
    EXPECT_EQ(read.error().message(), "keyring: Couldn't access platform storage: no session bus");
    // The yes-or-no answer has no room for an error, so a store that fails looks the same as a
    // slot without a key.
    EXPECT_FALSE(key_is_saved(KeyId::elevenlabs));
    // One read came from read_key and one from key_is_saved. Had the failure been cached, the
    // count would have stayed at 1.
    EXPECT_EQ(store_->reads, 2) << "a failed read is asked again";

    // A failed save or delete leaves what was cached.
    store_->heal();
    ASSERT_TRUE(save_key(KeyId::elevenlabs, "old"));
    store_->fail_with("Platform failure: broken");
    auto saved = save_key(KeyId::elevenlabs, "new");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "keyring: Platform failure: broken");
    auto deleted = delete_key_entry(KeyId::elevenlabs);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().message(), "keyring: Platform failure: broken");
    // The store is still failing at this point, so "old" can only come from the cache: neither the
    // failed save nor the failed delete has changed it.
    EXPECT_EQ(*read_key(KeyId::elevenlabs), "old");

    store_->heal();
    EXPECT_EQ(*read_key(KeyId::gemini), std::nullopt) << "the failed slot's neighbours still work";
}

TEST_F(KeysTest, NoStoreFailsEveryOperation) {
    set_credential_store(nullptr);
    const std::string text = "keyring: No default store has been set, so cannot search or create entries";
    EXPECT_EQ(read_key(KeyId::gemini).error().message(), text);
    EXPECT_EQ(save_key(KeyId::gemini, "k").error().message(), text);
    EXPECT_EQ(delete_key_entry(KeyId::gemini).error().message(), text);
    // Here too the missing store shows up as a plain "not saved"; the reason is only in the errors
    // of the other calls.
    EXPECT_FALSE(key_is_saved(KeyId::gemini));
    EXPECT_FALSE(make_key_entry(KeyId::gemini));
}

TEST_F(KeysTest, TheEntryNamesServiceAndSlot) {
    auto entry = make_key_entry(KeyId::telmaro_drama);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->service, "com.morvell.app");
    EXPECT_EQ(entry->user, "telmaro_drama");
    // The entry refers to the very store that was set, not to another one with the same content.
    EXPECT_EQ(entry->store, store_);
}

TEST_F(KeysTest, TheCacheIsNotHeldWhileTheStoreIsAsked) {
    // A store that, while it is being asked, uses the cache itself (as another thread would):
    // with the cache's lock held during the request this would never return.
    bool inner_done = false;
    store_->on_read = [&](std::string_view user) {
        // Only the outer read of gemini sets this off; a request for another slot passes straight
        // through.
        if (user != "gemini") return;
        // Putting the value in the cache first lets the inner read be answered there, without
        // another request to the store.
        cache_key_value(KeyId::kiri, std::string("from-inside"));
        inner_done = read_key(KeyId::kiri).ok();
    };
    store_->put(service, "gemini", "g");
    EXPECT_EQ(*read_key(KeyId::gemini), "g");
    EXPECT_TRUE(inner_done);
    // The store was never given a kiri key, so this value must have stayed in the cache after the
    // outer read finished.
    EXPECT_EQ(*read_key(KeyId::kiri), "from-inside");
}

// A store whose answer to a read is settled before `meanwhile` runs, as when a save or delete
// lands on another thread while the store is still being asked.
class AnswerThenChange : public MemoryCredentialStore {
public:
    Reply read(std::string_view asked_service, std::string_view user) override {
        // The reply has to be taken before the change runs. The other way round the read would see
        // the new state, and there would be no old answer left to test.
        Reply reply = MemoryCredentialStore::read(asked_service, user);
        // The exchange empties `meanwhile` before calling it, so the change happens once, and a
        // read made by the change itself or later does not repeat it.
        if (auto act = std::exchange(meanwhile, nullptr)) act();
        return reply;
    }
    std::function<void()> meanwhile;
};

// Runs both steps on one thread, so the order is fixed and the test does not depend on timing. In
// the "save" case the store answers "none", then "new" is saved, then the first read returns its
// "none"; if that read also wrote its answer to the cache, the second read would lose "new".
TEST(KeyCache, AChangeDuringAReadIsNotOverwrittenByTheOlderAnswer) {
    struct Case {
        const char* what;
        std::optional<std::string> held_before;
        std::function<void()> change;
        std::optional<std::string> after;
    };
    const Case cases[] = {
        {"save", std::nullopt, [] { ASSERT_TRUE(save_key(KeyId::gemini, "new")); }, "new"},
        {"delete", "old", [] { ASSERT_TRUE(delete_key_entry(KeyId::gemini)); }, std::nullopt},
        {"another store", "old", [] { set_credential_store(std::make_shared<MemoryCredentialStore>()); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This pointer keeps the store alive through the third case, where the change swaps in
        // another store while this one is still inside its read.
        auto store = std::make_shared<AnswerThenChange>();
        if (c.held_before) store->put(service, "gemini", *c.held_before);
        set_credential_store(store);
        store->meanwhile = c.change;
        // The read answers what the store held when it was asked ...
        EXPECT_EQ(*read_key(KeyId::gemini), c.held_before);
        // ... and the cache keeps the change made meanwhile.
        EXPECT_EQ(*read_key(KeyId::gemini), c.after);
        // The yes-or-no question has to agree with the read: true after the save, false after the
        // delete and after the change of store.
        EXPECT_EQ(key_is_saved(KeyId::gemini), c.after.has_value());
    }
    // This test does not use the fixture, so it has to take the store out itself.
    set_credential_store(nullptr);
}

TEST_F(KeysTest, ReplacingTheStoreForgetsTheCache) {
    ASSERT_TRUE(save_key(KeyId::gemini, "one"));
    auto other = std::make_shared<MemoryCredentialStore>();
    set_credential_store(other);
    EXPECT_EQ(*read_key(KeyId::gemini), std::nullopt);
    // The one read shows that the new store was really asked, rather than "one" being dropped and
    // "none" assumed.
    EXPECT_EQ(other->reads, 1);
}

}  // namespace
