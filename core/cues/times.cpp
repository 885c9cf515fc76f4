/*
 * Scans cues in order and stops at the first whose end precedes its start, building the user's
 * message from it.
 */
#include "core/cues/times.hpp"

#include <string>

#include "core/text/numbers.hpp"

namespace core::cues {

Result<void> check_cues_run_forward(std::span<const records::Cue> cues, std::string_view again) {
    // Equal start and end pass, and neighbouring cues are not compared.
    for (const records::Cue& cue : cues)
        if (cue.end_ms < cue.start_ms)
            return fail(
                CoreError::message("Cue " + std::to_string(cue.n) + " (" + text::clock_text(cue.start_ms) +
                                   ") ends before it starts. Correct its times in the transcript, then " +
                                   std::string(again) + "."));
    return {};
}

}  // namespace core::cues
