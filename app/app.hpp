#pragma once
// The application as every command sees it: its host and its shared state.

#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <set>

#include "app/host.hpp"
#include "core/jobs/registry.hpp"

namespace app {

/// The film folders whose full dub is running.
class Chains {
public:
    /// Adds a folder; false when its full dub is already running.
    bool insert(const std::filesystem::path& dir) {
        std::lock_guard lock(mutex_);
        return folders_.insert(dir).second;
    }
    void erase(const std::filesystem::path& dir) {
        std::lock_guard lock(mutex_);
        folders_.erase(dir);
    }
    bool contains(const std::filesystem::path& dir) const {
        std::lock_guard lock(mutex_);
        return folders_.count(dir) != 0;
    }

private:
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> folders_;
};

/// Counts the calls still being answered off the delivering thread, so that the application is not
/// taken down under them.
class CallsInFlight {
public:
    void begin() {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    void end() {
        {
            std::lock_guard lock(mutex_);
            --count_;
        }
        done_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    int count_ = 0;
};

struct App {
    explicit App(Host& h)
        : host(h), running([&h](std::string_view event, const std::string& payload) { h.emit(event, payload); }) {}
    ~App() { calls.wait(); }

    Host& host;
    CallsInFlight calls;
    core::jobs::Running running;
    Chains chains;
};

}  // namespace app
