#pragma once
// Waiting in a test for a state it can see.

#include <chrono>
#include <condition_variable>
#include <thread>

namespace testing_support {

/// How long a test waits for a state before it fails: the bound only keeps a broken product from
/// hanging the run.
inline constexpr std::chrono::seconds wait_limit{120};

/// Waits until the test's condition holds; false if it never does.
template <class Condition>
bool wait_until(Condition condition) {
    const auto give_up = std::chrono::steady_clock::now() + wait_limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

/// The same for a state that is changed under `lock` and announced on `changed`: waits (with the
/// lock held) until the condition holds; false if it never does.
template <class Lock, class Condition>
bool wait_until(std::condition_variable& changed, Lock& lock, Condition condition) {
    return changed.wait_for(lock, wait_limit, condition);
}

}  // namespace testing_support
