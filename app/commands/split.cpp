// Commands of the Split screen: what a chosen video is and where its chunks would go, starting
// (or finding again) its split, and reading back a finished split's chunk manifest.

#include "core/records/split.hpp"

#include "app/commands/commands.hpp"
#include "core/split/names.hpp"
#include "core/split/step.hpp"
#include "core/text/utf8.hpp"

namespace app::commands {

Outcome split_source(App&, const Args& args) {
    auto given = args.read(arg<std::filesystem::path>("video"));
    if (!given) return core::fail(given.error());
    auto& [video] = *given;
    auto facts = core::split::split_source_facts(video);
    if (facts)
        return json_answer(core::records::SplitSource{std::move(*facts), core::split::split_default_out_dir(video)});
    // A refusal names the file itself; what ffprobe says of a file it cannot read needs the name.
    if (facts.error().kind == core::CoreError::Kind::Message) return error_answer(facts.error());
    return error_answer(core::CoreError::message(core::text::lossy_utf8(video.filename().string()) +
                                                 " could not be read as a video. " + facts.error().message()));
}

Outcome start_split(App& app, const Args& args) {
    auto given = args.read(arg<core::records::SplitSettings>("settings"));
    if (!given) return core::fail(given.error());
    auto& [settings] = *given;
    if (auto ready = core::split::check_split_start(settings); !ready) return error_answer(ready.error());
    // The id is reserved before the job is opened: asking again for a split that is cutting, with
    // any chunk length, leaves its record and work folder alone and answers the running job. A
    // split outside the library is found again this way after the application was closed.
    auto job = app.running.start_opened(settings.out_dir,
                                        core::split::split_job_id(settings.video, settings.out_dir),
                                        [&] { return core::split::split_open_job(settings); });
    if (!job) return error_answer(job.error());
    return json_answer(*job);
}

Outcome split_result(App&, const Args& args) {
    auto given = args.read(arg<std::filesystem::path>("manifest"));
    if (!given) return core::fail(given.error());
    auto& [manifest] = *given;
    auto chunks = core::split::split_read_chunks(manifest);
    if (!chunks) return error_answer(chunks.error());
    return json_answer(*chunks);
}

}  // namespace app::commands
