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
#include "tests/support/threads.hpp"
#include "tests/support/wait.hpp"

namespace {

using app::BlockingPool;
using app::PoolSize;
using testing_support::wait_until;

// Bodies that hold their thread until the test lets them go, and note how many have started.
class Gate {
public:
    std::function<void()> body() {
        return [this] {
            std::unique_lock lock(mutex_);
            ++started_;
            changed_.notify_all();
            // Bounded too, so that a test that fails before it opens the gate still ends.
            wait_until(changed_, lock, [&] { return open_; });
            ++finished_;
            changed_.notify_all();
        };
    }
    // Each wait fails the test, saying what it waited for, when the count never comes.
    bool wait_started(int n) {
        std::unique_lock lock(mutex_);
        if (wait_until(changed_, lock, [&] { return started_ >= n; })) return true;
        ADD_FAILURE() << n << " bodies never started; " << started_ << " did";
        return false;
    }
    bool wait_finished(int n) {
        std::unique_lock lock(mutex_);
        if (wait_until(changed_, lock, [&] { return finished_ >= n; })) return true;
        ADD_FAILURE() << n << " bodies never finished; " << finished_ << " did";
        return false;
    }
    int started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int finished() {
        std::lock_guard lock(mutex_);
        return finished_;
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

::testing::AssertionResult comes_to_threads(const BlockingPool& pool, std::size_t n) {
    if (wait_until([&] { return pool.threads() == n; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the pool never came to have " << n << " thread"
                                         << (n == 1 ? "" : "s") << "; it has " << pool.threads();
}

TEST(BlockingPool, RunsBodiesTogetherUpToTheMostThenQueuesThem) {
    Gate gate;  // made first, so that it outlives the pool's threads
    BlockingPool pool(PoolSize{1, 3});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.run(gate.body()).ok());
    ASSERT_TRUE(gate.wait_started(3));  // all three at once, though only one thread is kept
    EXPECT_EQ(pool.threads(), 3u);

    Gate waiting;
    waiting.open();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.run(waiting.body()).ok());
    EXPECT_EQ(pool.threads(), 3u);  // the fourth and later wait for a thread
    EXPECT_EQ(waiting.started(), 0);
    gate.open();
    ASSERT_TRUE(waiting.wait_finished(4));
    // Past the kept one, idle threads end, and the pool shrinks back to it.
    EXPECT_TRUE(comes_to_threads(pool, 1));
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
        ASSERT_TRUE(wait_until(done, lock, [&] { return seen.size() == std::size_t(i + 1); }))
            << "body " << i + 1 << " never ran";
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
    ASSERT_TRUE(gate.wait_finished(1));
    EXPECT_EQ(pool.threads(), 1u);
}

TEST(BlockingPool, EndingRunsEveryBodyHandedOverAndJoinsItsThreads) {
    Gate gate;
    std::atomic<int> ran{0};
    auto pool = std::make_unique<BlockingPool>(PoolSize{1, 2});
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(pool->run(gate.body()).ok());
    ASSERT_TRUE(gate.wait_started(2));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool->run([&] { ++ran; }).ok());
    std::atomic<pid_t> ender{0};
    std::atomic<bool> ended{false};
    int finished_at_end = -1, ran_at_end = -1;
    std::thread ending([&] {
        ender = testing_support::kernel_thread_id();
        pool.reset();
        finished_at_end = gate.finished();
        ran_at_end = ran;
        ended = true;
    });
    // The ending has begun, and waits: asleep on the two bodies still running.
    EXPECT_TRUE(wait_until([&] { return ended || testing_support::waits_in_kernel_lock(ender); }))
        << "the ending neither ended nor waited";
    EXPECT_FALSE(ended) << "the pool ended while two of its bodies still ran";
    gate.open();
    ASSERT_TRUE(wait_until([&] { return ended.load(); }))
        << "the pool never ended once its bodies could finish";
    ending.join();
    // It ended only after the running bodies had finished and the waiting ones had run.
    EXPECT_EQ(finished_at_end, 2);
    EXPECT_EQ(ran_at_end, 5);
}

TEST(BlockingPool, WhileEndingItRefusesWhatIsHandedToIt) {
    Gate gate;
    auto pool = std::make_unique<BlockingPool>(PoolSize{1, 2});
    BlockingPool* ending_pool = pool.get();
    ASSERT_TRUE(pool->run(gate.body()).ok());
    ASSERT_TRUE(gate.wait_started(1));
    // The ending waits for the held body; once it has taken the threads to join them, the pool
    // counts none of its own.
    std::thread ending([&] { pool.reset(); });
    ASSERT_TRUE(wait_until([&] { return ending_pool->threads() == 0; }))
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
