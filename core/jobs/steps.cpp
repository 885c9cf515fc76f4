// The step of each tool. Each pipeline step adds its preparation here when it is built.

#include <string>

#include "core/jobs/runner.hpp"
#include "core/transcribe/step.hpp"

namespace core::jobs {

Result<PartWork> prepare_step(const Job& job) {
    switch (job.tool) {
        case records::JobTool::transcribe: {
            auto step = transcribe::transcribe_settings_from_job(job);
            if (!step) return fail(std::move(step).error());
            return PartWork([step = std::move(step).value()](Job& running, const ControlReceiver& control,
                                                             const Progress& progress, std::uint32_t part) {
                return transcribe::run_transcribe_step(part, step, running, control, progress);
            });
        }
        // Steps not built yet: imported files have no step at all.
        case records::JobTool::imported:
        case records::JobTool::download:
        case records::JobTool::translate:
        case records::JobTool::voice:
        case records::JobTool::combine:
        case records::JobTool::split:
        case records::JobTool::publish: break;
    }
    return fail(CoreError::message(std::string(tool_display_name(job.tool)) + " jobs are not built yet."));
}

}  // namespace core::jobs
