#pragma once
// The benchmarks' short mode (MORV_BENCH_SHORT=1), in which ./test runs each of them once to see
// that it still runs to its end: small data and a round or two, so its figures say nothing.

#include <cstdlib>
#include <string_view>

namespace bench {

/// Returns whether the benchmarks run in their short mode.
inline bool short_run() {
    const char* value = std::getenv("MORV_BENCH_SHORT");
    return value && std::string_view(value) == "1";
}

/// Returns `full`, or `small` in the short mode.
template <class T>
T sized(T full, T small) {
    return short_run() ? small : full;
}

}  // namespace bench
