#include "core/library/keyed_locks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/threads.hpp"
#include "tests/support/wait.hpp"

namespace {

using core::library::KeyedLocks;

TEST(KeyedLocks, OneNameWaitsAnotherDoesNot) {
    KeyedLocks locks;
    std::atomic<bool> other_name_taken = false;
    std::atomic<pid_t> same_name_taker = 0;
    std::atomic<bool> same_name_taken = false;
    std::thread same;
    {
        const auto held = locks.lock("film-a");
        // The holder may take its own lock again.
        { const auto again = locks.lock("film-a"); }
        std::thread other([&] {
            const auto b = locks.lock("film-b");
            other_name_taken = true;
        });
        other.join();
        EXPECT_TRUE(other_name_taken);
        same = std::thread([&] {
            same_name_taker = testing_support::kernel_thread_id();
            const auto a = locks.lock("film-a");
            same_name_taken = true;
        });
        // The second taker either gets through (a lock that excludes nothing) or falls asleep on
        // the lock, where it stays while this scope holds it.
        EXPECT_TRUE(testing_support::wait_until([&] {
            return same_name_taken || testing_support::waits_in_kernel_lock(same_name_taker);
        })) << "the second taker of film-a neither took the lock nor waited for it";
        EXPECT_FALSE(same_name_taken) << "film-a was taken while it was held";
    }
    same.join();
    EXPECT_TRUE(same_name_taken) << "film-a was not taken once it was let go";
}

}  // namespace
