#pragma once
// The correlation sums behind the speaker sex guess's pitch tracking.

#include <cstddef>
#include <span>
#include <vector>

namespace core::voice {

/// Returns, for each lag L from `first_lag` to `last_lag` inclusive, the normalised
/// autocorrelation of a frame of n samples: sum x[j] x[j+L] / max(sqrt(e x energy), 1) over
/// j < n, e being sum x[j+L]^2, all in 32-bit floats. The samples must reach n + last_lag;
/// samples past their end count as 0. n = 0 gives 0 for every lag.
std::vector<float> lag_correlations(std::span<const float> samples, std::size_t n, float energy,
                                    std::size_t first_lag, std::size_t last_lag);

}  // namespace core::voice
