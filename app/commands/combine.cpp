// Commands of the Combine screen: starting (or resuming) the export, and what is known of the
// files chosen for it.

#include "core/records/combine.hpp"

#include "app/commands/commands.hpp"
#include "core/combine/art_stills.hpp"
#include "core/combine/cover.hpp"
#include "core/combine/episodes.hpp"
#include "core/combine/frames.hpp"
#include "core/combine/inputs.hpp"
#include "core/combine/job.hpp"
#include "core/combine/levels.hpp"
#include "core/prices/prices.hpp"
#include "core/publish/key_art.hpp"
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

Outcome combine_levels(App&, const Args& args) {
    auto path = args.get<std::filesystem::path>("path");
    if (!path) return core::fail(path.error());
    auto levels = core::combine::combine_levels_measure(*path);
    if (!levels) return error_answer(levels.error());
    return json_answer(*levels);
}

Outcome combine_moments(App&, const Args& args) {
    auto video = args.get<std::filesystem::path>("video");
    if (!video) return core::fail(video.error());
    auto moments = core::combine::combine_best_moments(*video, 12);
    if (!moments) return error_answer(moments.error());
    return json_answer(*moments);
}

Outcome combine_frame(App&, const Args& args) {
    auto video = args.get<std::filesystem::path>("video");
    if (!video) return core::fail(video.error());
    auto at_ms = args.get<std::uint64_t>("atMs");
    if (!at_ms) return core::fail(at_ms.error());
    auto width = args.get<std::uint32_t>("width");
    if (!width) return core::fail(width.error());
    auto height = args.get<std::uint32_t>("height");
    if (!height) return core::fail(height.error());
    auto enhance = args.get<std::optional<bool>>("enhance");
    if (!enhance) return core::fail(enhance.error());
    auto place = args.get<std::optional<double>>("place");
    if (!place) return core::fail(place.error());
    auto supported = [](std::uint32_t side) { return side >= 16 && side <= 4096; };
    if (!supported(*width) || !supported(*height)) return core::fail("That picture size is not supported.");
    auto jpeg = core::combine::combine_frame_image(*video, *at_ms, *width, *height, enhance->value_or(false),
                                                   place->value_or(0.5));
    if (!jpeg) return error_answer(jpeg.error());
    return Answer(Bytes{std::move(jpeg).value()});
}

Outcome combine_save_cover(App&, const Args& args) {
    auto dir = args.get<std::filesystem::path>("dir");
    if (!dir) return core::fail(dir.error());
    auto name = args.get<std::string>("name");
    if (!name) return core::fail(name.error());
    auto jpeg = args.get<std::vector<std::uint8_t>>("jpeg");
    if (!jpeg) return core::fail(jpeg.error());
    auto saved = core::combine::combine_save_cover_file(*dir, *name,
                                                        std::string(jpeg->begin(), jpeg->end()));
    if (!saved) return error_answer(saved.error());
    return json_answer(*saved);
}

Outcome combine_episodes(App&, const Args& args) {
    auto video = args.get<std::filesystem::path>("video");
    if (!video) return core::fail(video.error());
    auto every_s = args.get<std::uint32_t>("everyS");
    if (!every_s) return core::fail(every_s.error());
    auto title = args.get<std::string>("title");
    if (!title) return core::fail(title.error());
    if (*every_s < 60 || *every_s > 21600) return core::fail("An episode is between 1 minute and 6 hours long.");
    if (!video->has_parent_path()) return core::fail("That film is not in a folder.");
    auto episodes =
        core::combine::combine_split_episodes(*video, *every_s, video->parent_path() / "episodes", *title);
    if (!episodes) return error_answer(episodes.error());
    return json_answer(*episodes);
}

Outcome combine_art_quote(App& app, const Args&) {
    auto settings = saved_settings(app);
    if (!settings) return error_answer(settings.error());
    return json_answer(core::prices::quote_cost(*settings, "gemini_art", 1.0));
}

Outcome combine_art_plan(App& app, const Args& args) {
    auto video = args.get<std::filesystem::path>("video");
    if (!video) return core::fail(video.error());
    auto at_ms = args.get<std::vector<std::uint64_t>>("atMs");
    if (!at_ms) return core::fail(at_ms.error());
    auto title = args.get<std::string>("title");
    if (!title) return core::fail(title.error());
    auto subs = args.get<std::optional<std::filesystem::path>>("subs");
    if (!subs) return core::fail(subs.error());
    auto confirmed = args.get<std::optional<double>>("confirmedUsd");
    if (!confirmed) return core::fail(confirmed.error());
    auto settings = saved_settings(app);
    if (!settings) return error_answer(settings.error());

    auto inputs = core::combine::combine_art_plan_inputs(*settings, confirmed->has_value(), *at_ms, *video, *subs);
    if (!inputs) return error_answer(inputs.error());
    auto plan = core::publish::gemini_art_choose_frames(app.roots.gemini, *settings, *title, inputs->lines,
                                                        inputs->stills, app.closing.subscribe());
    if (!plan) return error_answer(plan.error());
    return json_answer(*plan);
}

Outcome combine_art(App& app, const Args& args) {
    auto video = args.get<std::filesystem::path>("video");
    if (!video) return core::fail(video.error());
    auto at_ms = args.get<std::vector<std::uint64_t>>("atMs");
    if (!at_ms) return core::fail(at_ms.error());
    auto kind = args.get<core::records::ArtKind>("kind");
    if (!kind) return core::fail(kind.error());
    auto confirmed = args.get<std::optional<double>>("confirmedUsd");
    if (!confirmed) return core::fail(confirmed.error());
    auto settings = saved_settings(app);
    if (!settings) return error_answer(settings.error());

    auto stills = core::combine::combine_art_frames(*settings, confirmed->has_value(), *at_ms, *video);
    if (!stills) return error_answer(stills.error());
    auto picture = core::publish::gemini_art_draw(*kind, *stills, app.gemini_timings, app.closing.subscribe());
    if (!picture) return error_answer(picture.error());
    return Answer(Bytes{std::move(picture).value()});
}

}  // namespace app::commands
