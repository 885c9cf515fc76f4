#pragma once
// Settings that only end-to-end tests use. Every one of them is read only when
// MORV_AUTOMATION=1: a normal start ignores them all.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/json/value.hpp"

namespace shell {

struct Automation {
    bool on = false;                                   // MORV_AUTOMATION=1
    std::optional<std::filesystem::path> dialog_file;  // MORV_AUTOMATION_DIALOG: the dialog's answers
    std::optional<std::string> updater_endpoint;       // MORV_UPDATER_ENDPOINT
    std::optional<std::string> updater_pubkey;         // MORV_UPDATER_PUBKEY
    std::optional<std::filesystem::path> updater_ca;   // MORV_UPDATER_CA: a test server's certificate
    std::optional<std::filesystem::path>
        opened_log;                   // MORV_AUTOMATION_OPENED: addresses the opener was given
    bool report_first_paint = false;  // MORV_AUTOMATION_FIRST_PAINT=1: the start-up benchmark
};

/// The script, shared with the benchmark's bare window, that tells the `morvellPaint` message
/// handler when the page has first painted after loading.
inline constexpr const char* first_paint_script =
    "addEventListener('load', () => requestAnimationFrame(() => setTimeout(() =>"
    " window.webkit.messageHandlers.morvellPaint.postMessage(performance.now()), 0)));";

/// Reads the automation settings from the environment.
Automation read_automation();

/// The dialog's scripted answers, taken one line per call.
class ScriptedDialog {
public:
    /// Gives the next answer: the paths chosen, or none for a cancelled dialog (also when the lines ran out).
    std::optional<std::vector<std::string>> next(const std::filesystem::path& file);

private:
    std::mutex mutex_;
    std::size_t line_ = 0;
};

}  // namespace shell
