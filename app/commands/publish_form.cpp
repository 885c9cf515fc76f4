// Commands that fill the Publish screen's form: the episodes and banner found in a film's
// folder, and a backdrop colour taken from the poster.

#include "app/commands/commands.hpp"
#include "core/publish/found.hpp"
#include "core/publish/tint.hpp"

namespace app::commands {

Outcome publish_found(App&, const Args& args) {
    auto dir = args.get<std::filesystem::path>("dir");
    if (!dir) return core::fail(dir.error());
    auto stem = args.get<std::string>("stem");
    if (!stem) return core::fail(stem.error());
    auto found = core::publish::publish_found_files(*dir, *stem);
    if (!found) return error_answer(found.error());
    return json_answer(*found);
}

Outcome publish_tint(App&, const Args& args) {
    auto poster = args.get<std::filesystem::path>("poster");
    if (!poster) return core::fail(poster.error());
    auto tint = core::publish::poster_tint_color(*poster);
    if (!tint) return error_answer(tint.error());
    return json_answer(*tint);
}

}  // namespace app::commands
