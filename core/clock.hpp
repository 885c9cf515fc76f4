#pragma once
// The wall clock in the units every record stamps: whole Unix seconds.

#include <chrono>
#include <cstdint>

namespace core {

/// Returns the current time in whole seconds since 1970 (0 if the clock is set before 1970).
inline std::uint64_t unix_now() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

}  // namespace core
