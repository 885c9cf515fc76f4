/*
 * Scores how closely a frame of sound matches itself at each shift in a range, so that a repeating
 * wave stands out at its period.
 */
#include "core/voice/pitch.hpp"

#include <algorithm>
#include <cmath>

namespace core::voice {

std::vector<float> lag_correlations(std::span<const float> samples, std::size_t n, float energy,
                                    std::size_t first_lag, std::size_t last_lag) {
    std::vector<float> correlations;
    for (std::size_t lag = first_lag; lag <= last_lag; ++lag) {
        float sum = 0, lagged_energy = 0;
        // With 500 samples, n 400 and lag 200, only 300 pairs exist.
        const std::size_t reach = samples.size() > lag ? std::min(n, samples.size() - lag) : 0;
        for (std::size_t j = 0; j < reach; ++j) {
            const float later = samples[j + lag];
            sum += samples[j] * later;
            lagged_energy += later * later;
        }
        // The floor of 1 keeps silence from dividing by zero.
        correlations.push_back(sum / std::max(std::sqrt(lagged_energy * energy), 1.0f));
    }
    return correlations;
}

}  // namespace core::voice
