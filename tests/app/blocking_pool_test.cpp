// The pool of kept threads that the pool commands' bodies run on.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/blocking_pool.hpp"
#include "tests/support/wait.hpp"

namespace {

using app::BlockingPool;
using app::PoolSize;

// Bodies that hold their thread until the test lets them go, and note how many have started.
class Gate {
public:
    std::function<void()> body() {
        return [this] {
            std::unique_lock lock(mutex_);
            ++started_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
            ++finished_;
            changed_.notify_all();
        };
    }
    void wait_started(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_ >= n; });
    }
    void wait_finished(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return finished_ >= n; });
    }
    int started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0, finished_ = 0;
    bool open_ = false;
};

void wait_for_threads(const BlockingPool& pool, std::size_t n) {
    while (pool.threads() != n) std::this_thread::yield();
}

TEST(BlockingPool, RunsBodiesTogetherUpToTheMostThenQueuesThem) {
    BlockingPool pool(PoolSize{1, 3});
    Gate gate;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.run(gate.body()).ok());
    gate.wait_started(3);  // all three at once, though only one thread is kept
    EXPECT_EQ(pool.threads(), 3u);

    Gate waiting;
    waiting.open();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.run(waiting.body()).ok());
    EXPECT_EQ(pool.threads(), 3u);  // the fourth and later wait for a thread
    EXPECT_EQ(waiting.started(), 0);
    gate.open();
    waiting.wait_finished(4);
    // Past the kept one, idle threads end, and the pool shrinks back to it.
    wait_for_threads(pool, 1);
}

TEST(BlockingPool, ABodyRunsOnAThreadThatRanOneBefore) {
    // One thread at most, kept: every body after the first runs where one ran before.
    BlockingPool pool(PoolSize{1, 1});
    // A thread made for a body starts with zero; a kept thread has counted the bodies before.
    static thread_local int bodies_here = 0;
    std::mutex mutex;
    std::condition_variable done;
    std::vector<int> seen;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(pool.run([&] {
                            std::lock_guard lock(mutex);
                            seen.push_back(++bodies_here);
                            done.notify_all();
                        }).ok());
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return seen.size() == std::size_t(i + 1); });
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(pool.threads(), 1u);
}

TEST(BlockingPool, AThrowingBodyLeavesItsThreadServing) {
    BlockingPool pool(PoolSize{1, 1});
    ASSERT_TRUE(pool.run([] { throw std::runtime_error("the body failed"); }).ok());
    Gate gate;
    gate.open();
    ASSERT_TRUE(pool.run(gate.body()).ok());
    gate.wait_finished(1);
    EXPECT_EQ(pool.threads(), 1u);
}

TEST(BlockingPool, EndingRunsEveryBodyHandedOverAndJoinsItsThreads) {
    Gate gate;
    std::atomic<int> ran{0};
    auto pool = std::make_unique<BlockingPool>(PoolSize{1, 2});
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(pool->run(gate.body()).ok());
    gate.wait_started(2);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool->run([&] { ++ran; }).ok());
    std::thread ending([&] { pool.reset(); });
    gate.open();
    ending.join();
    EXPECT_EQ(ran, 5);
    gate.wait_finished(2);
}

TEST(BlockingPool, WhileEndingItRefusesWhatIsHandedToIt) {
    Gate gate;
    auto pool = std::make_unique<BlockingPool>(PoolSize{1, 2});
    BlockingPool* ending_pool = pool.get();
    ASSERT_TRUE(pool->run(gate.body()).ok());
    gate.wait_started(1);
    // The ending waits for the held body; once it has taken the threads to join them, the pool
    // counts none of its own.
    std::thread ending([&] { pool.reset(); });
    ASSERT_TRUE(testing_support::wait_until([&] { return ending_pool->threads() == 0; }))
        << "the pool never began to end";
    std::atomic<bool> ran{false};
    auto late = ending_pool->run([&] { ran = true; });
    gate.open();
    ending.join();
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), "The application is closing.");
    EXPECT_FALSE(ran);
}

}  // namespace
