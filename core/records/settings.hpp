#pragma once
// The application's settings, kept as settings.json in its data folder. Every key may be left
// out and takes its default; a file that breaks any rule gives the defaults for every key.

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "core/error.hpp"
#include "core/json/record.hpp"

namespace core::records {

/// Returns the default library folder: HOME (else USERPROFILE, else nothing) joined with Movies/Morvell.
std::filesystem::path default_library_dir();

struct Settings {
    // Read from the environment whenever a record is made, so each read sees the current one.
    std::filesystem::path library_dir = default_library_dir();
    double dont_ask_under_usd = 0.0;
    std::string translate_engine = "gemini";
    std::string gemini_model = "gemini-3.8-flash";
    std::string claude_model = "sonnet";
    std::string azure_region = "southeastasia";
    std::string voice_engine = "azure";
    std::map<std::string, double> rates;  // the user's own price per engine key
    std::string orvanta_url = "https://www.orvanta.com";
    std::string orvanta_email;
    std::string telmaro_url = "https://www.telmaro.com";
    std::string telmaro_email;

    friend bool operator==(const Settings&, const Settings&) = default;
};
constexpr auto describe(std::type_identity<Settings>) {
    using namespace core::json;
    return record<Settings>("Settings", field("library_dir", &Settings::library_dir, defaulted),
                            field("dont_ask_under_usd", &Settings::dont_ask_under_usd, defaulted),
                            field("translate_engine", &Settings::translate_engine, defaulted),
                            field("gemini_model", &Settings::gemini_model, defaulted),
                            field("claude_model", &Settings::claude_model, defaulted),
                            field("azure_region", &Settings::azure_region, defaulted),
                            field("voice_engine", &Settings::voice_engine, defaulted),
                            field("rates", &Settings::rates, defaulted),
                            field("orvanta_url", &Settings::orvanta_url, defaulted),
                            field("orvanta_email", &Settings::orvanta_email, defaulted),
                            field("telmaro_url", &Settings::telmaro_url, defaulted),
                            field("telmaro_email", &Settings::telmaro_email, defaulted));
}

/// Returns the settings every absent key falls back to, reading the environment now.
Settings default_settings();

/// Reads settings.json in the data folder; a missing, unreadable or faulty file gives the defaults.
Settings load_settings(const std::filesystem::path& data_dir);

/// Writes the whole record, pretty, as settings.json in the data folder, making the folder if needed.
/// An amount that is not a finite number is refused with a sentence, and nothing is saved.
///
/// A settings.json that is there but cannot be read is first kept beside it, as
/// settings.unreadable.json (or "settings.unreadable 2.json" and so on), so the user's own
/// values are never lost to the defaults; when that fails, nothing is saved.
Result<void> save_settings(const std::filesystem::path& data_dir, const Settings& settings);

/// Loads the settings, lets `change` alter them and saves them, with no other save of this
/// process in between, so two changes made at once both stay. Returns the record saved.
Result<Settings> update_settings(const std::filesystem::path& data_dir,
                                 const std::function<void(Settings&)>& change);

}  // namespace core::records
