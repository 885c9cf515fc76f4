// Commands of the library: the films with their files, a new film, keeping an output whose inputs
// changed, and the search across every film.

#include <filesystem>
#include <string>
#include <vector>

#include "app/commands/commands.hpp"
#include "core/chain/restart.hpp"
#include "core/jobs/hold.hpp"
#include "core/library/facts.hpp"
#include "core/library/film.hpp"
#include "core/library/library.hpp"
#include "core/library/search.hpp"
#include "core/records/chain.hpp"
#include "core/records/settings.hpp"

namespace app::commands {

namespace {

using core::records::Film;
using core::records::FilmView;

// The answer holds at most this many hits from cues; titles are never cut.
constexpr std::size_t search_limit = 200;

FilmView film_view(App& app, Film film) {
    // A source replaced since its facts were read shows its own length; a film whose record does
    // not say which file they came from keeps them until a step or a quote reads them again.
    (void)core::library::refresh_film_facts(film, core::library::UnknownFacts::keep);
    FilmView view;
    view.dir = film.dir;
    view.version = film.manifest.version;
    view.title = film.manifest.title;
    view.stem = film.manifest.stem;
    view.source = film.manifest.source;
    view.facts = film.manifest.facts;
    view.created_at = film.manifest.created_at;
    // A folder whose files cannot be listed still shows the film, so the user can reach it.
    if (auto files = core::library::list_film_files(film)) view.files = std::move(files).value();
    view.chain = core::records::load_chain(film.dir);
    // Read before asking whether its dub runs: a record left running with no dub behind it (one
    // that stopped as its folder was renamed) reads as paused, as after a restart, so that the
    // dub can go on from there. One that another copy of the program runs stands as it is.
    if (view.chain && !app.chains.contains(film.dir)) {
        core::jobs::HoldLook look = core::jobs::look_at_hold(film.dir, core::jobs::chain_hold_name);
        if (look.holder == core::jobs::Holder::another_process)
            view.dub_in_another_window = true;
        else if (look.holder == core::jobs::Holder::another_computer)
            view.dub_on_another_computer = std::move(look.computer);
        else
            core::chain::pause_left_running(*view.chain);
    }
    return view;
}

}  // namespace

Outcome list_films(App& app, const Args&) {
    auto library = reached_films_folder(app);
    if (!library) return error_answer(library.error());
    auto films = core::library::read_films_folder(*library);
    if (!films) return error_answer(films.error());
    std::vector<FilmView> views;
    for (const Film& film : *films) views.push_back(film_view(app, film));
    return json_answer(views);
}

Outcome create_film(App& app, const Args& args) {
    auto given = args.read(arg<std::filesystem::path>("path"));
    if (!given) return core::fail(given.error());
    auto& [path] = *given;
    auto library = reached_films_folder(app);
    if (!library) return error_answer(library.error());
    auto film = core::library::create_film_from_source(*library, path);
    if (!film) return error_answer(film.error());
    return json_answer(film_view(app, *film));
}

Outcome accept_inputs(App&, const Args& args) {
    auto given = args.read(arg<std::filesystem::path>("dir"), arg<std::string>("name"));
    if (!given) return core::fail(given.error());
    auto& [dir, name] = *given;
    auto film = core::library::load_film(dir);
    if (!film) return error_answer(film.error());
    if (auto accepted = core::library::accept_file_inputs(*film, name); !accepted)
        return error_answer(accepted.error());
    return null_answer();
}

Outcome search_library(App& app, const Args& args) {
    auto given = args.read(arg<std::string>("query"));
    if (!given) return core::fail(given.error());
    auto& [query] = *given;
    auto library = reached_films_folder(app);
    if (!library) return error_answer(library.error());
    return json_answer(core::library::search_films(*library, query, search_limit));
}

}  // namespace app::commands
