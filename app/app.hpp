#pragma once
// The application as every command sees it: its host and its shared state.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "app/blocking_pool.hpp"
#include "app/folder_looks.hpp"
#include "app/host.hpp"
#include "core/engines/vendor_roots.hpp"
#include "core/engines/voice_state.hpp"
#include "core/jobs/hold.hpp"
#include "core/jobs/registry.hpp"
#include "core/paths.hpp"
#include "core/publish/timings.hpp"

namespace app {

/// The film folders whose full dub is running here, compared as paths: "film/" and "film" are one.
/// Each holds its dub for this process, so that no other copy of the program runs it too.
class Chains {
public:
    /// Adds a folder and holds its full dub; false when its dub already runs here, and the hold's
    /// sentence when another process runs it or it cannot be held.
    core::Result<bool> insert(const std::filesystem::path& dir) {
        {
            std::lock_guard lock(mutex_);
            if (find(dir) != folders_.end()) return false;
            folders_.push_back(Folder{dir, {}});
        }
        // Taken outside the lock, as it makes a folder and opens a file; the folder is listed
        // meanwhile, so another start of the same dub answers that it runs.
        auto hold = core::jobs::take_hold(dir, core::jobs::chain_hold_name);
        std::lock_guard lock(mutex_);
        auto it = find(dir);
        if (!hold) {
            folders_.erase(it);
            return core::fail(std::move(hold).error());
        }
        it->hold = std::move(hold).value();
        return true;
    }
    /// Removes a folder and lets go of its dub.
    void erase(const std::filesystem::path& dir) {
        std::lock_guard lock(mutex_);
        if (auto it = find(dir); it != folders_.end()) folders_.erase(it);
    }
    bool contains(const std::filesystem::path& dir) const {
        std::lock_guard lock(mutex_);
        return std::find_if(folders_.begin(), folders_.end(), [&](const Folder& f) {
                   return core::paths_equal(f.dir, dir);
               }) != folders_.end();
    }

private:
    struct Folder {
        std::filesystem::path dir;
        core::jobs::Hold hold;
    };
    std::vector<Folder>::iterator find(const std::filesystem::path& dir) {
        return std::find_if(folders_.begin(), folders_.end(),
                            [&](const Folder& f) { return core::paths_equal(f.dir, dir); });
    }

    mutable std::mutex mutex_;
    std::vector<Folder> folders_;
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
        // Notified under the lock: once the count is zero the waiter may take the application
        // down, so nothing of this may be touched after the lock is let go.
        std::lock_guard lock(mutex_);
        --count_;
        done_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return count_ == 0; });
    }
    /// Waits until no call is in flight or the deadline has passed; true when none is.
    bool wait_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return done_.wait_until(lock, deadline, [&] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    int count_ = 0;
};

struct App {
    // Without a step table of its own, the jobs run the application's steps against `roots`, voice
    // jobs sharing the application's engine state.
    explicit App(Host& h, core::jobs::PrepareStep prepare = {}, PoolSize pool_size = default_pool_size())
        : host(h),
          folders(h),
          running([&h](std::string_view event, const std::string& payload) { h.emit(event, payload); },
                  prepare ? std::move(prepare) : core::jobs::step_preparer(roots, voice_engines)),
          pool(pool_size) {}
    ~App() {
        folders.close();
        calls.wait();
    }

    /// Ends the work of a closing window: pauses every job (their helper programs are killed and
    /// each saves itself paused), tells every command and full dub in flight to stop, and lets go
    /// of the start-up work that waits for a films folder that does not answer.
    void close() {
        closing.set(1);
        folders.close();
        running.pause_all();
    }

    /// Waits until the calls and jobs in flight have ended, or the deadline has passed; true when
    /// they have.
    bool wait_settled(std::chrono::steady_clock::time_point deadline) {
        return calls.wait_until(deadline) && running.wait_idle_until(deadline);
    }

    Host& host;
    // The first touch of the films folder and of the films' folders, for every command.
    FolderLooks folders;
    // Where the key checks and the steps send for the vendors whose address is fixed; tests point
    // it at a server of their own before they start anything.
    core::engines::VendorRoots roots;
    // How long the key art of the commands waits between polls, and for how long in all; tests
    // shorten them.
    core::publish::PublishTimings publish_timings;
    CallsInFlight calls;
    // What the voice engines share across jobs; made before the jobs that use it.
    std::shared_ptr<core::engines::VoiceEngineState> voice_engines =
        std::make_shared<core::engines::VoiceEngineState>();
    core::jobs::Running running;
    Chains chains;
    // Set when the window closes. Commands and full dubs hand its receiver to what they wait on
    // (web services, helper programs), which then ends as paused.
    core::jobs::JobControl closing;
    // The threads the pool commands' bodies run on. Last, so that its threads have ended before
    // anything else of the application goes.
    BlockingPool pool;
};

}  // namespace app
