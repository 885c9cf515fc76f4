#pragma once
// The user's API keys and the publishing sites' passwords: one credential per slot in the
// platform's credential store (service com.morvell.app, user name the slot's name), read through
// a process-wide cache so the store is asked once per slot unless the slot is saved or deleted.
// No key ever goes to a file or a log.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/keys/credential_store.hpp"
#include "core/keys/key_id.hpp"

namespace core::keys {

/// The credential store's name of this application's credentials.
inline constexpr std::string_view key_service = "com.morvell.app";

/// A slot's credential in the store: what the three operations that reach the store ask for.
struct KeyEntry {
    std::shared_ptr<CredentialStore> store;
    std::string service;
    std::string user;
};

/// Returns the store's handle of a slot's credential; Keychain when there is no store.
///
/// The platform's store is made on the first call.
Result<KeyEntry> make_key_entry(KeyId id);

/// Returns the slot's key, none when the slot is empty, or Keychain ("keyring: …").
///
/// A key or a known empty slot is answered from the cache; a failed read is not cached, nor
/// one that a save or delete of the slot overtook while the store was being asked.
Result<std::optional<std::string>> read_key(KeyId id);

/// Stores a key with the white space at both ends taken off, replacing any earlier one.
///
/// Fails with "The key is empty." when nothing is left, touching neither store nor cache.
Result<void> save_key(KeyId id, std::string_view key);

/// Stores a publishing site's password byte for byte: a password is what the site checked, so
/// nothing is trimmed. A password that is empty or only white space is refused like a key, with
/// "The key is empty.", touching neither store nor cache.
Result<void> save_site_password(KeyId id, std::string_view password);

/// Deletes the slot's credential; a slot that holds none counts as deleted.
Result<void> delete_key_entry(KeyId id);

/// Tells whether the slot holds a key (even an empty one); false when the store cannot be read.
bool key_is_saved(KeyId id);

/// Sets the slot's cache entry: a key, or none for a slot known to be empty.
void cache_key_value(KeyId id, std::optional<std::string> key);

/// Puts another store in the platform's place and forgets every cached key.
///
/// For tests and for a start-up that picks its store; none makes every operation fail.
void set_credential_store(std::shared_ptr<CredentialStore> store);

}  // namespace core::keys
