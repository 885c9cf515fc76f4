// Commands of the helper programs: their state, and installing or updating one the way this
// system does it.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/commands.hpp"
#include "core/helpers/install.hpp"
#include "core/helpers/lookup.hpp"

namespace app::commands {

namespace {

// uv is left out: the add-on installs it when it needs it, and the user never runs it.
constexpr std::array<std::string_view, 3> shown_helpers = {"ffmpeg", "ffprobe", "yt-dlp"};

Outcome tool_answer(const core::Result<core::helpers::ToolStatus>& status) {
    if (!status) return error_answer(status.error());
    return json_answer(*status);
}

}  // namespace

Outcome tool_statuses(App&, const Args&) {
    std::vector<core::helpers::ToolStatus> statuses;
    for (std::string_view name : shown_helpers) statuses.push_back(core::helpers::helper_version(name));
    return json_answer(statuses);
}

Outcome install_tool(App&, const Args& args) {
    auto given = args.read(arg<std::string>("name"));
    if (!given) return core::fail(given.error());
    auto& [name] = *given;
    return tool_answer(core::helpers::install_helper(name));
}

Outcome update_tool(App&, const Args& args) {
    auto given = args.read(arg<std::string>("name"));
    if (!given) return core::fail(given.error());
    auto& [name] = *given;
    return tool_answer(core::helpers::update_helper(name));
}

Outcome download_tool(App&, const Args&) { return json_answer(core::helpers::helper_version("yt-dlp")); }

}  // namespace app::commands
