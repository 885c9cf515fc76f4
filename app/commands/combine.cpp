// Commands of the Combine screen: starting (or resuming) the export, and what is known of the
// files chosen for it.

#include "core/records/combine.hpp"

#include "app/commands/commands.hpp"
#include "core/combine/inputs.hpp"
#include "core/combine/job.hpp"
#include "core/records/combine_commands.hpp"

namespace app::commands {

Outcome start_combine(App& app, const Args& args) {
    auto settings = args.get<core::records::CombineSettings>("settings");
    if (!settings) return core::fail(settings.error());
    if (auto ready = core::combine::check_combine_start(*settings); !ready)
        return error_answer(ready.error());
    // The id is reserved before the job is opened: a request for an export that is being written
    // leaves that job's file and work folder alone and is answered with the running job.
    auto job = app.running.start_opened(core::combine::combine_job_dir(settings->out),
                                        core::combine::combine_job_id(settings->out),
                                        [&] { return core::combine::combine_open_job(*settings); });
    if (!job) return error_answer(job.error());
    return json_answer(*job);
}

Outcome combine_inputs(App&, const Args& args) {
    auto paths = args.get<core::records::InputPaths>("paths");
    if (!paths) return core::fail(paths.error());
    return json_answer(core::combine::combine_input_facts(*paths));
}

}  // namespace app::commands
