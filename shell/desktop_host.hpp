#pragma once
// The application's host in the desktop window: events go to the page, folders open to the
// asset server, and the data folder is the one the identifier names.

#include <filesystem>
#include <mutex>
#include <string_view>

#include "app/host.hpp"
#include "shell/shell_state.hpp"

namespace shell {

class DesktopHost final : public app::Host {
public:
    explicit DesktopHost(ShellState& state) : state_(state) {}

    void emit(std::string_view event, const std::string& payload) override;
    core::Result<void> allow_asset_folder(const std::filesystem::path& folder) override;
    core::Result<std::filesystem::path> app_data_dir() override;
    void error_line(std::string_view line) override;

private:
    ShellState& state_;
    std::mutex error_mutex_;
};

}  // namespace shell
