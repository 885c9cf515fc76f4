/*
 * Walks a cue list once, in order, comparing cues with a saved map or cutting them to a time
 * window.
 */
#include "core/cues/lists.hpp"

#include <algorithm>
#include <limits>

namespace core::cues {

std::vector<std::uint32_t> changed_cue_numbers(std::span<const records::Cue> cues,
                                               const std::map<std::uint32_t, records::Cue>& saved) {
    std::vector<std::uint32_t> changed;
    for (const records::Cue& cue : cues) {
        auto found = saved.find(cue.n);
        if (found == saved.end() || !(found->second == cue)) changed.push_back(cue.n);
    }
    return changed;
}

std::vector<records::Cue> cues_in_window(std::span<const records::Cue> cues, std::uint64_t start_ms,
                                         std::optional<std::uint64_t> end_ms) {
    // Without an end, the largest value lets min() below keep the cue's own end.
    const std::uint64_t end = end_ms.value_or(std::numeric_limits<std::uint64_t>::max());
    std::vector<records::Cue> kept;
    for (const records::Cue& cue : cues) {
        // A cue that merely touches the window, such as one ending at start_ms, is dropped.
        if (!(cue.end_ms > start_ms && cue.start_ms < end)) continue;
        records::Cue shifted;
        shifted.n = static_cast<std::uint32_t>(kept.size() + 1);
        // A window of 1000 to 5000 turns a cue of 500 to 6000 into 0 to 4000.
        shifted.start_ms = cue.start_ms < start_ms ? 0 : cue.start_ms - start_ms;
        shifted.end_ms = std::min(cue.end_ms, end) - start_ms;
        shifted.text = cue.text;
        kept.push_back(std::move(shifted));
    }
    return kept;
}

}  // namespace core::cues
