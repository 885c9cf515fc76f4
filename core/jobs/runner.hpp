#pragma once
// The job runner: prepares a job's step, runs its parts one after another with the pause checked
// before each, and after every change logs it, saves the record and reports it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/records/job.hpp"

namespace core::engines {
struct VendorRoots;
struct VoiceEngineState;
}

namespace core::jobs {

using records::Job;

/// Called with the whole record after every change the runner saves.
using Progress = std::function<void(const Job&)>;

/// One part of a step's work: (the job, lent for changes; its own control receiver; the progress
/// callback; the 0-based part index). Paused means the control ended the part; it runs again from
/// its start on resume.
using PartWork = std::function<Result<void>(Job&, const ControlReceiver&, const Progress&, std::uint32_t)>;

/// Reads a job's settings into its step and answers the step's part work, or why it cannot run.
using PrepareStep = std::function<Result<PartWork>(const Job&)>;

/// Returns a tool's capitalised display name ("Transcribe").
std::string_view tool_display_name(records::JobTool tool);

/// The part loop shared by every step; fails only when saving the record fails, or with the
/// Paused error of `taken_over_message` once the job's hold was taken over (`check_hold`, looked
/// at before each part and each saving): from then on nothing more is run or saved.
Result<void> run_parts(Job& job, const ControlReceiver& control, const Progress& progress, const PartWork& part);

/// Runs a job to its end or to its first stop with the given step table; never fails and never
/// throws: every failure ends up in the returned record. A preparation or a part that throws
/// fails the job like one that answers an error, with what the exception says ("an unexpected
/// error" when it says nothing), on the record as the earlier parts left it. A job whose hold was
/// taken over is answered unsaved, its note saying so.
Job run_job_with(Job job, const ControlReceiver& control, const Progress& progress, const PrepareStep& prepare);

/// Runs a job with the application's steps.
Job run_job(Job job, const ControlReceiver& control, const Progress& progress);

/// The application's step table: each tool's preparation and part work. A tool whose step is not
/// built yet fails with "{} jobs are not built yet.".
Result<PartWork> prepare_step(const Job& job);

/// The application's step table with the cloud engines sending to the given roots.
Result<PartWork> prepare_step_with(const Job& job, const engines::VendorRoots& roots);
/// Returns the step table sending to `roots` (read when each job starts), voice jobs sharing the
/// engines' state.
PrepareStep step_preparer(const engines::VendorRoots& roots, std::shared_ptr<engines::VoiceEngineState> voice_engines);

}  // namespace core::jobs
