#pragma once
// The threads the commands' bodies block on: kept between calls, so that a body runs on a thread
// whose stack and allocator caches are already there instead of on one made for it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"

namespace app {

struct PoolSize {
    // Threads kept waiting when there is nothing to do; a thread beyond them ends once idle.
    std::size_t kept = 4;
    // Threads at most; past them a body waits, in order, for one to come free.
    std::size_t most = 64;
};

/// Returns the size of the application's pool: as many kept threads as the machine has hardware
/// threads, at least four, and room for a few dozen bodies blocked on something slow at once.
PoolSize default_pool_size();

class BlockingPool {
public:
    explicit BlockingPool(PoolSize size = default_pool_size());
    /// Runs every body already handed over, then ends the threads and waits for them.
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    /// Hands a body over to an idle thread, or to a new one while fewer than the most are running;
    /// fails, with the reason, when no thread runs and none could be started, or when the pool is
    /// ending: the body is then dropped.
    core::Expected<void, std::string> run(std::function<void()> body);

    /// Returns how many threads the pool has now, busy or idle.
    std::size_t threads() const;

private:
    void serve();
    void join_ended(std::unique_lock<std::mutex>& lock);

    const PoolSize size_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    // Threads that have left their loop and wait to be joined.
    std::vector<std::thread::id> ended_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace app
