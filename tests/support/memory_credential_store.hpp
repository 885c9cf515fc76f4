#pragma once
// A credential store in memory for the tests of the key cache and the key commands: it counts
// the requests it gets and can be told to fail them the way an unreachable store does.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/keys/credential_store.hpp"

namespace testing_support {

/// The service the application keeps its keys under, spelled out as a credential store sees it.
inline constexpr std::string_view key_service = "com.morvell.app";

class MemoryCredentialStore : public core::keys::CredentialStore {
public:
    using Reply = core::keys::StoreReply;

    Reply read(std::string_view service, std::string_view user) override {
        ++reads;
        if (auto failure = next_failure()) return *failure;
        if (on_read) on_read(user);
        std::lock_guard lock(mutex_);
        auto it = secrets_.find(key(service, user));
        return it == secrets_.end() ? Reply::not_found() : Reply::done(it->second);
    }

    Reply write(std::string_view service, std::string_view user, std::string_view secret) override {
        ++writes;
        if (auto failure = next_failure()) return *failure;
        std::lock_guard lock(mutex_);
        secrets_.insert_or_assign(key(service, user), std::string(secret));
        return Reply::done();
    }

    Reply remove(std::string_view service, std::string_view user) override {
        ++removes;
        if (auto failure = next_failure()) return *failure;
        std::lock_guard lock(mutex_);
        return secrets_.erase(key(service, user)) ? Reply::done() : Reply::not_found();
    }

    /// Makes every request fail with this store text until `heal` is called.
    void fail_with(std::string text) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(text);
    }
    void heal() {
        std::lock_guard lock(mutex_);
        failure_.reset();
    }

    /// What the store holds for a service and user, as another program would see it.
    std::optional<std::string> held(std::string_view service, std::string_view user) {
        std::lock_guard lock(mutex_);
        auto it = secrets_.find(key(service, user));
        return it == secrets_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

    /// Puts a secret in directly, as another program would.
    void put(std::string_view service, std::string_view user, std::string secret) {
        std::lock_guard lock(mutex_);
        secrets_.insert_or_assign(key(service, user), std::move(secret));
    }

    std::atomic<int> reads{0};
    std::atomic<int> writes{0};
    std::atomic<int> removes{0};
    /// Called inside a read, before the answer: lets a test act while the store is being asked.
    std::function<void(std::string_view user)> on_read;

private:
    static std::string key(std::string_view service, std::string_view user) {
        return std::string(service) + '\n' + std::string(user);
    }
    std::optional<Reply> next_failure() {
        std::lock_guard lock(mutex_);
        if (!failure_) return std::nullopt;
        return Reply::failed(*failure_);
    }

    std::mutex mutex_;
    std::map<std::string, std::string> secrets_;
    std::optional<std::string> failure_;
};

}  // namespace testing_support
