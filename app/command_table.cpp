#include "app/command_table.hpp"

#include <array>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "app/commands/commands.hpp"

namespace app {

namespace {

using enum RunKind;
namespace c = commands;

// Every command of the page. A row whose body is null is a feature not built yet: this table is
// the one list of what is missing.
constexpr std::array<Command, 73> table = {{
    {"get_settings", at_once, c::get_settings},
    {"set_settings", at_once, c::set_settings},
    {"pause_job", at_once, c::pause_job},
    {"resume_job", at_once, c::resume_job},
    {"addon_status", at_once, c::addon_status},
    {"debug_log", at_once, c::debug_log},
    {"price_table", at_once, c::price_table},
    {"list_films", pool, c::list_films},
    {"create_film", pool, c::create_film},
    {"accept_inputs", pool, c::accept_inputs},
    {"search_library", pool, c::search_library},
    {"tool_statuses", pool, c::tool_statuses},
    {"install_tool", pool, c::install_tool},
    {"update_tool", pool, c::update_tool},
    {"download_tool", pool, c::download_tool},
    {"key_statuses", pool, c::key_statuses},
    {"set_key", pool, c::set_key},
    {"delete_key", pool, c::delete_key},
    {"check_key", task, c::check_key},
    {"addon_install", pool, c::addon_install},
    {"addon_update", pool, c::addon_update},
    {"voxcpm_local_install", pool, c::voxcpm_local_install},
    {"voxcpm_local_update", pool, c::voxcpm_local_update},
    {"voxcpm_local_status", task, c::voxcpm_local_status},
    {"list_jobs", pool, c::list_jobs},
    {"discard_job", pool, c::discard_job},
    {"transcribe_quote", pool, c::transcribe_quote},
    {"start_transcribe", pool, c::start_transcribe},
    {"open_transcript", pool, c::open_transcript},
    {"save_transcript", pool, c::save_transcript},
    {"translate_open", pool, c::translate_open},
    {"translate_quote", pool, c::translate_quote},
    {"start_translate", pool, c::start_translate},
    {"translate_progress", pool, c::translate_progress},
    {"translate_save", pool, c::translate_save},
    {"translate_keep", pool, c::translate_keep},
    {"translate_alternatives", pool, c::translate_alternatives},
    {"translate_save_glossary", pool, c::translate_save_glossary},
    {"translate_clear_proposals", pool, c::translate_clear_proposals},
    {"download_info", pool, c::download_info},
    {"download_start", pool, c::download_start},
    {"download_clear", pool, c::download_clear},
    {"chain_run", pool, c::chain_run},
    {"voice_open", pool, c::voice_open},
    {"voice_quote", pool, c::voice_quote},
    {"voice_save", pool, c::voice_save},
    {"start_voice", pool, c::start_voice},
    {"voice_keep", pool, c::voice_keep},
    {"voice_sex_quote", pool, c::voice_sex_quote},
    {"voice_guess_sex", pool, c::voice_guess_sex},
    {"combine_inputs", pool, c::combine_inputs},
    {"combine_levels", pool, c::combine_levels},
    {"combine_moments", pool, c::combine_moments},
    {"combine_frame", pool, c::combine_frame},
    {"combine_save_cover", pool, c::combine_save_cover},
    {"combine_episodes", pool, c::combine_episodes},
    {"start_combine", pool, c::start_combine},
    {"combine_art_plan", pool, c::combine_art_plan},
    {"combine_art_quote", task, c::combine_art_quote},
    {"combine_art", pool, c::combine_art},
    {"split_source", pool, c::split_source},
    {"start_split", pool, c::start_split},
    {"split_result", pool, c::split_result},
    {"poster_quote", task, c::poster_quote},
    {"poster_draw", pool, c::poster_draw},
    {"poster_save", pool, c::poster_save},
    {"orvanta_sign_in", pool, c::orvanta_sign_in},
    {"orvanta_sign_out", pool, c::orvanta_sign_out},
    {"publish_series", task, c::publish_series},
    {"publish_genres", task, c::publish_genres},
    {"publish_found", pool, c::publish_found},
    {"publish_tint", pool, c::publish_tint},
    {"start_publish", pool, c::start_publish},
}};

Outcome run_body(const Command& command, App& app, const Args& args) {
    if (!command.body) return core::fail("The " + std::string(command.name) + " command is not built yet.");
    try {
        return command.body(app, args);
    } catch (const std::exception& e) {
        return core::fail("The " + std::string(command.name) + " command stopped unexpectedly: " + e.what());
    } catch (...) {
        return core::fail("The " + std::string(command.name) + " command stopped unexpectedly.");
    }
}

}  // namespace

std::span<const Command> command_table() { return table; }

const Command* find_command(std::string_view name) {
    // Only names of the same length are compared, byte for byte; nothing is allocated.
    for (const Command& c : table)
        if (c.name.size() == name.size() && c.name == name) return &c;
    return nullptr;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool invoke(App& app, Call call) {
    const Command* command = find_command(call.command);
    if (!command) return false;
    if (command->kind == RunKind::at_once) {
        Args args(command->name, call.payload);
        call.reply(run_body(*command, app, args));
        return true;
    }
    // Every other command runs off the delivering thread: a pool command's body, which may block
    // on files, helper programs and web services, on one of the pool's kept threads; a task
    // command, which only waits on one web request or reads one small file, on a thread of its
    // own, so that it is never held behind bodies that fill the pool.
    app.calls.begin();
    auto held = std::make_shared<Call>(std::move(call));
    auto answer = [&app, command, held]() mutable {
        {
            Args args(command->name, held->payload);
            held->reply(run_body(*command, app, args));
        }
        held.reset();  // the call goes before the application may
        app.calls.end();
    };
    core::Expected<void, std::string> started;
    if (command->kind == RunKind::pool) {
        started = app.pool.run(std::move(answer));
    } else {
        try {
            std::thread(std::move(answer)).detach();
        } catch (const std::system_error& e) {
            started = core::fail("No thread could be started for it: " + std::string(e.what()) + ".");
        }
    }
    if (!started) {
        held->reply(core::fail("The " + std::string(command->name) + " command could not start. " + started.error()));
        app.calls.end();
    }
    return true;
}

}  // namespace app
