// Commands that fill the Publish screen's form: the episodes and banner found in a film's
// folder, and a backdrop colour taken from the poster.

#include "app/commands/commands.hpp"
#include "core/publish/found.hpp"
#include "core/publish/tint.hpp"

namespace app::commands {

Outcome publish_found(App&, const Args& args) {
    auto given = args.read(arg<std::filesystem::path>("dir"), arg<std::string>("stem"));
    if (!given) return core::fail(given.error());
    auto& [dir, stem] = *given;
    auto found = core::publish::publish_found_files(dir, stem);
    if (!found) return error_answer(found.error());
    return json_answer(*found);
}

Outcome publish_tint(App&, const Args& args) {
    auto given = args.read(arg<std::filesystem::path>("poster"));
    if (!given) return core::fail(given.error());
    auto& [poster] = *given;
    auto tint = core::publish::poster_tint_color(poster);
    if (!tint) return error_answer(tint.error());
    return json_answer(*tint);
}

}  // namespace app::commands
