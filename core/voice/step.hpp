#pragma once
// The voice step: one part per cue of the Khmer cue file, each giving its cue a clip from the
// engine (or from the cache, where every answer is kept so that a line is paid for once) and
// fitting it, then one last part that lays every clip into the voice track.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/engines/voice_state.hpp"
#include "core/error.hpp"
#include "core/jobs/runner.hpp"
#include "core/records/voice_draft.hpp"
#include "core/voice/items.hpp"
#include "core/voice/speak.hpp"

namespace core::voice {

/// What a voice job works from, made each time it runs or resumes.
struct VoiceStepSetup {
    records::VoiceSettings settings;
    std::filesystem::path input;      // the Khmer cue file
    std::string input_hash;           // the SHA-256 of the cue file's content the plans were made from
    std::vector<ClipPlan> plans;     // one per cue, in file order
    std::filesystem::path cache_dir;  // the cue file's folder, ".work", "voice-cache"
    std::uint64_t track_ms = 0;       // the film's length when known, else the last cue end
};

/// The engine the step speaks through and the wait it pauses with. `speak` has no default: the
/// application's jobs share its one engine state (speak_with_state), and a caller that wants a
/// state for one job alone makes it on purpose.
struct VoiceEngine {
    Speak speak;
    PauseWait wait = wait_or_pause;
};

/// Reads a voice job into its set-up: its cue file (which must still have parts_total - 1 cues,
/// none ending before it starts), its settings, the clip plans, the track's length (refused when a WAV cannot hold it) and the
/// cache folder, which is created.
Result<VoiceStepSetup> voice_step_setup(const jobs::Job& job);

/// Runs the cue part of plans[index]. Ends without error when the cue is voiced, taken from the
/// cache, blank or counted as failed; Paused when the control stopped an engine call, a wait or
/// an ffmpeg run.
Result<void> voice_cue_part(const VoiceStepSetup& setup, const VoiceEngine& engine, jobs::Job& job,
                            const jobs::ControlReceiver& control, const jobs::Progress& progress,
                            std::uint32_t index);

/// Prepares a voice job for the runner: its set-up, then a part work that runs the cue parts and,
/// last, the track.
Result<jobs::PartWork> prepare_voice_step(const jobs::Job& job, VoiceEngine engine);

}  // namespace core::voice
