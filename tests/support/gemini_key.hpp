#pragma once
// A credential store in memory for a test, with or without a saved Gemini key.

#include <gtest/gtest.h>

#include <memory>

#include "core/keys/keys.hpp"
#include "tests/support/memory_credential_store.hpp"

namespace testing_support {

/// Puts the store in place while it lives, holding the key "dummy-key" when `saved`; an empty
/// store takes its place after it.
struct GeminiKey {
    explicit GeminiKey(bool saved) {
        core::keys::set_credential_store(store);
        if (saved) {
            EXPECT_TRUE(core::keys::save_key(core::keys::KeyId::gemini, "dummy-key").ok());
        }
    }
    ~GeminiKey() { core::keys::set_credential_store(std::make_shared<MemoryCredentialStore>()); }
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
};

}  // namespace testing_support
