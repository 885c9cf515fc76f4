#pragma once
// How a film's title becomes folder and file names.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error.hpp"

namespace core::library {

/// Returns the path named by UTF-8 `text`, whatever the platform's narrow encoding is.
std::filesystem::path utf8_path(std::string_view text);

/// Appends `name` to `folder` after exactly one separator; an absolute `name` replaces `folder`.
std::filesystem::path join(const std::filesystem::path& folder, const std::filesystem::path& name);

/// Turns a title (UTF-8) into a lower-case name of letters and digits joined by single hyphens.
///
/// Never empty: a title with nothing but separators becomes "film". A name that would be a
/// Windows device name gets its "_" as `outside_device_names` gives it ("con" becomes "con_").
std::string safe_file_name(std::string_view text);

/// Returns the name with "_" after its first word when that word is one of Windows' device names
/// (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any case), which no drive that keeps
/// Windows' rules takes: "CON" becomes "CON_", "lpt1.trailer.mp4" "lpt1_.trailer.mp4". The word
/// is the part before the first full stop, without the spaces that end it; any other name is
/// returned as it is.
std::string outside_device_names(std::string_view name);

/// Cleans a text as `safe_file_name` does, but gives an empty text where nothing is left: one
/// piece of a name whose other pieces still make it.
std::string safe_name_piece(std::string_view text);

/// Returns the error of a folder or file that could not be made under `name` in the films folder:
/// the sentence that the drive refused the name when the system blames the name (a character, an
/// ending or a length the drive does not take), else the system's own error.
CoreError refused_name_error(std::error_code code, std::string_view name);

/// Returns the first of "name", "name 2", "name 3"… inside `parent` at which nothing exists,
/// `name` first taken outside the device names (`outside_device_names`).
///
/// It only looks; creating the folder there is the caller's job and may still fail.
std::filesystem::path unique_film_dir(const std::filesystem::path& parent, std::string_view name);

}  // namespace core::library
