#include "core/jobs/runner.hpp"

#include <string>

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

Result<void> save_and_report(const Job& job, const Progress& progress) {
    if (auto saved = save_job(job); !saved) return saved;
    if (progress) progress(job);
    return {};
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
        std::uint32_t index = job.parts_done;
        job.note.clear();
        ControlReceiver own = control;
        auto outcome = part(job, own, progress, index);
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
            std::string message = outcome.error().message();
            job.state = JobStatus::failed;
            job.error = message;
            job_log(job, "Failed: " + message);
        }
        // A part may have left a fraction that would not survive the file; keep it readable.
        set_part_fraction(job, job.part_fraction);
        if (auto r = save_and_report(job, progress); !r) return r;
        if (job.state != JobStatus::running) return {};
    }
}

Job run_job_with(Job job, const ControlReceiver& control, const Progress& progress, const PrepareStep& prepare) {
    Result<void> outcome = [&]() -> Result<void> {
        auto part = prepare(job);
        if (!part) return fail(std::move(part).error());
        return run_parts(job, control, progress, *part);
    }();
    if (!outcome) {
        std::string message = outcome.error().message();
        job.state = JobStatus::failed;
        job.error = message;
        job_log(job, "Failed: " + message);
        (void)save_job(job);
        if (progress) progress(job);
    }
    return job;
}

Job run_job(Job job, const ControlReceiver& control, const Progress& progress) {
    return run_job_with(std::move(job), control, progress, prepare_step);
}

}  // namespace core::jobs
