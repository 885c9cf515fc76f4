#pragma once
// A fan-out of workers, one thread per index, that may borrow the caller's data because the
// call returns only after every one of them has ended.

#include <cstddef>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace core {

/// Runs work(i) for every index i from 0 to n - 1, each on a thread of its own (all started
/// before any is waited for), and returns the results produced, in index order. A worker that
/// produces none, or ends with an exception, adds nothing. A worker whose thread cannot be
/// started runs on the calling thread once the others are started.
template <class Work>
auto run_scoped_workers(std::size_t n, Work&& work)
    -> std::vector<typename std::invoke_result_t<Work&, std::size_t>::value_type> {
    using Item = typename std::invoke_result_t<Work&, std::size_t>::value_type;
    std::vector<std::optional<Item>> results(n);
    auto run_one = [&](std::size_t i) {
        try {
            results[i] = work(i);
        } catch (...) {
            results[i].reset();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(n);
    std::vector<std::size_t> not_started;
    for (std::size_t i = 0; i < n; ++i) {
        try {
            threads.emplace_back(run_one, i);
        } catch (const std::system_error&) {
            not_started.push_back(i);
        }
    }
    for (std::size_t i : not_started) run_one(i);
    for (std::thread& thread : threads) thread.join();

    std::vector<Item> produced;
    for (std::optional<Item>& result : results)
        if (result) produced.push_back(std::move(*result));
    return produced;
}

}  // namespace core
