/*
 * Carries out the application's host calls by passing each on to the shell state or the core
 * library.
 */
#include "shell/desktop_host.hpp"

#include <iostream>

#include "core/paths.hpp"

namespace shell {

void DesktopHost::emit(std::string_view event, const std::string& payload) { state_.emit(event, payload); }

core::Result<void> DesktopHost::allow_asset_folder(const std::filesystem::path& folder) {
    return state_.scope.allow_folder(folder);
}

core::Result<std::filesystem::path> DesktopHost::app_data_dir() { return core::app_data_dir(); }

void DesktopHost::error_line(std::string_view line) {
    // Held through the flush, so lines from two threads do not mix.
    std::lock_guard lock(error_mutex_);
    std::cerr << line << '\n' << std::flush;
}

}  // namespace shell
