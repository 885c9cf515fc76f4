#pragma once
// The one test by which two paths count as the same when records are matched, and what stands at a path.

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace core {

/// Compares two paths component by component with the Windows path rules, on every platform.
///
/// Both separators split names (only the backslash in verbatim \\?\ paths); repeated and
/// trailing separators and "." names are ignored (a leading "." of a relative path is kept);
/// a drive letter compares without case, everything else byte for byte.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

/// Returns whether two paths name one file or folder: equal as paths, or, both being there, the
/// same one on disk reached by another spelling (a link and its target, "x/../Films").
bool same_place(const std::filesystem::path& a, const std::filesystem::path& b);

/// Returns a folder's path as the system names it: links, "." and ".." resolved and no trailing
/// separator, so that every spelling of one folder gives one path. What is not there yet is kept
/// as spelled below the part that is; a path that cannot be looked at is given back as it is.
std::filesystem::path folder_on_disk(const std::filesystem::path& folder);

/// Returns `path` as it stands inside `folder`, in "/" separators and as lossy UTF-8 ("Rain.km.wav",
/// "Rain chunks/../Rain.mp4" becomes "../Rain.mp4" from the chunks folder): the same text whatever
/// path the folder is reached by, so that two computers mounting one share at two places name a
/// file of a film alike. Two paths with nothing in common give `path` whole.
std::string path_in_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

/// Returns whether a regular file stands at `path`; a path that cannot be looked at counts as none.
bool is_file(const std::filesystem::path& path);

/// The application's identifier: the name of its data folder and of its credential store service.
inline constexpr std::string_view app_identifier = "com.morvell.app";

/// Returns the per-user folder of the application's own files (settings.json), without creating it.
///
/// Linux: $XDG_CONFIG_HOME/com.morvell.app, else $HOME/.config/com.morvell.app; Windows: the
/// roaming application-data folder joined with the identifier. Fails when neither can be told.
Result<std::filesystem::path> app_data_dir();

}  // namespace core
