/*
 * Builds the offline add-on's environment under the per-user folder and later upgrades it in
 * place. An install goes from step to step: find uv, make the folder and the virtual environment,
 * put the pinned packages into it, fetch the models through the add-on's own script, then write
 * the marker file. Each step returns early with its error, so a later one can count on what the
 * earlier ones left on disk. Nothing is remembered in memory between calls: the status is read
 * from the marker each time, and the paths are worked out anew from the per-user folder.
 */
#include "core/addon/install.hpp"

#include <optional>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include "core/addon/script.hpp"
#include "core/helpers/install.hpp"
#include "core/helpers/lookup.hpp"
#include "core/helpers/platform.hpp"
#include "core/library/atomic_write.hpp"
#include "core/process/failure.hpp"
#include "core/records/addon_line.hpp"

namespace core::addon {

namespace {

// The params are left out because the script takes missing ones as an empty object. The newline
// ends the one line the script reads from its input.
constexpr std::string_view prepare_request = "{\"type\":\"request\",\"method\":\"prepare\"}\n";
constexpr std::string_view prepare_note = "Downloading the add-on's models";

// Puts a newline between the requirements and none at the end: "whisperx==3.8.6", a newline,
// "demucs==4.1.0". read_addon_status tests only that the file exists, not this text.
std::string marker_text() {
    std::string text;
    for (auto requirement : addon_requirements) {
        if (!text.empty()) text += '\n';
        text += requirement;
    }
    return text;
}

// Every uv command gets the stop receiver here, so a pause reaches a long download as well as a
// short step.
process::ChildRun uv_step(const std::filesystem::path& uv, std::vector<std::string> args,
                          const jobs::ControlReceiver& stop) {
    process::ChildRun run;
    run.program = uv;
    run.args = std::move(args);
    run.control = stop;
    return run;
}

// The prepare run answers on its standard output in the script's own JSON spacing.
bool has_result_line(const std::string& stdout_text) {
    std::size_t start = 0;
    // start never passes size(), since end + 1 follows a newline inside the text. For "a\n" the
    // second pass starts at 2, sees an empty line with no newline after it, and leaves the loop.
    while (start <= stdout_text.size()) {
        auto end = stdout_text.find('\n', start);
        std::string_view line(stdout_text.data() + start,
                              (end == std::string::npos ? stdout_text.size() : end) - start);
        // json.dumps puts a space after each colon by default, and this text relies on it: a
        // compact "type":"result" would not match. Change the script's writer and this line
        // together.
        if (line.find("\"type\": \"result\"") != std::string_view::npos) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// The home folder the user database gives this account; none when it names no absolute folder.
std::optional<std::filesystem::path> account_home() {
#ifndef _WIN32
    // sysconf answers -1 when it has no size to suggest; 16384 bytes are taken then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the account has no entry and then leaves found null, so both
    // are tested. The entry's strings lie in buffer, so the path must copy the folder name before
    // buffer is destroyed on return.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir);
#endif
    return std::nullopt;
}

}  // namespace

std::filesystem::path user_data_dir() {
    // Without a HOME (or USERPROFILE) that is a full path, the account's own home folder, never a
    // folder relative to wherever the application was started: programs are run from under this
    // folder.
    auto home = helpers::home_dir();
    // A relative value such as "work" is turned down just as a missing one is.
    if (!home || !home->is_absolute()) home = account_home();
    return home.value_or(std::filesystem::path()) / ".morvell";
}

std::filesystem::path addon_dir() { return user_data_dir() / "offline-addon"; }

std::filesystem::path addon_python() { return helpers::venv_python(addon_dir() / "venv"); }

std::filesystem::path addon_marker_path() { return addon_dir() / "installed"; }

// The prepare run and every later run must get the same two folders, or the models downloaded at
// install time would not be found again.
std::vector<std::pair<std::string, std::string>> addon_env() {
    return {{"HF_HOME", (addon_dir() / "hf").string()}, {"TORCH_HOME", (addon_dir() / "torch").string()}};
}

std::string_view split_requirement(std::string_view requirement) {
    // "whisperx==3.8.6" gives "whisperx". Without "==" find answers npos and the whole text comes
    // back. The result points into the caller's text and must not outlive it.
    return requirement.substr(0, requirement.find("=="));
}

AddonStatus read_addon_status() {
    std::error_code ec;
    // The overload with an error code does not throw; a marker that cannot be examined counts as
    // not installed.
    return AddonStatus{std::filesystem::is_regular_file(addon_marker_path(), ec), addon_dir()};
}

Result<std::filesystem::path> find_or_install_uv(std::string_view purpose) {
    if (auto uv = helpers::find_helper("uv")) return uv;
    // A sentence here means the user has to get uv; only when there is none does the installation
    // below go ahead.
    if (auto sentence = helpers::missing_uv_sentence(purpose)) return fail(CoreError::message(std::move(*sentence)));
    if (auto installed = helpers::install_helper("uv"); !installed) return fail(std::move(installed).error());
    // Looked up a second time, because the caller needs the path of the uv just installed.
    return helpers::find_helper("uv");
}

Result<void> run_install_step(const process::ChildRun& command, std::string_view note) {
    auto exit = process::run_child(command);
    // An error here means the command was not run to an exit, a pause included, and is passed on
    // unchanged. A failing exit status is dealt with below, under the step's note.
    if (!exit) return fail(std::move(exit).error());
    if (exit->success()) return {};
    const std::string out = process::lossy_utf8(exit->stdout_bytes);
    const std::string err = process::lossy_utf8(exit->stderr_bytes);
    std::string reason = records::last_nonempty_line(out, err).value_or("no reason given");
    // When a signal ended the program, the sentence about that replaces the last output line,
    // which would seldom explain it. Its detail comes from standard error, or from standard output
    // when that is empty.
    if (auto ended = process::ended_by_signal_sentence(command.program.stem().string(), *exit,
                                                       process::error_tail(err.empty() ? out : err)))
        reason = std::move(*ended);
    return fail(CoreError::failed(std::string(note), std::move(reason)));
}

// Starts the script itself instead of calling addon_run, which refuses to run until the marker
// exists; during an install the marker comes after this step.
Result<void> prepare_addon_models(const jobs::ControlReceiver& stop) {
    auto script = write_addon_script();
    if (!script) return fail(std::move(script).error());

    process::ChildRun run;
    run.program = addon_python();
    run.args = {script->string()};
    run.env = addon_env();
    run.input = std::string(prepare_request);
    run.control = stop;
    auto exit = process::run_child(run);
    if (!exit) return fail(std::move(exit).error());

    std::string out = process::lossy_utf8(exit->stdout_bytes);
    // The result line decides, not the exit status: the script also returns normally after sending
    // an error line.
    if (has_result_line(out)) return {};
    std::string reason = records::last_nonempty_line(out, process::lossy_utf8(exit->stderr_bytes))
                             .value_or("no reason given");
    return fail(CoreError::failed(std::string(prepare_note), std::move(reason)));
}

Result<AddonStatus> install_addon(const jobs::ControlReceiver& stop) {
    auto uv = find_or_install_uv("the offline add-on");
    if (!uv) return fail(std::move(uv).error());

    std::error_code ec;
    std::filesystem::create_directories(addon_dir(), ec);
    if (ec) return fail(CoreError::io(ec));

    // --allow-existing lets a repeated install reuse the environment folder an earlier one left.
    auto venv = run_install_step(
        uv_step(*uv,
                {"venv", "--quiet", "--allow-existing", "--python", "3.12", (addon_dir() / "venv").string()},
                stop),
        "Making the Python environment");
    if (!venv) return fail(std::move(venv).error());

    // --python aims uv at the add-on's own interpreter, so the packages go into its environment
    // and not into another Python on the computer.
    std::vector<std::string> pip{"pip", "install", "--quiet", "--torch-backend", "auto", "--python",
                                 addon_python().string()};
    for (auto requirement : addon_requirements) pip.emplace_back(requirement);
    auto packages = run_install_step(uv_step(*uv, std::move(pip), stop), "Installing WhisperX and Demucs");
    if (!packages) return fail(std::move(packages).error());

    // Has to follow the packages, since the script imports whisperx and demucs to download their
    // models.
    if (auto models = prepare_addon_models(stop); !models) return fail(std::move(models).error());

    // Written last: only an install whose every step succeeded may leave the marker.
    if (auto marked = library::write_atomic(addon_marker_path(), marker_text()); !marked)
        return fail(std::move(marked).error());
    return read_addon_status();
}

Result<AddonStatus> update_addon(const jobs::ControlReceiver& stop) {
    if (!read_addon_status().installed) return install_addon(stop);
    auto uv = find_or_install_uv("the offline add-on");
    if (!uv) return fail(std::move(uv).error());

    std::vector<std::string> pip{"pip",  "install", "--quiet", "--upgrade", "--torch-backend",
                                 "auto", "--python", addon_python().string()};
    // The pins are dropped here: "demucs==4.1.0" is passed as "demucs", so --upgrade may go past
    // the pinned version.
    for (auto requirement : addon_requirements) pip.emplace_back(split_requirement(requirement));
    auto upgraded = run_install_step(uv_step(*uv, std::move(pip), stop), "Updating WhisperX and Demucs");
    if (!upgraded) return fail(std::move(upgraded).error());

    // uv's success shows only that the packages were installed. Importing both in a fresh
    // interpreter shows that the new versions load together.
    process::ChildRun check;
    check.program = addon_python();
    check.args = {"-c", "import whisperx, demucs.separate"};
    check.env = addon_env();
    check.control = stop;
    if (auto checked = run_install_step(check, "Checking the updated add-on"); !checked)
        return fail(std::move(checked).error());
    return read_addon_status();
}

}  // namespace core::addon
