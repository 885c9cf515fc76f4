#pragma once
// The library: one folder with a folder per film. Walking it into the list of films, and making
// a new film from a file the user picks.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/records/manifest.hpp"

namespace core::library {

/// Loads a listing entry as a film folder through its film.json; none when that cannot be read.
std::optional<records::Film> film_dir_entry(const std::filesystem::directory_entry& entry);

/// Returns the films of a library folder in listing order: every entry that `film_dir_entry`
/// loads. A folder that cannot be listed has no films.
std::vector<records::Film> collect_dir_films(const std::filesystem::path& library_dir);

/// Returns the films of a library folder, newest first, equal times by title in byte order.
///
/// Never fails: a folder that cannot be listed has no films, and entries without a readable and
/// valid film.json are passed over without a word.
std::vector<records::Film> list_folder(const std::filesystem::path& library_dir);

/// Returns the films of a library folder as `list_folder` does, for the list the user reads: a
/// folder that cannot be read (gone, not mounted, a share that was cut, permission refused) fails
/// with "The films folder {folder} cannot be read ({the system's reason}). Check that its drive or
/// share is connected." rather than showing no films. The default folder, which the first film
/// makes, has no films while it is not there.
Result<std::vector<records::Film>> read_films_folder(const std::filesystem::path& library_dir);

/// Tells whether a path's extension, lower-cased, is one of the media files a film is made from.
bool is_media_file(const std::filesystem::path& path);

/// Returns the name of the media file a film was made from (its imported file of a media kind),
/// none when it was made from another kind of file.
std::optional<std::string> imported_media(const records::Manifest& manifest);

/// Returns why a film has no source, as the sentence that follows "This film has no video or
/// audio…": the file it was made from and why that is not a video or sound file. None for a film
/// with a source.
std::optional<std::string> why_no_media(const records::Film& film);

/// Reads the media facts of a file (ffprobe's, or a test's stand-in).
using MediaProbe = std::function<Result<records::MediaFacts>(const std::filesystem::path&)>;

/// Makes the library folder when it is missing, then a new film's folder in it under the first free
/// one of `name`, "name 2", "name 3"…, and returns its path. A folder that appears there meanwhile
/// is refused, never shared; a name the drive will not take is answered as such (`refused_name_error`).
Result<std::filesystem::path> make_new_film_folder(const std::filesystem::path& library_dir, std::string_view name);

/// Removes the folder of a film that could not be made, with whatever was put in it, so that
/// nothing is left behind and the next try takes the same name. Errors are ignored.
void remove_unmade_film(const std::filesystem::path& dir);

/// Makes a new film folder in the library from a source file and returns the new film.
///
/// The title is the file's stem, trimmed, up to its first full stop; the folder is its safe name
/// (numbered when taken), and the source's name there is made of the same safe pieces. The source
/// is hard-linked into the folder, or copied when it cannot be, and never moved; media files are
/// probed first, and a probe that fails creates nothing. A failure after the folder was made
/// removes the folder again.
Result<records::Film> create_film_from_source(const std::filesystem::path& library_dir,
                                              const std::filesystem::path& source, const MediaProbe& probe);

/// Makes a new film as above, with ffprobe reading the media facts.
Result<records::Film> create_film_from_source(const std::filesystem::path& library_dir,
                                              const std::filesystem::path& source);

}  // namespace core::library
