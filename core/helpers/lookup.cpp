#include "core/helpers/lookup.hpp"

#include <cstdlib>
#include <system_error>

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

std::vector<std::filesystem::path> helper_folders() {
    std::vector<std::filesystem::path> folders;
    // Set at all, it counts, even empty: that is how a test or a portable copy points at "here".
    if (auto bin = env_value("MORV_BIN_DIR")) folders.emplace_back(*bin);
    if (auto exe = executable_dir()) folders.push_back(*exe);
    auto home = home_dir();
    for (auto& folder : user_helper_folders(home)) folders.push_back(folder);
    if (auto path = env_value("PATH"))
        for (auto& entry : split_search_path(*path)) folders.emplace_back(entry);
    for (auto& folder : system_helper_folders(home)) folders.push_back(folder);
    return folders;
}

Result<std::filesystem::path> find_helper(std::string_view name) {
    std::string file = helper_file_name(name);
    for (const auto& folder : helper_folders()) {
        // An empty folder means the working folder. "./" keeps it there: a bare name would be
        // looked up on PATH again when the program is started.
        std::filesystem::path candidate = folder.empty() ? std::filesystem::path(".") / file : folder / file;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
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
