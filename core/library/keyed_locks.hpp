#pragma once
// Locks by name: one registry per kind of thing locked (film folders, cue files, temporary
// files), where a name's lock lives only while someone holds it or waits for it.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace core::library {

class KeyedLocks {
    struct Entry {
        std::string key;
        std::recursive_mutex mutex;
    };

public:
    /// The lock of one name, held for as long as this guard lives.
    class Held {
    public:
        Held(KeyedLocks& owner, std::shared_ptr<Entry> entry);
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held();

    private:
        KeyedLocks& owner_;
        std::shared_ptr<Entry> entry_;
    };

    /// Takes the lock of `key`, waiting while another thread holds it; the thread that holds it
    /// may take it again.
    Held lock(std::string key);

private:
    void release(std::shared_ptr<Entry> entry);

    std::mutex registry_mutex_;
    std::unordered_map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace core::library
