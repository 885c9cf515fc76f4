#pragma once
// The film-folder door: which files are a film's, where a step may write, and the folders a write
// inside a film folder needs. A film's folder is made once, when the film is made; every later
// write makes only what lies inside it, so a folder the user renamed, moved or removed while the
// program ran is never made again at its old path. A film folder copied from outside keeps records
// that name the folder it came from: through this door they count as that folder's, never this one's.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace core::library {

/// Returns the sentence of a film folder that is not there any more.
CoreError film_folder_gone(const std::filesystem::path& film_dir);

/// Returns whether nothing stands at the film folder's path now: it was renamed, moved or removed.
bool film_folder_missing(const std::filesystem::path& film_dir);

/// Returns why the film folder cannot be reached now: `film_folder_gone` when nothing stands
/// there, or, when the system cannot even look (a share that was cut, a loop of links), "The
/// film's folder {dir} cannot be read ({the system's reason}). Check that its drive or share is
/// connected." None when it is there.
std::optional<CoreError> film_folder_unreachable(const std::filesystem::path& film_dir);

/// Returns whether `file` lies in the film folder itself, the two folders compared as places (another
/// spelling of the same folder counts). Such a file is the film's own: a step records an input in
/// the film's film.json only when it lies there, and a record found in the folder is the folder's
/// only when the file it was made for lies there.
bool in_film_folder(const std::filesystem::path& film_dir, const std::filesystem::path& file);

/// Returns, in list order, the file names of the inputs that lie in the film folder (`in_film_folder`):
/// the inputs a step records for its output. A name that is not UTF-8 is given as "".
std::vector<std::string> recorded_input_names(const std::filesystem::path& film_dir,
                                              std::span<const std::filesystem::path> inputs);

/// Returns whether `path` lies inside the film folder, at any depth or as the folder itself, once
/// links, "." and ".." on the way are resolved (its last name is taken as it stands).
bool lies_inside_film_folder(const std::filesystem::path& film_dir, const std::filesystem::path& path);

/// Refuses a path a step would write through when it does not lie inside the folder of the film it
/// runs for (`lies_inside_film_folder`): a job or a record copied from another film still names
/// that film's files, and nothing is written there. The sentence names the path.
Result<void> check_written_inside(const std::filesystem::path& film_dir, const std::filesystem::path& path);

/// Makes `folder`, which lies inside `film_dir`, with every missing folder between the two; the
/// film folder itself is never made. When the film folder is missing (also when it goes while
/// this runs) nothing is made and the answer is `film_folder_gone`. `folder` may be `film_dir`
/// itself, which is then only looked for.
Result<void> make_film_subfolder(const std::filesystem::path& film_dir, const std::filesystem::path& folder);

/// Moves a finished file (from the film's work folders, on the same disk) into the film folder as
/// `name`, replacing a file of that name. Nothing is made on the way: when the film folder is
/// missing (also when it goes while this runs) the file stays where it was and the answer is
/// `film_folder_gone`.
Result<void> move_into_film_folder(const std::filesystem::path& film_dir, const std::filesystem::path& file,
                                   std::string_view name);

}  // namespace core::library
