#pragma once
// What the job runner hands a step's part: the running job, the control channel its waits are
// raced against, and the callback that sends the job to the front end.

#include <string>

#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/jobs/hold.hpp"
#include "core/jobs/runner.hpp"
#include "core/records/job.hpp"

namespace core::jobs {

struct StepContext {
    records::Job& job;
    const ControlReceiver& control;
    const Progress& progress;

    /// Sends the job as it is now (one "job://progress" event); the job file is not written.
    void report() const {
        if (progress) progress(job);
    }
    /// Shows the stage the part is at, and sends the job.
    void set_note(std::string text) const {
        job.note = std::move(text);
        report();
    }
    /// Succeeds while this process still holds the job; the Paused error of `taken_over_message`
    /// once a copy on another computer took it over. Checked before each paid request and before
    /// each result is written.
    Result<void> still_held() const { return check_hold(job.dir, job.id); }
};

}  // namespace core::jobs
