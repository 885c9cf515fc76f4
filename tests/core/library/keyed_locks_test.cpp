#include "core/library/keyed_locks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using core::library::KeyedLocks;

TEST(KeyedLocks, OneNameWaitsAnotherDoesNot) {
    KeyedLocks locks;
    std::atomic<bool> other_name_taken = false;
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
            const auto a = locks.lock("film-a");
            same_name_taken = true;
        });
        EXPECT_FALSE(same_name_taken);  // it cannot have the lock while this scope holds it
    }
    same.join();
    EXPECT_TRUE(same_name_taken);
}

}  // namespace
