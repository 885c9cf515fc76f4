// Commands of the offline add-on.

#include "app/commands/commands.hpp"
#include "core/addon/install.hpp"

namespace app::commands {

namespace {
Outcome addon_answer(const core::Result<core::addon::AddonStatus>& status) {
    if (!status) return error_answer(status.error());
    return json_answer(*status);
}
}  // namespace

Outcome addon_status(App&, const Args&) { return json_answer(core::addon::read_addon_status()); }

// Either may run for tens of minutes; two at once are not stopped here, the page allows one. A
// closing window stops them, as it pauses the jobs.
Outcome addon_install(App& app, const Args&) {
    return addon_answer(core::addon::install_addon(app.closing.subscribe()));
}

Outcome addon_update(App& app, const Args&) {
    return addon_answer(core::addon::update_addon(app.closing.subscribe()));
}

}  // namespace app::commands
