#include "core/library/film_folder.hpp"

#include <system_error>
#include <vector>

#include "core/library/names.hpp"
#include "core/paths.hpp"

namespace core::library {

namespace fs = std::filesystem;

CoreError film_folder_gone(const fs::path& film_dir) {
    return CoreError::message("The film's folder " + film_dir.string() +
                              " is not there any more. It may have been renamed or moved.");
}

bool film_folder_missing(const fs::path& film_dir) {
    std::error_code ec;
    // A folder given as the empty path is the working folder.
    return fs::status(film_dir.empty() ? fs::path(".") : film_dir, ec).type() == fs::file_type::not_found;
}

Result<void> make_film_subfolder(const fs::path& film_dir, const fs::path& folder) {
    // The folders to make, innermost first; the walk stops at the film folder.
    std::vector<fs::path> missing;
    for (fs::path at = folder; !paths_equal(at, film_dir); at = at.parent_path()) {
        if (at.empty() || at == at.parent_path())
            return fail(CoreError::message("The folder " + folder.string() + " is not inside the film's folder " +
                                           film_dir.string() + "."));
        missing.push_back(at);
    }
    if (film_folder_missing(film_dir)) return fail(film_folder_gone(film_dir));
    // One level at a time, each inside the one before: a folder whose parent has gone fails
    // instead of making that parent again.
    for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
        std::error_code ec;
        fs::create_directory(*at, ec);
        if (!ec) continue;
        // What stands there is no folder, so nothing can be made inside it.
        if (ec == std::errc::file_exists) return fail(CoreError::io(std::make_error_code(std::errc::not_a_directory)));
        if (film_folder_missing(film_dir)) return fail(film_folder_gone(film_dir));
        return fail(CoreError::io(ec));
    }
    return {};
}

Result<void> move_into_film_folder(const fs::path& film_dir, const fs::path& file, std::string_view name) {
    if (film_folder_missing(film_dir)) return fail(film_folder_gone(film_dir));
    std::error_code ec;
    // A rename makes no folder, so one that went meanwhile fails it rather than coming back.
    fs::rename(file, join(film_dir, utf8_path(name)), ec);
    if (ec) {
        if (film_folder_missing(film_dir)) return fail(film_folder_gone(film_dir));
        return fail(CoreError::io(ec));
    }
    // Two links to one file: the rename leaves both, and the file is already in place.
    if (fs::exists(fs::symlink_status(file, ec))) fs::remove(file, ec);
    return {};
}

}  // namespace core::library
