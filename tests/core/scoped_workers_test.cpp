// A fan-out of workers that borrow the caller's data.

#include "core/scoped_workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using core::run_scoped_workers;

TEST(RunScopedWorkers, ResultsInIndexOrderWithoutTheMissingOnes) {
    const std::vector<std::string> moments = {"a", "b", "c", "d", "e", "f"};  // borrowed by every worker
    auto results = run_scoped_workers(moments.size(), [&](std::size_t i) -> std::optional<std::string> {
        // The later indexes finish first, yet come back in index order.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * (moments.size() - i)));
        if (i == 2) return std::nullopt;
        if (i == 4) throw std::runtime_error("worker failed");
        return moments[i] + std::to_string(i);
    });
    EXPECT_EQ(results, (std::vector<std::string>{"a0", "b1", "d3", "f5"}));
    EXPECT_TRUE(run_scoped_workers(0, [](std::size_t) { return std::optional<int>(1); }).empty());
}

TEST(RunScopedWorkers, AllWorkersRunAtOnce) {
    // Every worker waits until all have started: this ends only when they truly run side by side.
    constexpr std::size_t n = 8;
    std::atomic<std::size_t> started{0};
    auto results = run_scoped_workers(n, [&](std::size_t i) -> std::optional<std::size_t> {
        ++started;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (started.load() < n) {
            if (std::chrono::steady_clock::now() > give_up) return std::nullopt;
            std::this_thread::yield();
        }
        return i;
    });
    EXPECT_EQ(results.size(), n);
}

}  // namespace
