#include "core/helpers/lookup.hpp"

#include <cstdlib>
#include <system_error>
#include <utility>

#include "core/helpers/platform.hpp"
#include "core/process/child.hpp"

namespace core::helpers {

namespace {

std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
    if (auto home = env_value("HOME")) return std::filesystem::path(*home);
    if (auto profile = env_value("USERPROFILE")) return std::filesystem::path(*profile);
    return std::nullopt;
}

Result<std::vector<std::filesystem::path>> helper_folders() {
    std::vector<std::filesystem::path> folders;
    // Only absolute folders are searched: an empty or relative one names wherever the application
    // happens to run, a films folder included, which holds what others send.
    auto add = [&](const std::filesystem::path& folder) {
        if (folder.is_absolute()) folders.push_back(folder);
    };
    // Set at all, it counts: a folder named there and passed over would let a helper elsewhere run
    // in its place unannounced.
    if (auto bin = env_value("MORV_BIN_DIR")) {
        if (!std::filesystem::path(*bin).is_absolute())
            return fail(
                CoreError::message("MORV_BIN_DIR is set to \"" + process::lossy_utf8(*bin) +
                                   "\", which is not a full path, so no helper program was looked for. "
                                   "Set it to a full path, or unset it."));
        folders.emplace_back(*bin);
    }
    if (auto exe = executable_dir()) add(*exe);
    auto home = home_dir();
    for (auto& folder : user_helper_folders(home)) add(folder);
    if (auto path = env_value("PATH"))
        for (auto& entry : split_search_path(*path)) add(entry);
    for (auto& folder : system_helper_folders(home)) add(folder);
    return folders;
}

Result<std::filesystem::path> find_helper(std::string_view name) {
    auto folders = helper_folders();
    if (!folders) return fail(std::move(folders).error());
    std::string file = helper_file_name(name);
    // A copy that cannot be run is passed over, as a shell passes over it, so that it never hides
    // one further on; when it is all there is, it is named.
    std::optional<std::filesystem::path> cannot_run;
    for (const auto& folder : *folders) {
        std::filesystem::path candidate = folder / file;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(candidate, ec)) continue;
        if (can_run(candidate)) return candidate;
        if (!cannot_run) cannot_run = candidate;
    }
    if (cannot_run)
        return fail(CoreError::message("The file \"" + process::lossy_utf8(cannot_run->string()) +
                                       "\" was found for " + std::string(name) +
                                       ", but it cannot be run: it is not marked as a program for this user. "
                                       "Mark it as one (chmod +x) or remove it, then try again."));
    return fail(CoreError::missing(std::string(name)));
}

std::optional<std::string> version_line(std::string_view stdout_bytes) {
    if (stdout_bytes.empty()) return std::nullopt;
    std::string text = process::lossy_utf8(stdout_bytes);
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r' && line.size() < text.size()) line.pop_back();
    if (auto cut = line.find(" Copyright"); cut != std::string::npos) line.erase(cut);
    return line;
}

ToolStatus helper_version(std::string_view name) {
    ToolStatus status;
    status.name = std::string(name);
    auto path = find_helper(name);
    if (!path) return status;
    status.path = process::lossy_utf8(path->string());

    process::ChildRun run;
    run.program = *path;
    run.args = {name == "uv" || name == "yt-dlp" ? "--version" : "-version"};
    auto exit = process::run_child(run);
    if (exit) status.version = version_line(exit->stdout_bytes);
    return status;
}

}  // namespace core::helpers
