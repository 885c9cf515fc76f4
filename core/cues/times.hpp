#pragma once
// The check of cue times that the steps making a track from a cue file share: a cue that ends
// before it starts has no length, which neither a subtitle track nor a voice track can hold.

#include <span>
#include <string_view>

#include "core/error.hpp"
#include "core/records/cues.hpp"

namespace core::cues {

/// Fails for the first cue, in file order, whose end is before its start: "Cue {n} ({start as
/// 1:02:03}) ends before it starts. Correct its times in the transcript, then {again}.", where
/// `again` is what the user does next, such as "export again".
Result<void> check_cues_run_forward(std::span<const records::Cue> cues, std::string_view again);

}  // namespace core::cues
