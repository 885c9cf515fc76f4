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
#include "core/engines/gemini_key_art.hpp"
#include "core/prices/prices.hpp"
#include "core/records/combine_commands.hpp"

namespace app::commands {

// The output path alone decides which job this is, since both the job's folder and its id are made
// from `settings.out`. Two requests that differ in every other setting but write to the same file
// therefore name the same job.
Outcome start_combine(App& app, const Args& args) {
    auto given = args.read(arg<core::records::CombineSettings>("settings"));
    if (!given) return core::fail(given.error());
    auto& [settings] = *given;
    // Checked before the id is reserved, so a refused request never reaches the running jobs.
    if (auto ready = core::combine::check_combine_start(settings); !ready)
        return error_answer(ready.error());
    // The id is reserved before the job is opened: a request for an export that is being written
    // leaves that job's file and work folder alone and is answered with the running job.
    auto job = app.running.start_opened(core::combine::combine_job_dir(settings.out),
                                        core::combine::combine_job_id(settings.out),
                                        [&] { return core::combine::combine_open_job(settings); });
    if (!job) return error_answer(job.error());
    return json_answer(*job);
}

// Has no error branch after the arguments are read: whatever `combine_input_facts` finds is the
// answer. The dispatcher has by then looked at the folder of `paths.video`, when one is given.
Outcome combine_inputs(App&, const Args& args) {
    auto given = args.read(arg<core::records::InputPaths>("paths"));
    if (!given) return core::fail(given.error());
    auto& [paths] = *given;
    return json_answer(core::combine::combine_input_facts(paths));
}

// Its row in the command table names no film, so no folder is looked at before the body runs; a
// failed measurement is answered with its own error.
Outcome combine_levels(App&, const Args& args) {
    auto given = args.read(arg<std::filesystem::path>("path"));
    if (!given) return core::fail(given.error());
    auto& [path] = *given;
    auto levels = core::combine::combine_levels_measure(path);
    if (!levels) return error_answer(levels.error());
    return json_answer(*levels);
}

Outcome combine_moments(App&, const Args& args) {
    auto given = args.read(arg<std::filesystem::path>("video"));
    if (!given) return core::fail(given.error());
    auto& [video] = *given;
    auto moments = core::combine::combine_best_moments(video, 12);
    if (!moments) return error_answer(moments.error());
    return json_answer(*moments);
}

// `enhance` and `place` may be absent or null and then count as false and 0.5; the other four must
// be readable or the call is refused.
Outcome combine_frame(App&, const Args& args) {
    auto given = args.read(arg<std::filesystem::path>("video"), arg<std::uint64_t>("atMs"),
                           arg<std::uint32_t>("width"), arg<std::uint32_t>("height"),
                           arg<std::optional<bool>>("enhance"), arg<std::optional<double>>("place"));
    if (!given) return core::fail(given.error());
    auto& [video, at_ms, width, height, enhance, place] = *given;
    // Both ends are allowed and each side is judged alone: 4096 by 16 passes, 15 by 1080 does not.
    // This comes before the film is opened, so a refused size costs no work on it.
    auto supported = [](std::uint32_t side) { return side >= 16 && side <= 4096; };
    if (!supported(width) || !supported(height)) return core::fail("That picture size is not supported.");
    auto jpeg = core::combine::combine_frame_image(video, at_ms, width, height, enhance.value_or(false),
                                                   place.value_or(0.5));
    if (!jpeg) return error_answer(jpeg.error());
    // Answered as raw bytes, so the picture is not written out as JSON text.
    return Answer(Bytes{std::move(jpeg).value()});
}

// The picture comes as a JSON array of byte values, because a bytes payload has no keys and could
// not carry `dir` and `name` beside it.
Outcome combine_save_cover(App&, const Args& args) {
    auto given = args.read(arg<std::filesystem::path>("dir"), arg<std::string>("name"),
                           arg<std::vector<std::uint8_t>>("jpeg"));
    if (!given) return core::fail(given.error());
    auto& [dir, name, jpeg] = *given;
    // Built from the iterator range, which keeps zero bytes; a C string would end at the first
    // one.
    auto saved = core::combine::combine_save_cover_file(dir, name, std::string(jpeg.begin(), jpeg.end()));
    if (!saved) return error_answer(saved.error());
    return json_answer(*saved);
}

Outcome combine_episodes(App&, const Args& args) {
    auto given = args.read(arg<std::filesystem::path>("video"), arg<std::uint32_t>("everyS"),
                           arg<std::string>("title"));
    if (!given) return core::fail(given.error());
    auto& [video, every_s, title] = *given;
    // In seconds, both ends allowed: 60 and 21600 (6 × 3600) pass, 59 and 21601 do not.
    if (every_s < 60 || every_s > 21600) return core::fail("An episode is between 1 minute and 6 hours long.");
    // A bare "film.mp4" has an empty parent, and "episodes" would then be relative to the
    // process's working directory. With "films/a/film.mp4" the episodes go to "films/a/episodes".
    if (!video.has_parent_path()) return core::fail("That film is not in a folder.");
    auto episodes =
        core::combine::combine_split_episodes(video, every_s, video.parent_path() / "episodes", title);
    if (!episodes) return error_answer(episodes.error());
    return json_answer(*episodes);
}

// Reads the saved settings on each call, so the quote follows the latest ones. As a task command
// it has a thread of its own and does not wait for the pool.
Outcome combine_art_quote(App& app, const Args&) {
    auto settings = saved_settings(app);
    if (!settings) return error_answer(settings.error());
    return json_answer(core::prices::quote_cost(*settings, "gemini_art", 1.0));
}

Outcome combine_art_plan(App& app, const Args& args) {
    auto given = args.read(arg<std::filesystem::path>("video"), arg<std::vector<std::uint64_t>>("atMs"),
                           arg<std::string>("title"), arg<std::optional<std::filesystem::path>>("subs"),
                           arg<std::optional<double>>("confirmedUsd"));
    if (!given) return core::fail(given.error());
    auto& [video, at_ms, title, subs, confirmed] = *given;
    auto settings = saved_settings(app);
    if (!settings) return error_answer(settings.error());

    // Only whether `confirmedUsd` was sent is passed on, not the amount: 0.0 counts as given, null
    // or absent does not. An error here ends the call before the web request.
    auto inputs = core::combine::combine_art_plan_inputs(*settings, confirmed.has_value(), at_ms, video, subs);
    if (!inputs) return error_answer(inputs.error());
    // The receiver from `closing` lets a closing window end this wait, which otherwise holds a
    // pool thread until the service answers.
    auto plan = core::engines::gemini_art_choose_frames(app.roots.gemini, *settings, title, inputs->lines,
                                                        inputs->stills, app.closing.subscribe());
    if (!plan) return error_answer(plan.error());
    return json_answer(*plan);
}

// Works in two steps, each able to end the call: the stills are taken from the film first, then
// the picture is drawn from them, so a film that gives no stills starts no drawing.
Outcome combine_art(App& app, const Args& args) {
    auto given = args.read(arg<std::filesystem::path>("video"), arg<std::vector<std::uint64_t>>("atMs"),
                           arg<core::records::ArtKind>("kind"), arg<std::optional<double>>("confirmedUsd"));
    if (!given) return core::fail(given.error());
    auto& [video, at_ms, kind, confirmed] = *given;
    auto settings = saved_settings(app);
    if (!settings) return error_answer(settings.error());

    auto stills = core::combine::combine_art_frames(*settings, confirmed.has_value(), at_ms, video);
    if (!stills) return error_answer(stills.error());
    // `publish_timings` sets the pause between polls and the longest wait in all; the pool thread
    // is held for that time unless the window closes first.
    auto picture =
        core::engines::gemini_art_draw(kind, *stills, app.publish_timings, app.closing.subscribe());
    if (!picture) return error_answer(picture.error());
    return Answer(Bytes{std::move(picture).value()});
}

}  // namespace app::commands
