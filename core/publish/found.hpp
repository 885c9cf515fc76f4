#pragma once
// What the Publish screen finds in a film's folder to fill its form: the episode videos that
// cutting the film gave, and a banner picture.

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/records/publish.hpp"

namespace core::publish {

/// True for a name the episode cutter writes, of any title: the extension exactly "mp4" and a
/// UTF-8 stem that ends in " ep-" once its trailing ASCII digits are taken off (the digits may be
/// missing). Unlike the library's episode test, "Show.ep3.mp4" is no episode here.
bool is_found_episode_file(const std::filesystem::path& path);

/// Lists the episode entries of a folder in path order, and the first existing file of the
/// stem's banner, thumbnail and source thumbnail pictures. Fails with the system's text when the
/// folder cannot be listed.
Result<records::FoundFiles> publish_found_files(const std::filesystem::path& dir, std::string_view stem);

}  // namespace core::publish
