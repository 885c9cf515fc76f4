#pragma once
// Lists over cues that several steps share: the cues that changed against a saved copy, and the
// cues that fall into a time window.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "core/records/cues.hpp"

namespace core::cues {

/// Returns, in cue order, the numbers of the cues that the saved copy (by cue number) lacks or
/// holds differently: another number, start, end, speaker (present or not, then its value) or
/// text (byte for byte).
std::vector<std::uint32_t> changed_cue_numbers(std::span<const records::Cue> cues,
                                               const std::map<std::uint32_t, records::Cue>& saved);

/// Returns the cues that overlap the window from `start_ms` to `end_ms` (excluded; none: no end),
/// cut to it and shifted to begin at 0, without speakers and numbered from 1.
std::vector<records::Cue> cues_in_window(std::span<const records::Cue> cues, std::uint64_t start_ms,
                                         std::optional<std::uint64_t> end_ms);

}  // namespace core::cues
