#include "core/keys/keys.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "core/text/white_space.hpp"

namespace core::keys {
namespace {

// The store and the cache of every slot, shared by the whole process. The mutex guards only
// lookups and replacements; no store call is ever made while it is held.
//
// Each slot has a version that every change of its entry moves on (a save, a delete, a new
// store). A read notes the version before it asks the store and keeps its answer only when the
// version is unchanged afterwards: otherwise a save that landed while the store was being asked
// would be overwritten by the older answer.
struct Keyring {
    std::mutex mutex;
    bool store_chosen = false;
    std::shared_ptr<CredentialStore> store;
    std::map<KeyId, std::optional<std::string>> cache;
    std::map<KeyId, std::uint64_t> versions;
    std::uint64_t store_version = 0;  // moved on when the store is replaced, for every slot at once

    std::pair<std::uint64_t, std::uint64_t> version_of(KeyId id) const {
        auto it = versions.find(id);
        return {store_version, it == versions.end() ? 0 : it->second};
    }
};

Keyring& keyring() {
    static Keyring ring;
    return ring;
}

CoreError store_error(const StoreReply& reply) {
    // A write or delete is never answered "not found" by a working store; should one be, the
    // store's own text for it is still the truest message.
    return CoreError::keychain(reply.outcome == StoreOutcome::not_found ? std::string(store_text::no_entry)
                                                                        : reply.text);
}

Result<void> store_key(KeyId id, std::string_view secret) {
    auto entry = make_key_entry(id);
    if (!entry) return fail(std::move(entry).error());
    const StoreReply reply = entry->store->write(entry->service, entry->user, secret);
    if (reply.outcome != StoreOutcome::done) return fail(store_error(reply));
    cache_key_value(id, std::string(secret));
    return {};
}

}  // namespace

Result<KeyEntry> make_key_entry(KeyId id) {
    Keyring& ring = keyring();
    std::shared_ptr<CredentialStore> store;
    {
        std::lock_guard lock(ring.mutex);
        if (!ring.store_chosen) {
            ring.store = make_platform_credential_store();
            ring.store_chosen = true;
        }
        store = ring.store;
    }
    if (!store) return fail(CoreError::keychain(std::string(store_text::no_default_store)));
    return KeyEntry{std::move(store), std::string(key_service), std::string(key_name(id))};
}

Result<std::optional<std::string>> read_key(KeyId id) {
    Keyring& ring = keyring();
    std::pair<std::uint64_t, std::uint64_t> began;
    {
        std::lock_guard lock(ring.mutex);
        if (auto it = ring.cache.find(id); it != ring.cache.end()) return it->second;
        began = ring.version_of(id);
    }
    auto entry = make_key_entry(id);
    if (!entry) return fail(std::move(entry).error());
    StoreReply reply = entry->store->read(entry->service, entry->user);
    std::optional<std::string> key;
    switch (reply.outcome) {
        case StoreOutcome::done:
            key = std::move(reply.text);
            break;
        case StoreOutcome::not_found:
            break;
        case StoreOutcome::failed:
            return fail(store_error(reply));
    }
    {
        // A slot changed meanwhile keeps the newer entry; this answer is still the store's.
        std::lock_guard lock(ring.mutex);
        if (ring.version_of(id) == began) ring.cache.insert_or_assign(id, key);
    }
    return key;
}

Result<void> save_key(KeyId id, std::string_view key) {
    const std::string_view trimmed = text::trim_white_space(key);
    if (trimmed.empty()) return fail(CoreError::message("The key is empty."));
    return store_key(id, trimmed);
}

Result<void> save_site_password(KeyId id, std::string_view password) {
    if (text::is_blank(password)) return fail(CoreError::message("The key is empty."));
    return store_key(id, password);
}

Result<void> delete_key_entry(KeyId id) {
    auto entry = make_key_entry(id);
    if (!entry) return fail(std::move(entry).error());
    const StoreReply reply = entry->store->remove(entry->service, entry->user);
    if (reply.outcome == StoreOutcome::failed) return fail(store_error(reply));
    cache_key_value(id, std::nullopt);
    return {};
}

bool key_is_saved(KeyId id) {
    auto key = read_key(id);
    return key && key->has_value();
}

void cache_key_value(KeyId id, std::optional<std::string> key) {
    Keyring& ring = keyring();
    std::lock_guard lock(ring.mutex);
    ring.cache.insert_or_assign(id, std::move(key));
    ++ring.versions[id];
}

void set_credential_store(std::shared_ptr<CredentialStore> store) {
    Keyring& ring = keyring();
    std::lock_guard lock(ring.mutex);
    ring.store = std::move(store);
    ring.store_chosen = true;
    ring.cache.clear();
    ++ring.store_version;
}

}  // namespace core::keys
