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

Outcome download_info(App&, const Args& args) {
    auto url = args.get<std::string>("url");
    if (!url) return core::fail(url.error());
    auto playlist = args.get<bool>("playlist");
    if (!playlist) return core::fail(playlist.error());
    auto info = core::download::ytdlp_probe(core::text::trim_white_space(*url), *playlist);
    if (!info) return error_answer(info.error());
    return json_answer(*info);
}

Outcome download_start(App& app, const Args& args) {
    auto request = args.get<core::records::StartDownload>("req");
    if (!request) return core::fail(request.error());
    auto settings = saved_settings(app);
    if (!settings) return error_answer(settings.error());
    auto jobs = core::download::prepare_downloads(settings->library_dir, *request, app.running);
    if (!jobs) return error_answer(jobs.error());
    auto started = app.running.start_download_jobs(std::move(jobs).value());
    if (!started) return error_answer(started.error());
    return json_answer(*started);
}

Outcome download_clear(App&, const Args& args) {
    auto jobs = args.get<std::vector<core::records::DownloadJobRef>>("jobs");
    if (!jobs) return core::fail(jobs.error());
    if (auto cleared = core::download::clear_download_jobs(*jobs); !cleared) return error_answer(cleared.error());
    return null_answer();
}

}  // namespace app::commands
