/*
 * Words the errors of helper installation: one for a name that cannot be installed, one for an
 * installer run that did not bring the helper.
 */
#include "core/helpers/install.hpp"

#include "core/process/failure.hpp"
#include "core/records/addon_line.hpp"

namespace core::helpers {

CoreError not_an_installed_helper(std::string_view name) {
    return CoreError::message("`" + std::string(name) + "` is not a helper this app installs.");
}

CoreError installer_failure(std::string_view tool, bool update, std::string_view name, const process::ChildExit& run) {
    // The last line that says anything, for the user to read why it failed.
    std::string text = process::child_output_text(run.stdout_bytes, run.stderr_bytes);
    std::string reason = records::last_nonempty_line("", text).value_or("no reason given");
    // When a signal ended the installer, that sentence replaces the last output line, which may be
    // ordinary progress and say nothing of the sudden end.
    if (auto ended = process::ended_by_signal_sentence(tool, run, process::error_tail(text)))
        reason = std::move(*ended);
    return CoreError::message(std::string(tool) + " could not " + (update ? "update" : "install") + " " +
                              std::string(name) + ": " + reason);
}

}  // namespace core::helpers
