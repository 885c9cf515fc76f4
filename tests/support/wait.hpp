#pragma once
// Waiting in a test for a state it can see.

#include <chrono>
#include <thread>

namespace testing_support {

/// Waits until the test's condition holds; false if it never does. The bound only keeps a broken
/// product from hanging the run.
template <class Condition>
bool wait_until(Condition condition) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace testing_support
