#pragma once
// A film folder's film.json: reading and writing it, stamping the files the steps make with the
// content of their inputs, and listing the folder's files with the inputs that changed since.
//
// Every change of a film.json is made under that folder's lock, on the record as it is on disk
// at that moment, so two jobs of one film finishing together both keep their records.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "core/library/read_inputs.hpp"
#include "core/records/manifest.hpp"

namespace core::library {

/// The lock of one film folder, held for as long as this guard lives.
///
/// A thread that holds it may take it again (save_film and record_output take it themselves),
/// so a writer of its own can hold it around its load, change and save.
class FilmLock {
public:
    struct Entry;
    explicit FilmLock(std::shared_ptr<Entry> entry);
    FilmLock(const FilmLock&) = delete;
    FilmLock& operator=(const FilmLock&) = delete;
    ~FilmLock();

private:
    std::shared_ptr<Entry> entry_;
};

/// Takes the lock of a film folder, waiting while another thread holds it.
///
/// Spellings of one folder ("a/b", "a//b/", a link to it) share one lock.
FilmLock lock_film(const std::filesystem::path& dir);

/// Takes the lock of one cue file, keyed by the file's path as `lock_film` keys a folder: whoever
/// replaces a cue file together with its companion files holds it for the whole set, so two such
/// writes never leave the files of one beside those of the other.
FilmLock lock_cue_file(const std::filesystem::path& file);

/// Reads a film folder's film.json; Io when it cannot be read, Json when it is not a manifest.
///
/// A manifest whose stem is not one plain name, or whose source or a file record's name would
/// lead outside the folder, is refused with a sentence naming the field, as an unreadable one.
Result<records::Film> load_film(const std::filesystem::path& dir);

/// Writes the film's manifest, pretty, as film.json in its folder; the folder is not created.
Result<void> save_film(const records::Film& film);

/// Returns the film folder joined with a file name (an absolute name stands for itself).
std::filesystem::path film_file_path(const records::Film& film, std::string_view name);

/// Records how an output was made: its tool, now, the settings and the content of each input as
/// the step read it (`hash_film_files` taken as it began reading, never as it ends), replacing
/// any earlier record of that name, and saves film.json.
///
/// Under the film's lock the record goes into the file records as they are on disk (the film's
/// other fields are taken from `film`, so changes made to it in memory are saved too), and `film`
/// becomes what was saved, even when the save itself fails.
Result<void> record_output(records::Film& film, std::string_view name, records::JobTool tool,
                           json::JsonValue settings, InputHashes inputs);

/// Saves the facts just read from the film's source, with the key of the source they were read
/// from; like record_output, under the film's lock on the records on disk, and `film` becomes what
/// was saved.
Result<void> record_facts(records::Film& film, records::MediaFacts facts,
                          std::optional<std::string> read_from);

/// Makes a named output, and every output made by the same tool from exactly the same inputs,
/// current again: their inputs' present content becomes the new basis. Saves film.json.
///
/// A name without a record saves the film unchanged. Like record_output, the change is applied
/// under the film's lock to the records on disk, and `film` becomes what was saved.
Result<void> accept_file_inputs(records::Film& film, std::string_view name);

/// Lists the film folder's own files, with their records and stale inputs, in byte order of name.
///
/// Folders, links, film.json, names starting with "." and unfinished "…tmp~" files are left out.
/// An input that cannot be hashed counts as stale; only a folder that cannot be listed fails.
Result<std::vector<records::FileView>> list_film_files(const records::Film& film);

}  // namespace core::library
