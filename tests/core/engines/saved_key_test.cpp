// The engines' key readers: the saved key as it is, or the engine's own sentence asking for it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/engines/gemini.hpp"
#include "core/engines/openai_images.hpp"
#include "core/engines/scribe.hpp"
#include "core/keys/keys.hpp"
#include "tests/support/memory_credential_store.hpp"

namespace {

using namespace core::engines;
using core::keys::KeyId;
using testing_support::MemoryCredentialStore;

// Runs the same checks over three key readers, so that their behaviour stays alike while their
// wording differs. Each table row ties a reader to the slot it should use and to its sentence for
// a missing key. The tests change the shared in-memory store through the key functions or
// directly, then call the readers. A further reader is covered by adding a row.
struct Reader {
    const char* engine;
    std::function<core::Result<std::string>()> read;
    KeyId slot;
    const char* missing;
};

// The engine name is also used to build the value saved for that row, such as "scribe-key", and to
// label failures.
const Reader readers[] = {
    {"scribe", scribe_key, KeyId::elevenlabs,
     "No ElevenLabs key is saved. Add it on this screen or in Settings, then resume."},
    {"gemini", gemini_key, KeyId::gemini, "No Gemini key is saved. Add it on this screen or in Settings, then resume."},
    {"openai", openai_key, KeyId::openai, "No OpenAI key is saved. Add it in Settings, then try again."},
};

class SavedKeyTest : public ::testing::Test {
protected:
    SavedKeyTest() { core::keys::set_credential_store(store); }
    ~SavedKeyTest() override { core::keys::set_credential_store(std::make_shared<MemoryCredentialStore>()); }
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
};

TEST_F(SavedKeyTest, EachReaderAsksForItsOwnKey) {
    for (const Reader& r : readers) {
        auto missing = r.read();
        ASSERT_FALSE(missing) << r.engine;
        EXPECT_EQ(missing.error().message(), r.missing);
    }
    // All keys are saved before any is read back, and they differ, so a reader that looked in
    // another row's slot would return the wrong value.
    for (const Reader& r : readers) ASSERT_TRUE(core::keys::save_key(r.slot, std::string(r.engine) + "-key"));
    for (const Reader& r : readers) EXPECT_EQ(*r.read(), std::string(r.engine) + "-key");
}

TEST_F(SavedKeyTest, AnEmptySavedValueIsAnsweredAsItIs) {
    // Stored by another program: the service, not this reader, says whether it is a key.
    for (const Reader& r : readers) store->put("com.morvell.app", core::keys::key_name(r.slot), "");
    for (const Reader& r : readers) {
        auto key = r.read();
        ASSERT_TRUE(key) << r.engine;
        EXPECT_EQ(*key, "");
    }
}

TEST_F(SavedKeyTest, TheStoresErrorPassesThrough) {
    // A store that fails is not the same as a key that is missing: the reader must report the
    // store's message behind "keyring: " and not ask the user to add a key.
    store->fail_with("Couldn't access platform storage: no bus");
    for (const Reader& r : readers)
        EXPECT_EQ(r.read().error().message(), "keyring: Couldn't access platform storage: no bus") << r.engine;
}

}  // namespace
