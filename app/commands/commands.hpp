#pragma once
// The bodies of the commands, by family; the table in command_table.cpp names which is which.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/call.hpp"
#include "core/engines/azure_speech.hpp"
#include "core/engines/gemini.hpp"
#include "core/engines/openai_images.hpp"
#include "core/engines/scribe.hpp"
#include "core/json/record.hpp"
#include "core/records/settings.hpp"
#include "core/records/voice_draft.hpp"

namespace app::commands {

// settings.cpp
/// The settings saved in the application's data folder, or why that folder is unknown.
core::Result<core::records::Settings> saved_settings(App& app);
/// The films folder of the settings, once a look at it has come back; the look's sentence when it
/// does not answer (`FolderLooks::films_folder`).
core::Result<std::filesystem::path> reached_films_folder(App& app);
Outcome get_settings(App& app, const Args& args);
Outcome set_settings(App& app, const Args& args);
Outcome debug_log(App& app, const Args& args);

// addon.cpp
Outcome addon_status(App& app, const Args& args);
Outcome addon_install(App& app, const Args& args);
Outcome addon_update(App& app, const Args& args);

// films.cpp
Outcome list_films(App& app, const Args& args);
Outcome create_film(App& app, const Args& args);
Outcome accept_inputs(App& app, const Args& args);
Outcome search_library(App& app, const Args& args);

// tools.cpp
Outcome tool_statuses(App& app, const Args& args);
Outcome install_tool(App& app, const Args& args);
Outcome update_tool(App& app, const Args& args);
Outcome download_tool(App& app, const Args& args);

// keys.cpp

/// What a service said of a saved key; answered as a bare JSON string.
enum class KeyCheck { valid, invalid, unknown };
constexpr auto describe(std::type_identity<KeyCheck>) {
    using namespace core::json;
    return enumeration<KeyCheck>(
        "KeyCheck", {{"valid", KeyCheck::valid}, {"invalid", KeyCheck::invalid}, {"unknown", KeyCheck::unknown}});
}

/// How the key check reaches the services beyond the fixed roots it reads on `App`; the others
/// take their address from their engine (MORV_ASSEMBLYAI_URL, MORV_KIRI_URL).
struct KeyServices {
    // Makes the address of the settings' region, refusing a region that is no region id.
    std::function<core::Result<std::string>(std::string_view region)> azure_endpoint = core::engines::azure_endpoint;
    // How long one check may take in all; one that runs out answers unknown, like a service
    // that cannot be reached.
    std::chrono::milliseconds time_limit{30000};
};

/// Returns the services' own region addresses and time limit.
KeyServices vendor_key_services();

Outcome key_statuses(App& app, const Args& args);
Outcome set_key(App& app, const Args& args);
Outcome delete_key(App& app, const Args& args);
Outcome check_key(App& app, const Args& args);
/// Checks the saved key of a slot as check_key does, against the given services.
Outcome check_key_with(App& app, const Args& args, const KeyServices& services);

// prices.cpp
Outcome price_table(App& app, const Args& args);

// download.cpp
Outcome download_info(App& app, const Args& args);
Outcome download_start(App& app, const Args& args);
Outcome download_clear(App& app, const Args& args);

// jobs.cpp
Outcome pause_job(App& app, const Args& args);
Outcome resume_job(App& app, const Args& args);
Outcome discard_job(App& app, const Args& args);
Outcome list_jobs(App& app, const Args& args);

// combine.cpp
Outcome start_combine(App& app, const Args& args);
Outcome combine_inputs(App& app, const Args& args);
Outcome combine_levels(App& app, const Args& args);
Outcome combine_moments(App& app, const Args& args);
Outcome combine_frame(App& app, const Args& args);
Outcome combine_save_cover(App& app, const Args& args);
Outcome combine_episodes(App& app, const Args& args);
Outcome combine_art_quote(App& app, const Args& args);
Outcome combine_art_plan(App& app, const Args& args);
Outcome combine_art(App& app, const Args& args);

// poster.cpp
Outcome poster_quote(App& app, const Args& args);
Outcome poster_draw(App& app, const Args& args);
Outcome poster_save(App& app, const Args& args);

// publish_form.cpp
Outcome publish_found(App& app, const Args& args);
Outcome publish_tint(App& app, const Args& args);

// split.cpp
Outcome split_source(App& app, const Args& args);
Outcome start_split(App& app, const Args& args);
Outcome split_result(App& app, const Args& args);

// transcribe.cpp
Outcome transcribe_quote(App& app, const Args& args);
Outcome start_transcribe(App& app, const Args& args);
Outcome open_transcript(App& app, const Args& args);
Outcome save_transcript(App& app, const Args& args);

// translate.cpp
Outcome translate_quote(App& app, const Args& args);
Outcome start_translate(App& app, const Args& args);
Outcome translate_open(App& app, const Args& args);
Outcome translate_progress(App& app, const Args& args);
Outcome translate_save(App& app, const Args& args);
Outcome translate_keep(App& app, const Args& args);
Outcome translate_alternatives(App& app, const Args& args);
Outcome translate_save_glossary(App& app, const Args& args);
Outcome translate_clear_proposals(App& app, const Args& args);

// chain.cpp
Outcome chain_run(App& app, const Args& args);

// publish.cpp
Outcome orvanta_sign_in(App& app, const Args& args);
Outcome orvanta_sign_out(App& app, const Args& args);
Outcome publish_series(App& app, const Args& args);
Outcome publish_genres(App& app, const Args& args);
Outcome start_publish(App& app, const Args& args);

// voice.cpp
/// The voice engine the settings in the application's data folder choose (the test tone when
/// MORV_VOICE_FIXTURE is set), or why that folder is unknown.
core::Result<core::records::VoiceChoice> load_voice_setup(App& app);
Outcome voice_open(App& app, const Args& args);
Outcome voice_save(App& app, const Args& args);
Outcome voice_keep(App& app, const Args& args);
Outcome voice_quote(App& app, const Args& args);
Outcome start_voice(App& app, const Args& args);
Outcome voice_guess_sex(App& app, const Args& args);
Outcome voice_sex_quote(App& app, const Args& args);
Outcome voxcpm_local_status(App& app, const Args& args);
Outcome voxcpm_local_install(App& app, const Args& args);
Outcome voxcpm_local_update(App& app, const Args& args);

}  // namespace app::commands
