// The step of each tool. Each pipeline step adds its preparation here when it is built.

#include <memory>
#include <string>

#include "core/combine/step.hpp"
#include "core/download/step.hpp"
#include "core/engines/vendor_roots.hpp"
#include "core/jobs/runner.hpp"
#include "core/publish/step.hpp"
#include "core/split/step.hpp"
#include "core/transcribe/step.hpp"
#include "core/translate/step.hpp"
#include "core/voice/step.hpp"

namespace core::jobs {

Result<PartWork> prepare_step(const Job& job) { return prepare_step_with(job, engines::VendorRoots{}); }

Result<PartWork> prepare_step_with(const Job& job, const engines::VendorRoots& roots) {
    switch (job.tool) {
        case records::JobTool::download: return download::prepare_download_step(job);
        case records::JobTool::transcribe: return transcribe::prepare_transcribe_step(job, roots);
        case records::JobTool::voice:
            // Without the application's shared engine state, the job's lines share one of their own.
            return voice::prepare_voice_step(
                job, voice::VoiceEngine{voice::speak_with_state(std::make_shared<engines::VoiceEngineState>())});
        case records::JobTool::combine: return combine::combine_part_work(job);
        case records::JobTool::translate: return translate::prepare_translate_step(job, roots);
        case records::JobTool::split: return split::split_part_work(job);
        case records::JobTool::publish: return publish::prepare_publish_step(job);
        // Imported files have no step at all.
        case records::JobTool::imported: break;
    }
    return fail(CoreError::message(std::string(tool_display_name(job.tool)) + " jobs are not built yet."));
}

PrepareStep step_preparer(const engines::VendorRoots& roots, std::shared_ptr<engines::VoiceEngineState> voice_engines) {
    return [&roots, voice_engines = std::move(voice_engines)](const Job& job) -> Result<PartWork> {
        if (job.tool == records::JobTool::voice)
            return voice::prepare_voice_step(job, voice::VoiceEngine{voice::speak_with_state(voice_engines)});
        return prepare_step_with(job, roots);
    };
}

}  // namespace core::jobs
