#include "core/library/keyed_locks.hpp"

#include <utility>

namespace core::library {

KeyedLocks::Held::Held(KeyedLocks& owner, std::shared_ptr<Entry> entry) : owner_(owner), entry_(std::move(entry)) {
    entry_->mutex.lock();
}

KeyedLocks::Held::~Held() {
    entry_->mutex.unlock();
    owner_.release(std::move(entry_));
}

KeyedLocks::Held KeyedLocks::lock(std::string key) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(registry_mutex_);
        auto& slot = entries_[key];
        if (!slot) {
            slot = std::make_shared<Entry>();
            slot->key = std::move(key);
        }
        entry = slot;
    }
    return Held(*this, std::move(entry));
}

void KeyedLocks::release(std::shared_ptr<Entry> entry) {
    std::lock_guard lock(registry_mutex_);
    const std::string key = entry->key;
    entry.reset();
    // Every copy is made and dropped under the registry mutex, so a count of one means only the
    // registry holds it: nobody holds or waits for this name's lock.
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.use_count() == 1) entries_.erase(it);
}

}  // namespace core::library
