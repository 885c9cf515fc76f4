// Commands of the job list: the jobs of every film and the publish jobs kept elsewhere, pause,
// resume and start over.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/commands/commands.hpp"
#include "core/jobs/recovery.hpp"
#include "core/library/library.hpp"
#include "core/paths.hpp"
#include "core/publish/job.hpp"
#include "core/records/settings.hpp"

namespace app::commands {

Outcome pause_job(App& app, const Args& args) {
    auto given = args.read(arg<std::string>("id"));
    if (!given) return core::fail(given.error());
    auto& [id] = *given;
    if (auto paused = app.running.pause_job(id); !paused) return error_answer(paused.error());
    return null_answer();
}

Outcome resume_job(App& app, const Args& args) {
    auto given = args.read(arg<std::filesystem::path>("dir"), arg<std::string>("id"));
    if (!given) return core::fail(given.error());
    auto& [dir, id] = *given;
    auto job = app.running.resume_job(dir, id);
    if (!job) return error_answer(job.error());
    return json_answer(*job);
}

Outcome discard_job(App& app, const Args& args) {
    auto given = args.read(arg<std::filesystem::path>("dir"), arg<std::string>("id"));
    if (!given) return core::fail(given.error());
    auto& [dir, id] = *given;
    if (auto done = core::jobs::discard_job(app.running, dir, id); !done) return error_answer(done.error());
    return null_answer();
}

Outcome list_jobs(App& app, const Args&) {
    auto reached = reached_films_folder(app);
    if (!reached) return error_answer(reached.error());
    const std::filesystem::path& library = *reached;
    // Taken before any file is read: a job that starts meanwhile shows as its file says.
    const std::vector<std::string> running = app.running.ids();

    std::vector<core::jobs::Job> jobs;
    const std::vector<core::records::Film> films = core::library::list_folder(library);
    for (const core::records::Film& film : films)
        for (core::jobs::Job& job : core::jobs::list_film_jobs(film.dir)) jobs.push_back(std::move(job));
    // A publish job kept beside videos of no film (none was chosen) is known by the record of
    // publish job folders alone; one in a film's folder is listed with the film's jobs already.
    if (auto data = app.host.app_data_dir()) {
        for (core::jobs::Job& job : core::publish::recorded_publish_jobs(*data)) {
            const bool in_film = std::any_of(
                films.begin(), films.end(),
                [&](const core::records::Film& film) { return core::same_place(film.dir, job.dir); });
            if (!in_film) jobs.push_back(std::move(job));
        }
    }
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const core::jobs::Job& a, const core::jobs::Job& b) { return a.updated_at > b.updated_at; });
    return json_answer(core::jobs::listed_jobs(std::move(jobs), running));
}

}  // namespace app::commands
