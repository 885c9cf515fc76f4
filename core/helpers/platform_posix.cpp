// Helper programs on Linux and other POSIX systems.
#if !defined(_WIN32)

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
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

std::vector<std::filesystem::path> user_helper_folders(const std::optional<std::filesystem::path>& home) {
    // An empty or relative home would make the name relative, and a program lying in the current
    // folder run.
    if (!home || !home->is_absolute()) return {};
    return {*home / ".local" / "bin"};
}

std::vector<std::filesystem::path> system_helper_folders(const std::optional<std::filesystem::path>&) {
    // Programs built or installed by the administrator outside the distribution's packages; the
    // folder belongs to the administrator, so a program found in it is no more a stranger's than
    // one on PATH.
    return {"/usr/local/bin"};
}

bool can_run(const std::filesystem::path& file) {
    std::error_code ec;
    // access() asks as exec would, with this user's ids; a folder may have its run bit too.
    return std::filesystem::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.parent_path();
}

std::filesystem::path venv_python(const std::filesystem::path& venv) { return venv / "bin" / "python"; }

std::optional<std::string> missing_uv_sentence(std::string_view purpose) {
    return "uv was not found, and it is what installs " + std::string(purpose) +
           ". Install it with \"pipx install uv\", or from your distribution's packages where it has one, then "
           "try again.";
}

Result<std::filesystem::path> private_temp_dir() {
    static std::mutex mutex;
    static std::filesystem::path base_made_in, made;
    std::lock_guard lock(mutex);
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return fail(CoreError::io(ec));
    // Still ours: a folder owned by this user that nobody else may enter.
    struct stat st {};
    if (!made.empty() && base == base_made_in && ::lstat(made.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0)
        return made;
    // mkdtemp makes the folder with mode 0700 under a name nobody could have guessed beforehand.
    std::string pattern = (base / "morvell-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return fail(CoreError::io_from_errno());
    base_made_in = base;
    made = pattern;
    return made;
}

}  // namespace core::helpers

#endif
