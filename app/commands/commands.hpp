#pragma once
// The bodies of the commands, by family; the table in command_table.cpp names which is which.

#include "app/app.hpp"
#include "app/call.hpp"

namespace app::commands {

// settings.cpp
Outcome get_settings(App& app, const Args& args);
Outcome set_settings(App& app, const Args& args);
Outcome debug_log(App& app, const Args& args);

// addon.cpp
Outcome addon_status(App& app, const Args& args);

// prices.cpp
Outcome price_table(App& app, const Args& args);

// jobs.cpp
Outcome pause_job(App& app, const Args& args);
Outcome resume_job(App& app, const Args& args);
Outcome discard_job(App& app, const Args& args);

}  // namespace app::commands
