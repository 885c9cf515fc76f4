// Helper programs on Linux and other POSIX systems.
#if !defined(_WIN32)

#include <unistd.h>

#include <system_error>

#include "core/helpers/platform.hpp"

namespace core::helpers {

std::string helper_file_name(std::string_view name) { return std::string(name); }

std::vector<std::string> split_search_path(std::string_view value) {
    std::vector<std::string> folders;
    std::size_t start = 0;
    for (;;) {
        auto colon = value.find(':', start);
        folders.emplace_back(value.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) return folders;
        start = colon + 1;
    }
}

std::vector<std::filesystem::path> system_helper_folders(const std::optional<std::filesystem::path>& home) {
    // Package managers put programs here; both folders belong to the administrator, so a program
    // found in them is no more a stranger's than one on PATH.
    std::vector<std::filesystem::path> folders{"/opt/homebrew/bin", "/usr/local/bin"};
    if (home) folders.push_back(*home / ".local" / "bin");
    return folders;
}

std::optional<std::filesystem::path> executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.parent_path();
}

std::filesystem::path venv_python(const std::filesystem::path& venv) { return venv / "bin" / "python"; }

std::optional<std::string> missing_uv_sentence() {
    return "uv was not found, and it is what installs the offline add-on. Install it with "
           "\"pipx install uv\", or from your distribution's packages where it has one, then try again.";
}

}  // namespace core::helpers

#endif
