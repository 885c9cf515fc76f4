// Commands of the Download screen: what a link holds, starting downloads, and clearing the
// finished ones. (yt-dlp's own state is download_tool, with the other helper programs.)

#include <filesystem>
#include <string>
#include <vector>

#include "app/commands/commands.hpp"
#include "core/download/probe.hpp"
#include "core/download/requests.hpp"
#include "core/records/download.hpp"
#include "core/records/settings.hpp"
#include "core/text/white_space.hpp"

namespace app::commands {

// Uses nothing from the App, so a link can be looked at even while the films folder does not
// answer. Arguments that cannot be read leave through core::fail; a probe that fails is turned
// into an answer by error_answer.
Outcome download_info(App&, const Args& args) {
    auto given = args.read(arg<std::string>("url"), arg<bool>("playlist"));
    if (!given) return core::fail(given.error());
    auto& [url, playlist] = *given;
    // White space around a pasted link is cut here, so the probe gets the bare address.
    auto info = core::download::ytdlp_probe(core::text::trim_white_space(url), playlist);
    if (!info) return error_answer(info.error());
    return json_answer(*info);
}

// The films folder must answer before any job is prepared, and every job is prepared before one is
// handed to app.running. A failure in either earlier step therefore starts nothing.
Outcome download_start(App& app, const Args& args) {
    auto given = args.read(arg<core::records::StartDownload>("req"));
    if (!given) return core::fail(given.error());
    auto& [request] = *given;
    auto library = reached_films_folder(app);
    if (!library) return error_answer(library.error());
    auto jobs = core::download::prepare_downloads(*library, request, app.running);
    if (!jobs) return error_answer(jobs.error());
    // The prepared jobs are moved into the runner, so `jobs` must not be read after this line.
    auto started = app.running.start_download_jobs(std::move(jobs).value());
    if (!started) return error_answer(started.error());
    return json_answer(*started);
}

// The caller names the jobs to clear by their references, so neither the films folder nor
// app.running is consulted. Success answers null.
Outcome download_clear(App&, const Args& args) {
    auto given = args.read(arg<std::vector<core::records::DownloadJobRef>>("jobs"));
    if (!given) return core::fail(given.error());
    auto& [jobs] = *given;
    if (auto cleared = core::download::clear_download_jobs(jobs); !cleared) return error_answer(cleared.error());
    return null_answer();
}

}  // namespace app::commands
