#pragma once
// The offline add-on's installation: a Python environment made by uv in the per-user folder,
// WhisperX and Demucs installed into it, their models fetched, and a marker file whose presence
// alone means "installed".

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/json/record.hpp"
#include "core/process/child.hpp"

namespace core::addon {

/// Whether an add-on is installed, and its folder.
struct AddonStatus {
    bool installed = false;
    std::filesystem::path dir;

    friend bool operator==(const AddonStatus&, const AddonStatus&) = default;
};
constexpr auto describe(std::type_identity<AddonStatus>) {
    using namespace core::json;
    return record<AddonStatus>("AddonStatus", field("installed", &AddonStatus::installed),
                               field("dir", &AddonStatus::dir));
}

/// The two pinned requirements, in the order they are installed.
inline constexpr std::array<std::string_view, 2> addon_requirements{"whisperx==3.8.6", "demucs==4.1.0"};

/// Returns the per-user data folder: the home folder (HOME, else USERPROFILE, else the account's
/// home folder in the user database) and ".morvell". It is not created here.
std::filesystem::path user_data_dir();

/// Returns the add-on's folder: the per-user data folder and "offline-addon".
std::filesystem::path addon_dir();

/// Returns the add-on environment's own Python interpreter.
std::filesystem::path addon_python();

/// Returns the marker file whose presence means the add-on is installed.
std::filesystem::path addon_marker_path();

/// Returns what every run of the add-on's Python is given on top of the inherited environment:
/// the model caches HF_HOME and TORCH_HOME inside the add-on folder.
std::vector<std::pair<std::string, std::string>> addon_env();

/// Returns a requirement's package name: the text before its first "==".
std::string_view split_requirement(std::string_view requirement);

/// Tells whether the add-on is installed: the marker exists as a regular file. Never fails.
AddonStatus read_addon_status();

/// Answers uv's path. When it cannot be found, it is installed with winget where the system lets
/// the application install it; elsewhere this fails with the sentence that says how to get it and
/// what it was wanted for (`purpose`, e.g. "the offline add-on").
Result<std::filesystem::path> find_or_install_uv(std::string_view purpose);

/// Runs one installation command to its end; a failing exit fails with the step's note and the
/// last non-blank line of the command's output ("no reason given" when there is none).
Result<void> run_install_step(const process::ChildRun& command, std::string_view note);

/// Runs the add-on's prepare method, which downloads the models that need no account.
Result<void> prepare_addon_models(const jobs::ControlReceiver& stop = {});

/// Installs the add-on (or installs it again over an earlier one) and answers its status. A
/// request on `stop` kills the step's program and ends the install as Paused, with no marker.
Result<AddonStatus> install_addon(const jobs::ControlReceiver& stop = {});

/// Upgrades WhisperX and Demucs in place, or installs the add-on when it is not installed;
/// `stop` ends it as it ends an install.
Result<AddonStatus> update_addon(const jobs::ControlReceiver& stop = {});

}  // namespace core::addon
