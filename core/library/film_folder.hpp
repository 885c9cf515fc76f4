#pragma once
// The folders a write inside a film folder needs. A film's folder is made once, when the film is
// made; every later write makes only what lies inside it, so a folder the user renamed, moved or
// removed while the program ran is never made again at its old path.

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace core::library {

/// Returns the sentence of a film folder that is not there any more.
CoreError film_folder_gone(const std::filesystem::path& film_dir);

/// Returns whether nothing stands at the film folder's path now: it was renamed, moved or removed.
bool film_folder_missing(const std::filesystem::path& film_dir);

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
