#pragma once
// How much more memory this process has taken since a starting point, as the system counts it:
// the peak of its resident memory (VmHWM), which the start resets to what is resident then.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace testing_support {

/// Whether this build keeps freed memory aside (the address sanitizer's quarantine, a few hundred
/// MB): there the peak counts every small block a run freed, so only a bound far above the
/// quarantine says anything.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool freed_memory_is_kept = true;
#else
inline constexpr bool freed_memory_is_kept = false;
#endif

class PeakMemory {
public:
    /// Starts counting from what is resident now.
    PeakMemory() {
        // "5" sets the peak back to the resident size (Linux 4.0 and later).
        std::ofstream("/proc/self/clear_refs") << "5";
        start_ = status_bytes("VmRSS:");
        if (status_bytes("VmHWM:") > start_ + slack)
            ADD_FAILURE() << "the peak of resident memory could not be reset";
    }

    /// Returns the bytes the peak has risen above the start.
    std::uint64_t growth() const {
        const std::uint64_t peak = status_bytes("VmHWM:");
        return peak > start_ ? peak - start_ : 0;
    }

private:
    // What may become resident between the reset and the first look.
    static constexpr std::uint64_t slack = 16 * 1024 * 1024;

    static std::uint64_t status_bytes(const std::string& field) {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size())) * 1024;  // "…  1234 kB"
        ADD_FAILURE() << "no " << field << " in /proc/self/status";
        return 0;
    }

    std::uint64_t start_ = 0;
};

}  // namespace testing_support
