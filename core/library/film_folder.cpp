#include "core/library/film_folder.hpp"

#include <system_error>
#include <vector>

#include "core/library/names.hpp"
#include "core/paths.hpp"
#include "core/text/utf8.hpp"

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

std::optional<CoreError> film_folder_unreachable(const fs::path& film_dir) {
    std::error_code ec;
    const fs::file_type type = fs::status(film_dir.empty() ? fs::path(".") : film_dir, ec).type();
    if (type == fs::file_type::not_found) return film_folder_gone(film_dir);
    if (ec)
        return CoreError::message("The film's folder " + text::lossy_utf8(film_dir.string()) + " cannot be read (" +
                                  ec.message() + "). Check that its drive or share is connected.");
    return std::nullopt;
}

bool in_film_folder(const fs::path& film_dir, const fs::path& file) {
    // An empty folder is the working folder, however either path leaves it out.
    const fs::path folder = file.parent_path();
    return same_place(folder.empty() ? fs::path(".") : folder, film_dir.empty() ? fs::path(".") : film_dir);
}

std::vector<std::string> recorded_input_names(const fs::path& film_dir, std::span<const fs::path> inputs) {
    std::vector<std::string> names;
    for (const fs::path& input : inputs) {
        if (!in_film_folder(film_dir, input)) continue;
        std::string name = input.filename().string();
        names.push_back(text::valid_utf8(name) ? std::move(name) : std::string());
    }
    return names;
}

bool lies_inside_film_folder(const fs::path& film_dir, const fs::path& path) {
    std::error_code ec;
    const fs::path film = folder_on_disk(fs::absolute(film_dir.empty() ? fs::path(".") : film_dir, ec));
    // The folders on the way are resolved ("Film/../Other/x" lies in Other), the last name is not:
    // a write replaces a link that stands there rather than writing where it leads.
    const fs::path whole = fs::absolute(path, ec);
    const fs::path name = whole.filename();
    fs::path at = name.empty() || name == "." || name == ".." ? folder_on_disk(whole)
                                                              : folder_on_disk(whole.parent_path()) / name;
    for (; !at.empty(); at = at.parent_path()) {
        if (paths_equal(at, film)) return true;
        if (at == at.parent_path()) break;
    }
    return false;
}

Result<void> check_written_inside(const fs::path& film_dir, const fs::path& path) {
    if (lies_inside_film_folder(film_dir, path)) return {};
    return fail(
        CoreError::message("This job would write " + text::lossy_utf8(path.string()) +
                           " outside its film's folder " + text::lossy_utf8(film_dir.string()) +
                           ", so it was stopped and nothing was written there. Start the step again from "
                           "the film's own screen."));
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
