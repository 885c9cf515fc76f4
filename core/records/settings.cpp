#include "core/records/settings.hpp"

#include <cstdlib>
#include <system_error>

#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/read_file.hpp"

namespace core::records {
namespace {

constexpr const char* file_name = "settings.json";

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
    auto bytes = library::read_whole_file(data_dir / file_name);
    if (!bytes) return default_settings();
    auto read = json::from_json_bytes<Settings>(*bytes);
    if (!read) return default_settings();
    return std::move(read).value();
}

Result<void> save_settings(const std::filesystem::path& data_dir, const Settings& settings) {
    auto text = json::to_pretty_json(settings);
    if (!text) return fail(CoreError::message(text.error().text()));
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec) return fail(CoreError::io(ec));
    return library::write_atomic(data_dir / file_name, *text);
}

}  // namespace core::records
