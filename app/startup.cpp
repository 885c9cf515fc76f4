#include "app/startup.hpp"

#include "core/chain/restart.hpp"
#include "core/helpers/lookup.hpp"
#include "core/jobs/recovery.hpp"
#include "core/library/library.hpp"
#include "core/paths.hpp"
#include "core/records/settings.hpp"
#include "core/text/utf8.hpp"

namespace app {

void pause_interrupted_work(App& app) {
    auto data = app.host.app_data_dir();
    if (!data) return;
    auto settings = core::records::load_settings(*data);
    for (const auto& film : core::library::list_folder(settings.library_dir)) {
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

void setup(App& app, bool holds_data_folder) {
    if (holds_data_folder) pause_interrupted_work(app);
    app.host.error_line(helpers_line());
    if (auto data = app.host.app_data_dir()) {
        auto settings = core::records::load_settings(*data);
        // As the films are listed: under the folder as the system names it.
        if (auto allowed = app.host.allow_asset_folder(core::folder_on_disk(settings.library_dir)); !allowed)
            app.host.error_line("asset scope: " + allowed.error().message());
    }
}

}  // namespace app
