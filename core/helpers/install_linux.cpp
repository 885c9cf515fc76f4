// Installing and updating helper programs on Linux. ffmpeg and ffprobe come from the distribution
// through PackageKit, the package service the desktop's software centre uses: the user authorises
// in the desktop's own password dialog, so nothing here asks for a password or runs as root.
// yt-dlp is a copy of this user's own made by uv, the newest there is, since the distribution's
// package lags behind the video sites it has to follow.
#if !defined(_WIN32)

#include <cctype>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/helpers/install.hpp"
#include "core/helpers/platform.hpp"

namespace core::helpers {

namespace {

// What the user is told when there is no package service to ask, with the command that does the
// same work in a terminal.
CoreError no_package_service(std::string_view name, bool update, std::string_view package) {
    const std::string pkg(package);
    return CoreError::message(std::string(name) + " could not be " + (update ? "updated" : "installed") +
                              " from here: this computer has no package service (PackageKit). " +
                              (update ? "Update it in a terminal with: sudo apt install --only-upgrade " + pkg
                                      : "Install it in a terminal with: sudo apt install " + pkg));
}

Result<process::ChildExit> run_pkcon(const std::filesystem::path& pkcon, std::vector<std::string> words) {
    process::ChildRun run;
    run.program = pkcon;
    // Without --noninteractive pkcon would wait for a yes on its standard input.
    run.args = {"--noninteractive"};
    run.args.insert(run.args.end(), words.begin(), words.end());
    return process::run_child(run);
}

bool exited_with(const process::ChildExit& run, int code) { return run.signal == 0 && run.code == code; }

// pkcon's exit codes. Its words are in the user's language, so these, and the package ids it
// lists, are all that is read of it.
// `install` found nothing of the package that is not installed already.
constexpr int pkcon_nothing_to_install = 4;
// `get-updates` found no update at all.
constexpr int pkcon_no_updates = 5;

// Whether pkcon's list of updates names the package. Each update is listed by its package id,
// the name, "-" and the version, which always starts with a digit ("ffmpeg-7:5.1.6-0+deb12u1.amd64"),
// so a package whose name only starts the same way ("ffmpeg-doc") does not count.
bool lists_update_of(const process::ChildExit& run, std::string_view package) {
    const std::string prefix = std::string(package) + "-";
    std::istringstream words(process::child_output_text(run.stdout_bytes, run.stderr_bytes));
    std::string word;
    while (words >> word)
        if (word.size() > prefix.size() && word.compare(0, prefix.size(), prefix) == 0 &&
            std::isdigit(static_cast<unsigned char>(word[prefix.size()])))
            return true;
    return false;
}

Result<ToolStatus> package_service_helper(std::string_view name, bool update, std::string_view package) {
    auto pkcon = find_helper("pkcon");
    if (!pkcon) return fail(no_package_service(name, update, package));
    const ToolStatus before = helper_version(name);
    // An update of a program that was never installed installs it.
    if (!update || !before.path) {
        auto run = run_pkcon(*pkcon, {"install", std::string(package)});
        if (!run) return fail(no_package_service(name, update, package));
        // pkcon finds nothing to install when the package is installed already; any other failure
        // (authorisation refused, a broken transaction) must not pass for the copy already there.
        if (before.path && !run->success() && !exited_with(*run, pkcon_nothing_to_install))
            return fail(installer_failure("pkcon", update, name, *run));
        ToolStatus status = helper_version(name);
        if (status.path) return status;
        return fail(installer_failure("pkcon", update, name, *run));
    }

    // pkcon's update of a package with nothing newer fails as if there were no such package, so
    // what is newer is asked first, which needs no authorisation.
    auto updates = run_pkcon(*pkcon, {"get-updates"});
    if (!updates) return fail(no_package_service(name, update, package));
    const bool no_updates = exited_with(*updates, pkcon_no_updates);
    if (!no_updates && !updates->success()) return fail(installer_failure("pkcon", update, name, *updates));
    if (no_updates || !lists_update_of(*updates, package)) return before;

    auto run = run_pkcon(*pkcon, {"update", std::string(package)});
    if (!run) return fail(no_package_service(name, update, package));
    if (!run->success()) return fail(installer_failure("pkcon", update, name, *run));
    // A transaction can fail and pkcon still end well, so the update is done only when PackageKit
    // lists nothing newer of the package any more. The version line cannot tell: a distribution's
    // ffmpeg may print no package release, and the ffmpeg found may be another copy altogether.
    auto left = run_pkcon(*pkcon, {"get-updates"});
    if (!left) return fail(no_package_service(name, update, package));
    const bool done =
        exited_with(*left, pkcon_no_updates) || (left->success() && !lists_update_of(*left, package));
    ToolStatus after = helper_version(name);
    if (!done || !after.path) return fail(installer_failure("pkcon", update, name, *run));
    return after;
}

Result<process::ChildExit> run_uv_tool(const std::filesystem::path& uv, std::string_view verb, std::string_view package,
                                       const std::filesystem::path& user_bin) {
    process::ChildRun run;
    run.program = uv;
    run.args = {"tool", std::string(verb), std::string(package)};
    // Named outright, so the copy lands where the helper search looks first, whatever else the
    // user's environment says about uv's folders.
    run.env = {{"UV_TOOL_BIN_DIR", user_bin.string()}};
    return process::run_child(run);
}

Result<ToolStatus> user_tool_helper(std::string_view name, bool update, std::string_view package) {
    auto user_bins = user_helper_folders(home_dir());
    if (user_bins.empty())
        return fail(CoreError::message(
            std::string(name) + " could not be " + (update ? "updated" : "installed") +
            " for this user: the home folder is not known (HOME is not set to a full path)."));
    const std::filesystem::path& user_bin = user_bins.front();
    auto uv = find_helper("uv");
    if (!uv) return fail(CoreError::message(*missing_uv_sentence(name)));

    auto users_copy_there = [&] {
        std::error_code ec;
        return std::filesystem::is_regular_file(user_bin / helper_file_name(name), ec);
    };
    auto run = run_uv_tool(*uv, update ? "upgrade" : "install", package, user_bin);
    if (!run) return fail(std::move(run).error());
    // uv upgrades only what it installed: the first update of a distribution's copy makes this
    // user's own.
    if (update && !users_copy_there()) {
        run = run_uv_tool(*uv, "install", package, user_bin);
        if (!run) return fail(std::move(run).error());
    }
    // The distribution's older copy being found must not pass for a working install: the answer
    // is this user's copy or the installer's reason.
    ToolStatus status = helper_version(name);
    if (status.path && users_copy_there()) return status;
    return fail(installer_failure("uv", update, name, *run));
}

}  // namespace

std::optional<HelperSource> linux_helper_source(std::string_view name) {
    // ffmpeg and ffprobe are one package: installing or updating either brings both.
    if (name == "ffmpeg" || name == "ffprobe") return HelperSource{HelperRoute::package_service, "ffmpeg"};
    if (name == "yt-dlp") return HelperSource{HelperRoute::user_tool, "yt-dlp"};
    return std::nullopt;
}

Result<ToolStatus> linux_helper(std::string_view name, bool update) {
    auto source = linux_helper_source(name);
    if (!source) return fail(not_an_installed_helper(name));
    switch (source->route) {
        case HelperRoute::package_service:
            return package_service_helper(name, update, source->package);
        case HelperRoute::user_tool:
            return user_tool_helper(name, update, source->package);
    }
    return fail(not_an_installed_helper(name));
}

Result<ToolStatus> install_helper(std::string_view name) { return linux_helper(name, false); }

Result<ToolStatus> update_helper(std::string_view name) { return linux_helper(name, true); }

}  // namespace core::helpers

#endif
