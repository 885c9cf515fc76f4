#pragma once
// What the application needs of the program that hosts it: the desktop window, or the headless
// host the tests drive. A Windows window only adds another host.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace app {

class Host {
public:
    virtual ~Host() = default;

    /// Sends an event with its JSON payload to every listener of the page; failures are dropped.
    virtual void emit(std::string_view event, const std::string& payload) = 0;
    /// Opens a folder, with everything below it, to the page's asset server; the scope only grows.
    virtual core::Result<void> allow_asset_folder(const std::filesystem::path& folder) = 0;
    /// Returns the application's data folder (where settings.json lives).
    virtual core::Result<std::filesystem::path> app_data_dir() = 0;
    /// Writes one line to the standard error stream.
    virtual void error_line(std::string_view line) = 0;
};

}  // namespace app
