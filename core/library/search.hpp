#pragma once
// The library search: words of a query found, in any order and inside other words, in the films'
// titles and in the cues of their cue files.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/manifest.hpp"

namespace core::library {

/// Tells whether every word occurs somewhere in the lower-cased text; the words are taken as given.
bool has_all_words(std::string_view text, const std::vector<std::string>& words);

/// Searches the films, in the order given, for the query's words: each matching title is a hit,
/// then each matching cue of the folder's ".srt" files, taken in byte order of name.
///
/// Title hits are never limited; a matching cue met when `limit` hits are already held ends the
/// search. A query without words finds nothing; unreadable folders and files are passed over.
std::vector<records::CueHit> search_films(const std::vector<records::Film>& films, std::string_view query,
                                          std::size_t limit);

/// Searches the films of a library folder, newest first, as above; a query without words reads
/// nothing at all.
std::vector<records::CueHit> search_films(const std::filesystem::path& library_dir, std::string_view query,
                                          std::size_t limit);

}  // namespace core::library
