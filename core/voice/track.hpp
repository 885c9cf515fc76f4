#pragma once
// The voice job's last part: every cue's clip from the cache, fitted and cut as its rule says,
// mixed in place into one track file at the cue's start (and into one track per speaker and one
// file per clip when asked), the speaking rates measured on the way, and the outputs recorded.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/jobs/runner.hpp"
#include "core/voice/step.hpp"

namespace core::voice {

/// Lays the track. The track and the speaker tracks are written as their whole names plus
/// ".tmp~" and renamed over their targets only once every clip is laid, so an older track stays
/// whole until the new one is. Never looks at the control: a pause takes effect after it.
///
/// When every line with text failed (it has no clip but its error), writes nothing and fails with
/// "No line could be voiced: {the last line's reason}.", the job set back to its first part.
Result<void> voice_lay_track(const VoiceStepSetup& setup, jobs::Job& job, const jobs::Progress& progress);

/// Records the written outputs in the film.json of the track's folder (none there: nothing to do),
/// made from the cue file as the set-up read it when the track is `whole`, and from no one content
/// of it otherwise, so that they read out of date.
Result<void> record_voice_outputs(const VoiceStepSetup& setup,
                                  const std::vector<std::filesystem::path>& outputs, bool whole);

/// Returns the cue number of a "Cue {n}: voiced…" log line, or none for any other line.
std::optional<std::uint32_t> parse_voiced_log_line(std::string_view text);

}  // namespace core::voice
