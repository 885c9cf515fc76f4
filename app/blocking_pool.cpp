#include "app/blocking_pool.hpp"

#include <algorithm>
#include <system_error>

namespace app {

PoolSize default_pool_size() {
    return {std::max<std::size_t>(4, std::thread::hardware_concurrency()), 64};
}

BlockingPool::BlockingPool(PoolSize size) : size_(size) {}

BlockingPool::~BlockingPool() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        threads = std::move(threads_);
    }
    wake_.notify_all();
    for (std::thread& t : threads) t.join();
}

core::Expected<void, std::string> BlockingPool::run(std::function<void()> body) {
    std::unique_lock lock(mutex_);
    // An ending pool has taken its threads to join them: a thread started now would never be
    // joined, and a body queued now might find no thread left to run it.
    if (stopping_) return core::fail(std::string("The application is closing."));
    join_ended(lock);
    queue_.push_back(std::move(body));
    // An idle thread takes it, unless the bodies already waiting would take every idle thread.
    if (idle_ >= queue_.size()) {
        lock.unlock();
        wake_.notify_one();
        return {};
    }
    if (threads_.size() < size_.most) {
        try {
            threads_.emplace_back([this] { serve(); });
            return {};
        } catch (const std::system_error& e) {
            if (threads_.empty()) {
                queue_.pop_back();
                return core::fail("No thread could be started for it: " + std::string(e.what()) + ".");
            }
        }
    }
    // Every thread is busy: the body waits for the first that comes free.
    return {};
}

std::size_t BlockingPool::threads() const {
    std::lock_guard lock(mutex_);
    return threads_.size() - ended_.size();
}

void BlockingPool::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            // Past the kept number an idle thread ends, so a burst of calls leaves no crowd behind.
            if (stopping_ || threads_.size() - ended_.size() > size_.kept) break;
            ++idle_;
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            --idle_;
            continue;
        }
        std::function<void()> body = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            body();
        } catch (...) {
            // A body answers its own call; one that throws past that leaves the thread serving.
        }
        body = nullptr;  // what the body held goes before the next one starts
        lock.lock();
    }
    if (!stopping_) ended_.push_back(std::this_thread::get_id());
}

void BlockingPool::join_ended(std::unique_lock<std::mutex>& lock) {
    if (ended_.empty()) return;
    std::vector<std::thread> ended;
    for (std::thread::id id : ended_) {
        auto it = std::find_if(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == id; });
        if (it == threads_.end()) continue;
        ended.push_back(std::move(*it));
        threads_.erase(it);
    }
    ended_.clear();
    // They have let go of the lock for good; joining them is waiting for their last return.
    lock.unlock();
    for (std::thread& t : ended) t.join();
    lock.lock();
}

}  // namespace app
