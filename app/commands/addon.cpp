// Commands of the offline add-on.

#include "app/commands/commands.hpp"
#include "core/addon/install.hpp"

namespace app::commands {

Outcome addon_status(App&, const Args&) { return json_answer(core::addon::read_addon_status()); }

}  // namespace app::commands
