#include "core/jobs/runner.hpp"

#include <exception>
#include <string>

#include "core/jobs/hold.hpp"
#include "core/jobs/job_file.hpp"

namespace core::jobs {

using records::JobStatus;
using records::JobTool;

std::string_view tool_display_name(JobTool tool) {
    switch (tool) {
        case JobTool::imported: return "Imported";
        case JobTool::download: return "Download";
        case JobTool::transcribe: return "Transcribe";
        case JobTool::translate: return "Translate";
        case JobTool::voice: return "Voice";
        case JobTool::combine: return "Combine";
        case JobTool::split: return "Split";
        case JobTool::publish: return "Publish";
    }
    return "Imported";
}

namespace {

// The error of a throw that escaped a step: what a standard exception says, otherwise a
// sentence of our own. Called only inside a catch block.
CoreError thrown_error() {
    try {
        throw;
    } catch (const std::exception& e) {
        return CoreError::message(e.what());
    } catch (...) {
        return CoreError::message("an unexpected error");
    }
}

// The callback has no way to fail the runner, not even by throwing.
void report(const Job& job, const Progress& progress) {
    if (!progress) return;
    try {
        progress(job);
    } catch (...) {
    }
}

// Nothing is saved of a job whose hold a copy on another computer took over: its record is
// that copy's now.
Result<void> save_and_report(const Job& job, const Progress& progress) {
    if (auto held = check_hold(job.dir, job.id); !held) return held;
    if (auto saved = save_job(job); !saved) return saved;
    report(job, progress);
    return {};
}

// A step that throws fails like one that answers an error, on the record as it stands.
Result<PartWork> prepare_guarded(const PrepareStep& prepare, const Job& job) {
    try {
        return prepare(job);
    } catch (...) {
        return fail(thrown_error());
    }
}

Result<void> run_part_guarded(const PartWork& part, Job& job, const ControlReceiver& control,
                              const Progress& progress, std::uint32_t index) {
    try {
        return part(job, control, progress, index);
    } catch (...) {
        return fail(thrown_error());
    }
}

}  // namespace

Result<void> run_parts(Job& job, const ControlReceiver& control, const Progress& progress, const PartWork& part) {
    if (job.parts_done == 0)
        job_log(job, "Started");
    else
        job_log(job, "Resumed at part " + std::to_string(job.parts_done + 1) + " of " + std::to_string(job.parts_total));
    job.state = JobStatus::running;
    job.error.reset();
    job.note.clear();
    if (auto r = save_and_report(job, progress); !r) return r;

    for (;;) {
        if (job.parts_done >= job.parts_total) {
            job.state = JobStatus::done;
            job.note = "Finished";
            job_log(job, "Finished");
            return save_and_report(job, progress);
        }
        if (control.value() != 0) {
            job.state = JobStatus::paused;
            return save_and_report(job, progress);
        }
        if (auto held = check_hold(job.dir, job.id); !held) return held;
        std::uint32_t index = job.parts_done;
        job.note.clear();
        ControlReceiver own = control;
        auto outcome = run_part_guarded(part, job, own, progress, index);
        if (outcome) {
            job.parts_done += 1;
            job.part_fraction = 0;
            job.note.clear();
            job_log(job, "Part " + std::to_string(index + 1) + " of " + std::to_string(job.parts_total) + " finished");
        } else if (outcome.error().is_paused()) {
            job.state = JobStatus::paused;
            job.note = "Paused";
            job_log(job, "Paused during part " + std::to_string(index + 1));
        } else {
            record_failure(job, outcome.error());
        }
        // A part may have left a fraction that would not survive the file; keep it readable.
        set_part_fraction(job, job.part_fraction);
        if (auto r = save_and_report(job, progress); !r) return r;
        if (job.state != JobStatus::running) return {};
    }
}

Job run_job_with(Job job, const ControlReceiver& control, const Progress& progress, const PrepareStep& prepare) {
    Result<void> outcome = [&]() -> Result<void> {
        try {
            auto part = prepare_guarded(prepare, job);
            if (!part) return fail(std::move(part).error());
            return run_parts(job, control, progress, *part);
        } catch (...) {
            return fail(thrown_error());  // the loop's own work, such as a log line, ran out of memory
        }
    }();
    if (!outcome && outcome.error().is_taken_over()) {
        // Left as the other copy has it on disk; the record in hand only says why it stopped.
        job.note = outcome.error().message();
    } else if (!outcome) {
        record_failure(job, outcome.error());
        (void)save_job(job);
        report(job, progress);
    }
    return job;
}

Job run_job(Job job, const ControlReceiver& control, const Progress& progress) {
    return run_job_with(std::move(job), control, progress, prepare_step);
}

}  // namespace core::jobs
