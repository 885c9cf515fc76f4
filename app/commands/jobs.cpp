// Commands of the job list: pause, resume and start over.

#include <filesystem>
#include <string>

#include "app/commands/commands.hpp"
#include "core/jobs/recovery.hpp"

namespace app::commands {

Outcome pause_job(App& app, const Args& args) {
    auto id = args.get<std::string>("id");
    if (!id) return core::fail(id.error());
    if (auto paused = app.running.pause_job(*id); !paused) return error_answer(paused.error());
    return null_answer();
}

Outcome resume_job(App& app, const Args& args) {
    auto dir = args.get<std::filesystem::path>("dir");
    if (!dir) return core::fail(dir.error());
    auto id = args.get<std::string>("id");
    if (!id) return core::fail(id.error());
    auto job = app.running.resume_job(*dir, *id);
    if (!job) return error_answer(job.error());
    return json_answer(*job);
}

Outcome discard_job(App& app, const Args& args) {
    auto dir = args.get<std::filesystem::path>("dir");
    if (!dir) return core::fail(dir.error());
    auto id = args.get<std::string>("id");
    if (!id) return core::fail(id.error());
    if (auto done = core::jobs::discard_job(app.running, *dir, *id); !done) return error_answer(done.error());
    return null_answer();
}

}  // namespace app::commands
