/*
 * Does the start-up work on a pool thread: it waits for the films folder, pauses interrupted work
 * film by film, then reports the helpers. The work counts as a call from before it is queued, so
 * each way out must end that call exactly once.
 */
#include "app/startup.hpp"

#include "core/chain/restart.hpp"
#include "core/helpers/lookup.hpp"
#include "core/jobs/recovery.hpp"
#include "core/library/library.hpp"
#include "core/records/settings.hpp"
#include "core/text/utf8.hpp"

namespace app {

void pause_interrupted_work(const std::filesystem::path& library_dir) {
    for (const auto& film : core::library::list_folder(library_dir)) {
        core::jobs::pause_interrupted_jobs(film.dir);
        core::chain::pause_chain_after_restart(film.dir);
    }
}

std::string helpers_line() {
    std::string line = "helpers:";
    for (const char* name : {"ffmpeg", "ffprobe", "yt-dlp"}) {
        auto found = core::helpers::find_helper(name);
        line += std::string(" ") + name + "=" + (found ? core::text::lossy_utf8(found->string()) : "missing");
    }
    return line;
}

void start_up(App& app, bool holds_data_folder) {
    if (auto data = app.host.app_data_dir()) {
        const auto settings = core::records::load_settings(*data);
        // None comes back only when the looks were closed, so the rest, the helpers line included,
        // is dropped.
        if (!app.folders.wait_for_films_folder(settings.library_dir)) return;
        if (holds_data_folder) pause_interrupted_work(settings.library_dir);
    }
    app.host.error_line(helpers_line());
}

void setup(App& app, bool holds_data_folder) {
    app.calls.begin();
    // Ends the call however the work ends.
    struct Ended {
        App& app;
        ~Ended() { app.calls.end(); }
    };
    auto started = app.pool.run([&app, holds_data_folder] {
        Ended ended{app};
        start_up(app, holds_data_folder);
    });
    if (!started) {
        app.host.error_line("The start-up work could not start: " + started.error());
        // The work never ran, so no `Ended` gives back the count taken above.
        app.calls.end();
    }
}

}  // namespace app
