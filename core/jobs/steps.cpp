// The step of each tool. Each pipeline step adds its preparation here when it is built.

#include <string>

#include "core/jobs/runner.hpp"
#include "core/voice/step.hpp"

namespace core::jobs {

Result<PartWork> prepare_step(const Job& job) {
    switch (job.tool) {
        case records::JobTool::voice: return voice::prepare_voice_step(job);
        // Steps not built yet: imported files have no step at all.
        case records::JobTool::imported:
        case records::JobTool::download:
        case records::JobTool::transcribe:
        case records::JobTool::translate:
        case records::JobTool::combine:
        case records::JobTool::split:
        case records::JobTool::publish: break;
    }
    return fail(CoreError::message(std::string(tool_display_name(job.tool)) + " jobs are not built yet."));
}

}  // namespace core::jobs
