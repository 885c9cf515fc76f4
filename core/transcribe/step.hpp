#pragma once
// The transcribe step, in three parts: extract the film's sound (and, when asked, take the music
// and effects out of it), have the engine transcribe it and keep its reply, then build the cues
// from that reply and write the cue file with its companions. Each part starts over on resume;
// a saved reply is never sent for again.

#include <cstdint>
#include <filesystem>

#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/jobs/runner.hpp"
#include "core/records/job.hpp"
#include "core/transcribe/job.hpp"

namespace core::transcribe {

/// Reads a transcribe job's settings back and answers its parts for the job runner, whose cloud
/// engines send to the given roots.
Result<jobs::PartWork> prepare_transcribe_step(const records::Job& job, const engines::VendorRoots& roots);

/// Runs one part (0, 1 or 2) of a transcribe job. Every wait on a helper program, the add-on or
/// an engine ends with Paused as soon as the control asks; the job is saved only by the runner.
Result<void> run_transcribe_step(std::uint32_t part, const StepSettings& step, records::Job& job,
                                 const jobs::ControlReceiver& control, const jobs::Progress& progress);

/// The same step as the full dub drives it, with the chain's progress callback.
inline Result<void> run_transcribe_step_in_chain(std::uint32_t part, const StepSettings& step, records::Job& job,
                                                 const jobs::ControlReceiver& control,
                                                 const jobs::Progress& progress) {
    return run_transcribe_step(part, step, job, control, progress);
}

/// The third part: the cues from the saved reply, written beside the film with history copies of
/// the files they replace, and recorded in the film's manifest when the folder has one.
Result<void> build_cues_from_reply(const StepSettings& step, records::Job& job, const std::filesystem::path& work,
                                   const jobs::Progress& progress);

/// Converts the separated vocals into the step's sound form beside the part file
/// ("audio.wav.part" gives "audio.wav.speech.wav") and moves that over the part file. Runs to the
/// end: a pause never throws away a finished separation.
Result<void> vocals_to_speech_wav(const std::filesystem::path& vocals, const std::filesystem::path& part_file);

}  // namespace core::transcribe
