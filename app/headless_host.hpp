#pragma once
// A host without a window: the tests send named calls with JSON arguments and read the answers,
// the events and the lines written to the standard error stream.

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/call.hpp"
#include "app/host.hpp"

namespace app {

class HeadlessHost final : public Host {
public:
    explicit HeadlessHost(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

    void emit(std::string_view event, const std::string& payload) override;
    core::Result<void> allow_asset_folder(const std::filesystem::path& folder) override;
    core::Result<std::filesystem::path> app_data_dir() override;
    void error_line(std::string_view line) override;

    /// Makes app_data_dir fail with the given text (a resolver that cannot find the folder).
    void fail_data_dir(std::string text) { data_dir_error_ = std::move(text); }

    struct Event {
        std::string name;
        std::string payload;
    };
    std::vector<Event> events() const;
    std::vector<std::string> error_lines() const;
    std::vector<std::filesystem::path> allowed_folders() const;

private:
    mutable std::mutex mutex_;
    std::filesystem::path data_dir_;
    std::optional<std::string> data_dir_error_;
    std::vector<Event> events_;
    std::vector<std::string> error_lines_;
    std::vector<std::filesystem::path> allowed_;
};

/// Calls a command as the page would and waits for its answer ("Command … not found" included).
Outcome call_command(App& app, std::string_view name, std::string_view json_args);
/// The same with a raw-bytes payload.
Outcome call_command_bytes(App& app, std::string_view name, std::string bytes);

}  // namespace app
