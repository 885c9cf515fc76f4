// Commands of the application's settings.

#include <string>

#include "app/commands/commands.hpp"
#include "core/prices/prices.hpp"
#include "core/records/settings.hpp"

namespace app::commands {

using core::records::Settings;

core::Result<Settings> saved_settings(App& app) {
    auto data = app.host.app_data_dir();
    if (!data) return core::fail(std::move(data).error());
    return core::records::load_settings(*data);
}

core::Result<std::filesystem::path> reached_films_folder(App& app) {
    auto settings = saved_settings(app);
    if (!settings) return core::fail(std::move(settings).error());
    if (auto seen = app.folders.films_folder(settings->library_dir); !seen) return core::fail(std::move(seen).error());
    return std::move(settings->library_dir);
}

Outcome get_settings(App& app, const Args&) {
    auto data = app.host.app_data_dir();
    if (!data) return error_answer(data.error());
    return json_answer(core::records::load_settings(*data));
}

Outcome set_settings(App& app, const Args& args) {
    auto given = args.read(arg<Settings>("settings"));
    if (!given) return core::fail(given.error());
    auto& [settings] = *given;
    // A negative price would let every run of its engine start unasked: refused with nothing changed.
    if (auto prices = core::prices::check_own_prices(settings.rates); !prices)
        return error_answer(prices.error());
    // The new films folder is looked at on a thread of its own, never here on the window's, and
    // opened to the page once it answers, even when saving fails.
    app.folders.look_at_films_folder(settings.library_dir);
    auto data = app.host.app_data_dir();
    if (!data) return error_answer(data.error());
    if (auto saved = core::records::save_settings(*data, settings); !saved) return error_answer(saved.error());
    return null_answer();
}

Outcome debug_log(App&, const Args& args) {
    // Read only so that a call without its text answers the argument error; nothing is logged.
    if (auto given = args.read(arg<std::string>("text")); !given) return core::fail(given.error());
    return null_answer();
}

}  // namespace app::commands
