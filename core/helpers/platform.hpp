#pragma once
// What finding and running helper programs asks of the operating system: the names their files
// have, how the search path is written, the system's own places for programs and where a Python
// environment keeps its interpreter. Each system answers these in a file of its own.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace core::helpers {

/// Returns the file name of a helper program on this system ("ffmpeg" here, "ffmpeg.exe" on Windows).
std::string helper_file_name(std::string_view name);

/// Splits a value of PATH into its folders the way this system does; an empty entry stays empty.
///
/// Here entries are separated by ":"; on Windows by ";", where a double-quoted stretch may hold a
/// ";" and the quotes themselves are dropped.
std::vector<std::string> split_search_path(std::string_view value);

/// Returns this user's own folders for programs, searched before PATH. `home` is the home folder
/// when it is known; one that is not absolute gives none.
///
/// Here: home/.local/bin, where the per-user copies the application installs go, so that the
/// newest copy is found before the distribution's. None on Windows, where that folder comes after
/// PATH (below).
std::vector<std::filesystem::path> user_helper_folders(const std::optional<std::filesystem::path>& home);

/// Returns the folders searched after PATH, in order. `home` is the home folder when it is known.
///
/// Here: /usr/local/bin. On Windows: home\.local\bin, then %LOCALAPPDATA%\Microsoft\WinGet\Links
/// and %ProgramFiles%\WinGet\Links when those are set, and never the POSIX folder: there it would
/// name a folder at the drive's root that any local account may create, and a program planted in
/// it would run with the user's rights.
std::vector<std::filesystem::path> system_helper_folders(const std::optional<std::filesystem::path>& home);

/// Whether this user may run the file as a program: here a regular file, or a link to one, with a
/// run bit this user has (on a file system that lets programs run).
bool can_run(const std::filesystem::path& file);

/// Returns the folder that holds the running executable, when that can be learnt.
std::optional<std::filesystem::path> executable_dir();

/// Returns the interpreter of a Python environment made by uv in `venv` (venv/bin/python here,
/// venv\Scripts\python.exe on Windows).
std::filesystem::path venv_python(const std::filesystem::path& venv);

/// Returns what the user is told when uv cannot be found and this system leaves installing it to
/// the user: what uv was wanted for (`purpose`, e.g. "yt-dlp" or "the offline add-on") and how to
/// get it. None on Windows, where the application installs it with winget.
std::optional<std::string> missing_uv_sentence(std::string_view purpose);

/// Returns a folder for a helper that must run where no other account's files can reach it.
///
/// Here the system's temporary folder is shared by every account, so this is a folder of its own
/// under it, readable by this user alone (mode 0700), made once per process (again when it has
/// gone, or when the temporary folder moved). On Windows it is the per-user temporary folder.
Result<std::filesystem::path> private_temp_dir();

}  // namespace core::helpers
