#pragma once
// How a film's title becomes folder and file names.

#include <filesystem>
#include <string>
#include <string_view>

namespace core::library {

/// Appends `name` to `folder` after exactly one separator; an absolute `name` replaces `folder`.
std::filesystem::path join(const std::filesystem::path& folder, const std::filesystem::path& name);

/// Returns the path named by UTF-8 text (a title, a file name), whatever the platform's narrow
/// encoding is.
std::filesystem::path utf8_path(std::string_view text);

/// Turns a title (UTF-8) into a lower-case name of letters and digits joined by single hyphens.
///
/// Never empty: a title with nothing but separators becomes "film".
std::string safe_file_name(std::string_view text);

/// Returns the first of "name", "name 2", "name 3"… inside `parent` at which nothing exists.
///
/// It only looks; creating the folder there is the caller's job and may still fail.
std::filesystem::path unique_film_dir(const std::filesystem::path& parent, std::string_view name);

}  // namespace core::library
