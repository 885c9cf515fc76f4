#include "app/command_table.hpp"

#include <array>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "app/commands/commands.hpp"
#include "core/library/film_folder.hpp"
#include "core/records/combine.hpp"
#include "core/records/combine_commands.hpp"
#include "core/records/publish.hpp"
#include "core/records/transcribe.hpp"
#include "core/records/translate_commands.hpp"
#include "core/records/voice_commands.hpp"

namespace app {

namespace {

using enum RunKind;
namespace c = commands;
namespace fs = std::filesystem;

// Where a call names the film it reads: the film's folder, a file of it, or a request holding
// either. The argument is read as the body reads it; one that does not read names no film here.
template <class T>
std::optional<T> given(const Args& args, std::string_view key) {
    auto read = args.read(arg<T>(key));
    if (!read) return std::nullopt;
    return std::get<0>(std::move(read).value());
}

std::optional<fs::path> folder_of(const std::optional<fs::path>& file) {
    if (!file) return std::nullopt;
    return file->parent_path();
}

template <class Request>
std::optional<fs::path> dir_in(const Args& args, std::string_view key) {
    auto request = given<Request>(args, key);
    if (!request) return std::nullopt;
    return request->dir;
}

std::optional<fs::path> film_dir(const Args& args) { return given<fs::path>(args, "dir"); }
std::optional<fs::path> film_of_path(const Args& args) { return folder_of(given<fs::path>(args, "path")); }
std::optional<fs::path> film_of_video(const Args& args) { return folder_of(given<fs::path>(args, "video")); }
std::optional<fs::path> film_of_plan(const Args& args) { return dir_in<core::records::Plan>(args, "plan"); }
std::optional<fs::path> film_of_transcribe(const Args& args) {
    return dir_in<core::records::StartTranscribe>(args, "req");
}
std::optional<fs::path> film_of_voice(const Args& args) { return dir_in<core::records::StartVoice>(args, "req"); }
std::optional<fs::path> film_of_publish(const Args& args) {
    return dir_in<core::records::PublishSettings>(args, "settings");
}
std::optional<fs::path> film_of_inputs(const Args& args) {
    auto paths = given<core::records::InputPaths>(args, "paths");
    if (!paths) return std::nullopt;
    return folder_of(paths->video);
}
std::optional<fs::path> film_of_combine(const Args& args) {
    auto settings = given<core::records::CombineSettings>(args, "settings");
    if (!settings) return std::nullopt;
    return folder_of(settings->video);
}

// Every command of the page. A row whose body is null is a feature not built yet: this table is
// the one list of what is missing.
constexpr std::array<Command, 73> table = {{
    {"get_settings", at_once, c::get_settings},
    {"set_settings", at_once, c::set_settings},
    {"pause_job", at_once, c::pause_job},
    {"resume_job", pool, c::resume_job, film_dir},
    {"addon_status", at_once, c::addon_status},
    {"debug_log", at_once, c::debug_log},
    {"price_table", at_once, c::price_table},
    {"list_films", pool, c::list_films},
    {"create_film", pool, c::create_film},
    {"accept_inputs", pool, c::accept_inputs, film_dir},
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
    {"discard_job", pool, c::discard_job, film_dir},
    {"transcribe_quote", pool, c::transcribe_quote, film_dir},
    {"start_transcribe", pool, c::start_transcribe, film_of_transcribe},
    {"open_transcript", pool, c::open_transcript, film_of_path},
    {"save_transcript", pool, c::save_transcript, film_of_path},
    {"translate_open", pool, c::translate_open, film_dir},
    {"translate_quote", pool, c::translate_quote, film_of_plan},
    {"start_translate", pool, c::start_translate, film_of_plan},
    {"translate_progress", pool, c::translate_progress, film_dir},
    {"translate_save", pool, c::translate_save, film_of_path},
    {"translate_keep", pool, c::translate_keep, film_of_path},
    {"translate_alternatives", pool, c::translate_alternatives, film_of_plan},
    {"translate_save_glossary", pool, c::translate_save_glossary, film_dir},
    {"translate_clear_proposals", pool, c::translate_clear_proposals, film_of_path},
    {"download_info", pool, c::download_info},
    {"download_start", pool, c::download_start},
    {"download_clear", pool, c::download_clear},
    {"chain_run", pool, c::chain_run, film_dir},
    {"voice_open", pool, c::voice_open, film_dir},
    {"voice_quote", pool, c::voice_quote, film_dir},
    {"voice_save", pool, c::voice_save, film_dir},
    {"start_voice", pool, c::start_voice, film_of_voice},
    {"voice_keep", pool, c::voice_keep, film_dir},
    {"voice_sex_quote", pool, c::voice_sex_quote, film_dir},
    {"voice_guess_sex", pool, c::voice_guess_sex, film_dir},
    {"combine_inputs", pool, c::combine_inputs, film_of_inputs},
    {"combine_levels", pool, c::combine_levels},
    {"combine_moments", pool, c::combine_moments, film_of_video},
    {"combine_frame", pool, c::combine_frame, film_of_video},
    {"combine_save_cover", pool, c::combine_save_cover, film_dir},
    {"combine_episodes", pool, c::combine_episodes, film_of_video},
    {"start_combine", pool, c::start_combine, film_of_combine},
    {"combine_art_plan", pool, c::combine_art_plan, film_of_video},
    {"combine_art_quote", task, c::combine_art_quote},
    {"combine_art", pool, c::combine_art, film_of_video},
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
    {"publish_found", pool, c::publish_found, film_dir},
    {"publish_tint", pool, c::publish_tint},
    {"start_publish", pool, c::start_publish, film_of_publish},
}};

Outcome run_body(const Command& command, App& app, const Args& args) {
    if (!command.body) return core::fail("The " + std::string(command.name) + " command is not built yet.");
    try {
        // The film's folder is looked at first, on a thread of its own: one that does not answer is
        // said so at once, and one that went since the page last listed it is not read from
        // anywhere else.
        if (command.film)
            if (auto dir = command.film(args)) {
                auto seen = app.folders.film_folder(*dir);
                if (!seen) return error_answer(seen.error());
                if (seen->missing) return error_answer(core::library::film_folder_gone(*dir));
            }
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
