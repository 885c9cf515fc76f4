#include "core/records/settings.hpp"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/read_file.hpp"

namespace core::records {
namespace {

constexpr const char* file_name = "settings.json";

// Every save of settings.json in this process, and every load-change-save, takes this lock.
std::mutex& settings_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<Settings> read_settings_file(const std::filesystem::path& file) {
    auto bytes = library::read_whole_file(file, library::record_file_limit);
    if (!bytes) return std::nullopt;
    auto read = json::from_json_bytes<Settings>(*bytes);
    if (!read) return std::nullopt;
    return std::move(read).value();
}

bool exists_at_all(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    return !ec && status.type() != std::filesystem::file_type::not_found;
}

// Keeps an unreadable settings.json under a free name beside it before it is replaced. A second
// name for the same bytes needs no read permission and leaves settings.json in place; where the
// file system has no hard links the file is moved aside instead.
Result<void> keep_unreadable(const std::filesystem::path& data_dir, const std::filesystem::path& file) {
    std::filesystem::path kept = data_dir / "settings.unreadable.json";
    for (unsigned n = 2; exists_at_all(kept); ++n)
        kept = data_dir / ("settings.unreadable " + std::to_string(n) + ".json");
    std::error_code ec;
    std::filesystem::create_hard_link(file, kept, ec);
    if (!ec) return {};
    std::filesystem::rename(file, kept, ec);
    if (!ec) return {};
    return fail(CoreError::io(ec));
}

// The sentence that refuses an amount which would be written null: the file would then read as
// the defaults whole, and the user's folder and choices would seem lost.
std::optional<std::string> unsavable_amount(const Settings& settings) {
    constexpr const char* not_saved = " is not a finite number, so the settings were not saved.";
    if (!std::isfinite(settings.dont_ask_under_usd))
        return std::string("The amount under which no confirmation is asked") + not_saved;
    for (const auto& [engine, usd] : settings.rates)
        if (!std::isfinite(usd)) return "The price set for " + engine + not_saved;
    return std::nullopt;
}

Result<void> save_locked(const std::filesystem::path& data_dir, const Settings& settings) {
    if (auto refusal = unsavable_amount(settings)) return fail(CoreError::message(std::move(*refusal)));
    auto text = json::to_pretty_json(settings);
    if (!text) return fail(CoreError::json(std::move(text).error()));
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec) return fail(CoreError::io(ec));
    const std::filesystem::path file = data_dir / file_name;
    if (exists_at_all(file) && !read_settings_file(file)) {
        if (auto kept = keep_unreadable(data_dir, file); !kept) return kept;
    }
    return library::write_atomic(file, *text);
}

}  // namespace

std::filesystem::path default_library_dir() {
    std::filesystem::path home;
    if (const char* h = std::getenv("HOME")) {
        home = h;
    } else if (const char* p = std::getenv("USERPROFILE")) {
        home = p;
    }
    return home / "Movies" / "Morvell";
}

Settings default_settings() { return Settings{}; }

Settings load_settings(const std::filesystem::path& data_dir) {
    if (auto read = read_settings_file(data_dir / file_name)) return std::move(*read);
    return default_settings();
}

Result<void> save_settings(const std::filesystem::path& data_dir, const Settings& settings) {
    std::lock_guard lock(settings_mutex());
    return save_locked(data_dir, settings);
}

Result<Settings> update_settings(const std::filesystem::path& data_dir,
                                 const std::function<void(Settings&)>& change) {
    std::lock_guard lock(settings_mutex());
    Settings settings = load_settings(data_dir);
    change(settings);
    if (auto saved = save_locked(data_dir, settings); !saved) return fail(std::move(saved).error());
    return settings;
}

}  // namespace core::records
